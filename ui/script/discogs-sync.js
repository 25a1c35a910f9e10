// Fetching the user's Discogs collection into the catalogue: the sync dialog, one run (manual or
// the background pass every minute), linking of records entered before, and the price refresh.

let abLaeuft = false;
let abAbbruch = false;
let abBenutzer = "";
let abOrdner = [];
let abFelder = new Map();
let abUhr = null;
let abPause = 0;
// The run in hand, so a manual start can wait for a background pass to end.
let abLaufZusage = Promise.resolve();
let abLaufStill = false;

const AB_PAUSE_MS = 1100;
const AB_WARTEN_MS = 20000;
const AB_RUNDE_MS = 60000;
const AB_HALTEN_MS = 30000;
const AB_FEHLER_GRENZE = 5;
const AB_SICHERUNG_AB = 20;

// Test-only: page tests set korvantaTestWartenMs before the page loads, to shorten the waits of
// 20 s and more; unset, the real waits apply.
function langeWartezeit(ms) {
  const test = globalThis.korvantaTestWartenMs;
  return typeof test === "number" && Number.isFinite(test) && test >= 0 ? test : ms;
}

const warten = (ms) => new Promise((weiter) => setTimeout(weiter, ms));

// ---- the program-wide run lock ----

// Only one sync or price refresh runs at a time in all windows. The holder renews the lock while
// it runs; a window that closes without releasing it loses it after two minutes.
// beiVerlust runs when another window has taken the lock over; by default the run stops.
function laufSperre(beiVerlust = () => { abAbbruch = true; }) {
  const inhaber = (globalThis.crypto && crypto.randomUUID) ? crypto.randomUUID()
    : Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
  const sperre = { inhaber, verloren: false, uhr: null, alleSeiten: false };
  // A window closed mid-run frees the lock at once instead of after the lease; what the run
  // left unread is marked already.
  const beimSchliessen = () => {
    try {
      navigator.sendBeacon("api/abgleich/sperre", new URLSearchParams({ aktion: "freigeben", inhaber, sauber: "0" }));
    } catch { /* the lease runs out instead */ }
  };
  sperre.nehmen = async () => {
    const antwort = await api("api/abgleich/sperre", { aktion: "nehmen", inhaber });
    window.addEventListener("pagehide", beimSchliessen);
    sperre.alleSeiten = antwort.alle_seiten === true;
    sperre.uhr = setInterval(() => {
      api("api/abgleich/sperre", { aktion: "halten", inhaber }).catch((fehler) => {
        if (fehler.status !== 409) return;
        sperre.verloren = true;
        beiVerlust();
      });
    }, AB_HALTEN_MS);
  };
  // Everything read from now on may stay unfinished: the next sync reads all pages.
  sperre.offenMerken = () => api("api/abgleich/sperre", { aktion: "halten", inhaber, offen: "1" }).catch(() => {});
  sperre.freigeben = (sauber) => {
    clearInterval(sperre.uhr);
    window.removeEventListener("pagehide", beimSchliessen);
    return api("api/abgleich/sperre", { aktion: "freigeben", inhaber, sauber: sauber ? "1" : "0" }).catch(() => {});
  };
  return sperre;
}

// ---- mappings ----

const ZUSTAND_CODES = {
  M: "Mint (M)", NM: "Near Mint (NM)", "M-": "Near Mint (NM)", "VG+": "Very Good Plus (VG+)", VG: "Very Good (VG)",
  "G+": "Good Plus (G+)", G: "Good (G)", F: "Fair (F)", P: "Poor (P)",
};

function zustandNormieren(wert) {
  const text = textVon(wert);
  const klammer = /\(([^()]*)\)/.exec(text);
  const kern = (klammer ? klammer[1] : text).split(/\s+or\s+/i)[0].trim().toUpperCase();
  return Object.hasOwn(ZUSTAND_CODES, kern) ? ZUSTAND_CODES[kern] : text.trim();
}

function regalAusOrdner(ordnerId) {
  const ordner = abOrdner.find((o) => String(o && o.id) === String(ordnerId));
  const name = textVon(ordner && ordner.name).trim();
  if (name === "" || /^(all|alle|uncategorized|ohne)/i.test(name)) return "";
  return name;
}

function notizenUebernehmen(eintrag, felder) {
  for (const notiz of alsListe(eintrag.notes)) {
    const wert = textVon(notiz && notiz.value).trim();
    if (wert === "") continue;
    const name = textVon(abFelder.get(String(notiz.field_id))).toLowerCase();
    if (name === "") continue;
    if (name.includes("media")) felder.zustand_platte = zustandNormieren(wert);
    else if (name.includes("sleeve")) felder.zustand_cover = zustandNormieren(wert);
    else if (name.includes("notiz") || name.includes("note")) felder.notizen = wert;
    else if (["preis", "price", "paid", "kauf"].some((teil) => name.includes(teil))) felder.kaufpreis = wert;
  }
}

// One collection item as the fields of a new record; fields without a value are left out.
function sammlungseintrag(eintrag, mitRegal) {
  const b = (eintrag && eintrag.basic_information) || {};
  const release = releaseAufbereiten(b);
  const bId = textVon(b.id);
  const felder = {
    id: "",
    discogs_instanz: textVon(eintrag.instance_id),
    discogs_id: bId || textVon(eintrag.id),
    discogs_url: bId ? DISCOGS_SEITE + "/release/" + bId : "",
    cover_url: textVon(b.cover_image) || textVon(b.thumb),
  };
  for (const name of ["kuenstler", "album", "jahr", "label", "katalognummer", "format", "genre", "stil"]) felder[name] = release[name];
  if (Number(eintrag.rating) > 0) felder.bewertung = textVon(eintrag.rating);
  notizenUebernehmen(eintrag, felder);
  if (mitRegal) felder.regal = regalAusOrdner(eintrag.folder_id);
  for (const [name, wert] of Object.entries(felder)) {
    if (name !== "id" && (wert == null || String(wert) === "")) delete felder[name];
  }
  return felder;
}

// ---- the dialog ----

const abEl = (id) => document.getElementById(id);

function abFehlerZeigen(text) {
  abEl("abFehler").textContent = text || "";
}

function abStandSetzen(text, anteil) {
  abEl("abStand").textContent = text;
  if (anteil != null) {
    const prozent = Math.round(Math.min(1, Math.max(0, anteil)) * 100);
    abEl("abFuellung").style.width = prozent + "%";
    abEl("abFuellung").parentElement.setAttribute("aria-valuenow", String(prozent));
  }
}

function abKnoepfe(laeuft) {
  abEl("btnAbStart").hidden = laeuft;
  abEl("btnAbZu").hidden = laeuft;
  abEl("btnPreiseAuf").hidden = laeuft;
  abEl("btnAbStopp").hidden = !laeuft;
  abEl("btnAbStopp").disabled = false;
}

function abSchritt(zwei) {
  abEl("abSchritt1").hidden = zwei;
  abEl("abSchritt2").hidden = !zwei;
}

function abKontoSetzen(text, sucht) {
  const zeile = abEl("abKonto");
  zeile.replaceChildren();
  if (sucht) zeile.append(Object.assign(document.createElement("span"), { className: "lade" }), " ");
  if (text) zeile.append(text);
}

async function abgleichOeffnen() {
  if (!status_ || !status_.token_gesetzt) {
    tokenDialogZeigen(abgleichOeffnen);
    return;
  }
  // A run of this window that shows its progress keeps its view.
  if (abLaeuft && !abLaufStill) {
    dialogAuf("dlgAbgleich");
    return;
  }
  abAbbruch = false;
  abSchritt(false);
  abKnoepfe(false);
  abFehlerZeigen("");
  abEl("abListe").replaceChildren();
  abEl("ab_regal").checked = status_.abgleich_regal === true;
  abEl("ab_voll").checked = status_.abgleich_voll !== false;
  abEl("ab_auto").checked = status_.abgleich_auto === true;
  abEl("ab_von_vorn").checked = false;
  dialogAuf("dlgAbgleich");
  abKontoSetzen(t("ab_konto_suche"), true);
  abEl("abBestand").textContent = "";
  try {
    const ich = await discogsApi("api/discogs/ich");
    abBenutzer = textVon(ich.username);
    abKontoSetzen(t("ab_konto", { name: abBenutzer }), false);
    const benutzer = encodeURIComponent(abBenutzer);
    const ordner = await discogsApi("api/discogs/ordner?benutzer=" + benutzer);
    abOrdner = alsListe(ordner.folders).filter((o) => o && typeof o === "object");
    const alle = abOrdner.find((o) => String(o.id) === "0");
    const andere = abOrdner.filter((o) => String(o.id) !== "0");
    const n = alle ? Number(alle.count) || 0 : andere.reduce((summe, o) => summe + (Number(o.count) || 0), 0);
    abEl("abBestand").textContent = t("ab_bestand", { n, ordner: andere.length });
    try {
      const felder = await discogsApi("api/discogs/felder?benutzer=" + benutzer);
      abFelder = new Map(alsListe(felder.fields).filter((f) => f && typeof f === "object").map((f) => [String(f.id), textVon(f.name)]));
    } catch {
      // Without the field names conditions and notes are not taken over; the sync still runs.
    }
  } catch (fehler) {
    abKontoSetzen("", false);
    abFehlerZeigen(fehler.message);
    abEl("btnAbStart").hidden = true;
  }
}

async function abStarten() {
  const knopf = abEl("btnAbStart");
  if (knopf.disabled) return;
  knopf.disabled = true;
  try {
    abFehlerZeigen("");
    try {
      status_ = await api("api/config", {
        abgleich_ordner: "0", abgleich_konto: abBenutzer,
        abgleich_regal: abEl("ab_regal").checked ? "1" : "0",
        abgleich_voll: abEl("ab_voll").checked ? "1" : "0",
        abgleich_auto: abEl("ab_auto").checked ? "1" : "0",
      });
    } catch {
      // The sync runs without stored choices.
    }
    if (abEl("ab_von_vorn").checked) {
      try {
        await api("api/abgleich/von-vorn", { x: "1" });
        abEl("ab_von_vorn").checked = false;
      } catch (fehler) {
        abFehlerZeigen(fehler.message);
        return;
      }
    }
    // A background pass in hand ends first; its new records are then already there.
    if (abLaeuft && abLaufStill) await abLaufZusage;
  } finally {
    knopf.disabled = false;
  }
  await abgleichLaufen(false);
  uhrSetzen();
}

function abZeitText(platte) {
  const preis = textVon(platte.verkaufspreis);
  if (preis === "") return "";
  return textVon(platte.preis_stand) !== "" ? `${preis} (${platte.preis_stand})` : preis;
}

// A result row: the cover, artist and album in bold, then a given text or the record's details.
function abZeile(platte, unter) {
  const zeile = document.createElement("button");
  zeile.type = "button";
  zeile.className = "abzeile";
  zeile.dataset.id = textVon(platte.id);
  const datei = textVon(platte.cover_datei);
  const bild = datei ? Object.assign(document.createElement("img"), { src: "cover/" + encodeURIComponent(datei), alt: "" })
    : document.createElement("span");
  bild.className = "abbild";
  const text = Object.assign(document.createElement("span"), { className: "abtext" });
  const titel = titelAus(platte.kuenstler, platte.album);
  const zweite = unter != null ? unter
    : [platte.jahr, platte.label, platte.regal, abZeitText(platte)].map(textVon).filter((teil) => teil !== "").join(" · ");
  text.append(Object.assign(document.createElement("b"), { textContent: titel, title: titel }),
    Object.assign(document.createElement("span"), { textContent: zweite, title: zweite }));
  zeile.append(bild, text);
  abEl("abListe").prepend(zeile);
}

// " · about n minutes left" once more than two are done.
function restText(gesamt, fertig, beginn) {
  if (fertig <= 2) return "";
  const minuten = Math.ceil(((gesamt - fertig) * (Date.now() - beginn)) / fertig / 60000);
  return minuten > 0 ? " · " + t("imp_rest", { n: minuten }) : "";
}

// ---- follow-ups with their rate-limit waits ----

const zeigtRatenlimit = (text) => /429|rate|limit|zu viele|too many/i.test(String(text || ""));

async function mitVersuchen(schritt, still) {
  for (let versuch = 1; ; versuch++) {
    try {
      return await schritt();
    } catch (fehler) {
      if (!zeigtRatenlimit(fehler.message) || versuch >= 3) return null;
      if (!still) abStandSetzen(t("imp_warte"), null);
      await warten(langeWartezeit(AB_WARTEN_MS));
    }
  }
}

function discogsNachziehen(id, nummer, still) {
  return mitVersuchen(async () => {
    const daten = releaseAufbereiten(await discogsApi("api/discogs/release/" + encodeURIComponent(nummer)));
    const felder = { id };
    for (const name of ["genre", "stil", "land", "tracklist", "discogs_url", "cover_url"]) {
      if (daten[name]) felder[name] = daten[name];
    }
    return api("api/platten/speichern", felder);
  }, still);
}

function marktpreisNachziehen(id, nummer, still) {
  return mitVersuchen(async () => {
    const felder = preisRegel(await discogsApi("api/discogs/preis/" + encodeURIComponent(nummer)));
    return api("api/platten/speichern", { id, ...felder });
  }, still);
}

// ---- one run ----

// Another window may have changed the collection since this one loaded it. A run holding the
// lock works on the list as it stands now: on this window's old copy it would take the same
// Discogs items in again, or act on records that are gone or changed.
async function frischLaden() {
  await allesLaden();
}

function bestandsIndex() {
  const instanzen = new Set();
  const nachNummer = new Map();
  for (const platte of platten || []) {
    const instanz = textVon(platte.discogs_instanz).trim();
    const nummer = textVon(platte.discogs_id).trim();
    if (instanz !== "") instanzen.add(instanz);
    else if (nummer !== "") nachNummer.set(nummer, platte);
  }
  return { instanzen, nachNummer };
}

// Reads pages newest first. Each instance number is taken once, even when pages shift while
// items are added on Discogs. Returns the new items and whether anything may have stayed unread.
async function neueEintraegeLesen(benutzer, still, alleSeiten, vorhanden, zeigen) {
  const gesehen = new Set();
  const neue = [];
  let offen = false;
  let anzahlVorher = null;
  for (let seite = 1; ; seite++) {
    if (abAbbruch) return { neue, offen: true };
    if (zeigen) abStandSetzen(t("ab_seite", { n: seite }), 0);
    const antwort = await discogsApi(`api/discogs/sammlung?benutzer=${encodeURIComponent(benutzer)}&ordner=0&seite=${seite}`);
    const seiten = Number(antwort.pagination && antwort.pagination.pages) || 1;
    const anzahl = antwort.pagination ? antwort.pagination.items : null;
    // The collection changed while it was read: an item may have moved past the pages read.
    if (anzahlVorher !== null && anzahl !== anzahlVorher) offen = true;
    anzahlVorher = anzahl;
    let neuAufSeite = 0;
    for (const eintrag of alsListe(antwort.releases)) {
      const instanz = textVon(eintrag && eintrag.instance_id);
      if (instanz === "" || vorhanden.has(instanz) || gesehen.has(instanz)) continue;
      gesehen.add(instanz);
      neue.push(eintrag);
      neuAufSeite += 1;
    }
    if (seite >= seiten) break;
    // Newest first: after a page without anything new nothing older is new, unless an earlier
    // run left something behind.
    if (neuAufSeite === 0 && !alleSeiten) break;
    if (still && !alleSeiten) {
      if (neuAufSeite > 0) offen = true;
      break;
    }
  }
  return { neue, offen };
}

async function abgleichLaufen(still) {
  if (abLaeuft) return { neu: 0, fehler: false, still };
  abLaeuft = true;
  abLaufStill = still;
  abAbbruch = false;
  let fertigMelden;
  abLaufZusage = new Promise((weiter) => { fertigMelden = weiter; });
  const zeigen = !still;
  const ergebnis = { neu: 0, verknuepft: 0, fehler: false, still };
  if (zeigen) {
    abSchritt(true);
    abKnoepfe(true);
    abEl("abListe").replaceChildren();
    abStandSetzen("", 0);
  }
  const sperre = laufSperre();
  let gesperrt = false;
  let sauber = false;
  let fehlschlaege = 0;
  let hatteNeue = false;
  try {
    await sperre.nehmen();
    gesperrt = true;
    await frischLaden();
    const mitRegal = still ? status_.abgleich_regal === true : abEl("ab_regal").checked;
    const voll = still ? status_.abgleich_voll !== false : abEl("ab_voll").checked;
    const benutzer = abBenutzer || textVon(status_.abgleich_konto);
    if (benutzer === "") throw new Error(t("ab_kein_konto"));
    const { instanzen, nachNummer } = bestandsIndex();
    const { neue, offen } = await neueEintraegeLesen(benutzer, still, sperre.alleSeiten, instanzen, zeigen);
    if (neue.length > 0 || offen) await sperre.offenMerken();
    hatteNeue = neue.length > 0 || abAbbruch;
    if (neue.length === 0) {
      sauber = !offen;
      if (zeigen && !abAbbruch) {
        abStandSetzen(t("ab_nichts_neu"), 1);
        melden(t("ab_nichts_neu"), "gut");
      }
      return ergebnis;
    }
    if (zeigen && neue.length > AB_SICHERUNG_AB && !abAbbruch) {
      abStandSetzen(t("imp_sicherung"), 0);
      try { await api("api/backup", { anlass: "vor-abgleich" }); } catch { /* the sync goes on without */ }
    }
    const beginn = Date.now();
    let bearbeitet = 0;
    for (let i = 0; i < neue.length && !abAbbruch && fehlschlaege <= AB_FEHLER_GRENZE; i++) {
      const gesamt = neue.length;
      const rest = restText(gesamt, i, beginn);
      const stand = (name) => { if (zeigen) abStandSetzen(t(name, { n: i + 1, gesamt }) + rest, i / gesamt); };
      const felder = sammlungseintrag(neue[i], mitRegal);
      const nummer = felder.discogs_id || "";
      try {
        const vorhanden = nummer !== "" ? nachNummer.get(nummer) : null;
        if (vorhanden) {
          stand("ab_verknuepft");
          await api("api/platten/speichern", { id: vorhanden.id, discogs_instanz: felder.discogs_instanz });
          nachNummer.delete(nummer);
          ergebnis.verknuepft += 1;
          bearbeitet += 1;
          continue;
        }
        stand("ab_legt_an");
        let platte = await api("api/platten/speichern", felder);
        if (voll && nummer !== "") {
          stand("ab_holt");
          platte = (await discogsNachziehen(platte.id, nummer, still)) || platte;
          await warten(AB_PAUSE_MS);
        }
        if (nummer !== "") {
          stand("ab_preis");
          platte = (await marktpreisNachziehen(platte.id, nummer, still)) || platte;
          await warten(AB_PAUSE_MS);
        }
        if (felder.cover_url) {
          let datei = "";
          try {
            datei = (await api("api/cover", { url: felder.cover_url, kuenstler: platte.kuenstler, album: platte.album, id: platte.id })).datei || "";
          } catch {
            // No image: the record stays without cover.
          }
          if (datei) platte = await api("api/platten/speichern", { id: platte.id, cover_datei: datei });
        }
        ergebnis.neu += 1;
        bearbeitet += 1;
        if (zeigen) abZeile(platte);
      } catch (fehler) {
        fehlschlaege += 1;
        if (zeigen) abFehlerZeigen(fehler.message);
      }
    }
    sauber = !offen && !abAbbruch && fehlschlaege === 0 && bearbeitet === neue.length;
    if (zeigen && fehlschlaege > 0 && !abEl("abFehler").textContent) abFehlerZeigen(t("ab_fehler_rest", { n: fehlschlaege }));
    return ergebnis;
  } catch (fehler) {
    ergebnis.fehler = true;
    if (zeigen) abFehlerZeigen(fehler.message);
    return ergebnis;
  } finally {
    if (gesperrt) await sperre.freigeben(sauber);
    else clearInterval(sperre.uhr);
    if (zeigen && sperre.verloren) abFehlerZeigen(t("ab_sperre_weg"));
    const angehalten = abAbbruch;
    abLaeuft = false;
    abLaufStill = false;
    if (zeigen) {
      abKnoepfe(false);
      abEl("btnAbStart").hidden = true;
      // After a break-off the last step shown ("fetching page 2") is not what happened.
      abStandSetzen(ergebnis.fehler ? "" : abEl("abStand").textContent, 1);
    }
    if (zeigen && !ergebnis.fehler && hatteNeue) {
      const text = angehalten ? t("ab_abgebrochen", { n: ergebnis.neu })
        : t("ab_fertig", { n: ergebnis.neu, verknuepft: ergebnis.verknuepft });
      abStandSetzen(text, 1);
      melden(text, "gut");
    }
    if (ergebnis.neu > 0 || ergebnis.verknuepft > 0) {
      try { await allesLaden(); } catch (fehler) { if (zeigen) melden(fehler.message, "fehler"); }
    }
    fertigMelden();
  }
}

// ---- the price refresh ----

// The date in a price stamp as year × 10000 + month × 100 + day; 0 without one.
function preisAlter(stand) {
  const m = /(\d{1,2})[./](\d{1,2})[./](\d{4})/.exec(textVon(stand));
  return m ? Number(m[3]) * 10000 + Number(m[2]) * 100 + Number(m[1]) : 0;
}

// The records with a release number, oldest price first; those without a price date lead.
function preisReihenfolge() {
  return (platten || []).filter((p) => textVon(p.discogs_id).trim() !== "")
    .map((platte, i) => ({ platte, alter: preisAlter(platte.preis_stand), i }))
    .sort((a, b) => a.alter - b.alter || a.i - b.i).map((e) => e.platte);
}

async function preiseAuffrischen() {
  // A background pass in hand ends first; a run shown in this dialog blocks the button anyway.
  if (abLaeuft && abLaufStill) await abLaufZusage;
  if (abLaeuft) return;
  abLaeuft = true;
  abLaufStill = false;
  abAbbruch = false;
  const sperre = laufSperre();
  let gesperrt = false;
  let begonnen = false;
  let fertig = 0;
  try {
    await sperre.nehmen();
    gesperrt = true;
    await frischLaden();
    const liste = preisReihenfolge();
    if (liste.length === 0) {
      melden(t("ab_preise_keine"), "fehler");
      return;
    }
    begonnen = true;
    abSchritt(true);
    abKnoepfe(true);
    abEl("abListe").replaceChildren();
    abFehlerZeigen("");
    abStandSetzen("", 0);
    const beginn = Date.now();
    for (let i = 0; i < liste.length && !abAbbruch; i++) {
      abStandSetzen(t("ab_preise_laeuft", { n: i + 1, gesamt: liste.length }) + restText(liste.length, fertig, beginn), i / liste.length);
      const neu = await marktpreisNachziehen(liste[i].id, textVon(liste[i].discogs_id).trim(), false);
      if (neu) {
        fertig += 1;
        const stelle = platten.findIndex((p) => String(p.id) === String(neu.id));
        if (stelle >= 0) platten[stelle] = neu;
        abZeile(neu, textVon(neu.verkaufspreis) !== "" ? abZeitText(neu) : t("ab_preise_keiner"));
      }
      await warten(AB_PAUSE_MS);
    }
  } catch (fehler) {
    abFehlerZeigen(fehler.message);
  } finally {
    if (gesperrt) await sperre.freigeben(false);
    else clearInterval(sperre.uhr);
    if (sperre.verloren) abFehlerZeigen(t("ab_sperre_weg"));
    abLaeuft = false;
    if (begonnen) {
      const text = t(abAbbruch ? "ab_preise_ab" : "ab_preise_fertig", { n: fertig });
      abKnoepfe(false);
      abEl("btnAbStart").hidden = true;
      abStandSetzen(text, 1);
      melden(text, "gut");
      if (typeof anzeigen === "function") anzeigen();
    }
  }
}

// ---- the background pass ----

function uhrSetzen() {
  if (abUhr) clearInterval(abUhr);
  abUhr = null;
  if (status_ && status_.abgleich_auto === true) abUhr = setInterval(abRunde, langeWartezeit(AB_RUNDE_MS));
}

function zweistellig(n) {
  return String(n).padStart(2, "0");
}

async function abRunde() {
  if (abPause > 0) {
    abPause -= 1;
    return;
  }
  if (abLaeuft || !status_ || status_.abgleich_auto !== true || offeneOverlays().length > 0) return;
  const knopf = abEl("btnAbgleich");
  if (knopf) knopf.classList.add("dreht");
  try {
    const ergebnis = await abgleichLaufen(true);
    const jetzt = new Date();
    const zeit = zweistellig(jetzt.getHours()) + ":" + zweistellig(jetzt.getMinutes());
    if (knopf) {
      // Kept as a text with its values: every reload writes the page's texts again.
      knopf.dataset.tt = ergebnis.neu > 0 ? "ab_zuletzt_neu" : "ab_zuletzt";
      knopf.dataset.ttWerte = JSON.stringify({ zeit, n: ergebnis.neu });
      knopf.title = t(knopf.dataset.tt, { zeit, n: ergebnis.neu });
    }
    if (ergebnis.fehler) abPause = 4;
    else if (ergebnis.neu > 0) melden(t("ab_neu_gefunden", { n: ergebnis.neu }), "gut");
  } catch {
    abPause = 4;
  } finally {
    if (knopf) knopf.classList.remove("dreht");
  }
}

// ---- binding ----

function abgleichBinden() {
  abEl("btnAbStart").addEventListener("click", abStarten);
  abEl("btnAbStopp").addEventListener("click", () => {
    abAbbruch = true;
    abEl("btnAbStopp").disabled = true;
  });
  abEl("btnPreiseAuf").addEventListener("click", preiseAuffrischen);
  abEl("abListe").addEventListener("click", (ereignis) => {
    const zeile = ereignis.target.closest(".abzeile[data-id]");
    if (!zeile) return;
    dialogZu("dlgAbgleich");
    platteOeffnen(zeile.dataset.id);
  });
}

abgleichBinden();
