// Completing a record from Discogs: the access dialog for the user's key, the release search with
// its hit list, the take-over of a release into the record form, and the market-price lookup.

const DISCOGS_SEITE = "https://www.discogs.com";

let discogsSeite = 0;
let discogsTreffer = [];
let discogsSucheLaeuft = false;
let tokenDanach = null;

// ---- one request budget for all Discogs traffic of the page ----

// Discogs allows 60 requests a minute. Every Discogs call of the page takes its turn here: while
// 60 calls were started within the last minute, the next waits until the oldest of them is a
// minute old, so a fast scanner or a long search queues instead of running into the limit.
const DISCOGS_BUDGET = { anzahl: 60, fensterMs: 60000 };
const discogsStarts = [];
let discogsWarteschlange = Promise.resolve();
// Until when Discogs itself asked for a pause: its remaining count reached 0, or it named a
// Retry-After. 0 while nothing holds the queue back.
let discogsSperreBis = 0;

function discogsTurn() {
  const turn = discogsWarteschlange.then(async () => {
    for (;;) {
      const jetzt = Date.now();
      while (discogsStarts.length && jetzt - discogsStarts[0] >= DISCOGS_BUDGET.fensterMs) discogsStarts.shift();
      if (jetzt < discogsSperreBis) {
        await new Promise((weiter) => setTimeout(weiter, discogsSperreBis - jetzt + 5));
        continue;
      }
      if (discogsStarts.length < DISCOGS_BUDGET.anzahl) break;
      await new Promise((weiter) => setTimeout(weiter, DISCOGS_BUDGET.fensterMs - (jetzt - discogsStarts[0]) + 5));
    }
    discogsStarts.push(Date.now());
  });
  discogsWarteschlange = turn.catch(() => {});
  return turn;
}

// Discogs counts the requests of the moving minute; the program passes its headers on. With
// nothing left, the queue waits for the time Discogs names, else until this page's oldest
// request of the minute has left it (a slot frees then at the latest), else a whole minute.
function discogsKopfLesen(kopf) {
  const rest = kopf.get("X-Discogs-Ratelimit-Remaining");
  const spaeter = kopf.get("Retry-After");
  const jetzt = Date.now();
  if (spaeter !== null && /^\d+$/.test(spaeter)) {
    discogsSperreBis = Math.max(discogsSperreBis, jetzt + Number(spaeter) * 1000);
  } else if (rest !== null && /^\d+$/.test(rest) && Number(rest) <= 0) {
    const aeltester = discogsStarts.find((start) => jetzt - start < DISCOGS_BUDGET.fensterMs);
    discogsSperreBis = Math.max(discogsSperreBis, aeltester ? aeltester + DISCOGS_BUDGET.fensterMs : jetzt + DISCOGS_BUDGET.fensterMs);
  }
}

// Like api(), and every Discogs request of the page goes through it: it waits for its turn in
// the one budget and reads the rate-limit headers of the answer.
async function discogsApi(pfad) {
  await discogsTurn();
  const antwort = await fetch(String(pfad).replace(/^\/+/, ""), { cache: "no-store" });
  discogsKopfLesen(antwort.headers);
  return apiErgebnis(antwort, await antwort.text());
}

// ---- mappings shared with the sync and the barcode capture ----

const alsListe = (wert) => (Array.isArray(wert) ? wert : []);
const textVon = (wert) => (wert == null ? "" : String(wert));
const jahrText = (wert) => (wert == null || Number(wert) === 0 || String(wert).trim() === "" ? "" : String(wert));
const verbunden = (liste) => alsListe(liste).map(textVon).filter((teil) => teil !== "").join(", ");

function trefferAufbereiten(ergebnis) {
  const r = ergebnis || {};
  const titel = textVon(r.title);
  const trenner = titel.indexOf(" - ");
  const mitKuenstler = trenner > 0;
  return {
    discogs_id: textVon(r.id),
    kuenstler: mitKuenstler ? titel.slice(0, trenner).trim() : "",
    album: mitKuenstler ? titel.slice(trenner + 3).trim() : titel,
    jahr: jahrText(r.year),
    land: textVon(r.country),
    label: Array.from(verbunden(r.label)).slice(0, 120).join(""),
    katalognummer: textVon(r.catno),
    format: verbunden(r.format),
    genre: verbunden(r.genre),
    stil: verbunden(r.style),
    thumb: textVon(r.thumb),
    cover_url: textVon(r.cover_image) || textVon(r.thumb),
    discogs_url: DISCOGS_SEITE + textVon(r.uri),
  };
}

function einmalig(werte) {
  return [...new Set(werte)];
}

function formatText(format) {
  const teile = [];
  const anzahl = textVon(format.qty).trim();
  if (anzahl !== "" && anzahl !== "1") teile.push(anzahl + "×");
  teile.push(textVon(format.name), ...alsListe(format.descriptions).map(textVon), textVon(format.text));
  return teile.map((teil) => teil.trim()).filter((teil) => teil !== "").join(" ").trim();
}

function trackZeile(track) {
  const position = textVon(track.position).trim();
  const titel = textVon(track.title).trim();
  const dauer = textVon(track.duration).trim();
  let zeile = position !== "" ? position + ". " + titel : titel;
  if (dauer !== "") zeile += " (" + dauer + ")";
  return zeile.replace(/^\.\s*/, "").trim();
}

function coverAusBildern(bilder) {
  const liste = alsListe(bilder);
  const bild = liste.find((b) => b && b.type === "primary") || liste[0];
  if (!bild) return "";
  return textVon(bild.uri) || textVon(bild.resource_url);
}

function releaseAufbereiten(release) {
  const r = release || {};
  const id = textVon(r.id);
  const labels = alsListe(r.labels);
  return {
    discogs_id: id,
    discogs_url: textVon(r.uri) || DISCOGS_SEITE + "/release/" + id,
    kuenstler: alsListe(r.artists).map((a) => textVon(a && a.name).replace(/\s\(\d+\)$/, "").trim())
      .filter((name) => name !== "").join(", "),
    album: textVon(r.title).trim(),
    jahr: jahrText(r.year),
    label: einmalig(labels.map((l) => textVon(l && l.name)).filter((name) => name !== "")).join(", "),
    katalognummer: einmalig(labels.map((l) => textVon(l && l.catno).trim())
      .filter((nr) => nr !== "" && nr.toLowerCase() !== "none")).join(", "),
    format: alsListe(r.formats).map((f) => formatText(f || {})).filter((text) => text !== "").join(", "),
    genre: verbunden(r.genres),
    stil: verbunden(r.styles),
    land: textVon(r.country),
    tracklist: alsListe(r.tracklist).map((track) => trackZeile(track || {})).filter((zeile) => zeile !== "").join(" | "),
    cover_url: coverAusBildern(r.images),
    notizen: textVon(r.notes).trim(),
  };
}

// ---- the price rule ----

function datumKurz(datum = new Date()) {
  const tag = datum.getDate();
  const monat = datum.getMonth() + 1;
  const jahr = datum.getFullYear();
  if (SPRACHE === "en") return `${String(tag).padStart(2, "0")}/${String(monat).padStart(2, "0")}/${jahr}`;
  return `${tag}.${monat}.${jahr}`;
}

// Returns the fields to write; the sale price only when Discogs named a lowest offer.
function preisRegel(statistik) {
  const s = statistik || {};
  const anzahl = Number(s.num_for_sale);
  const felder = { angebote: Number.isFinite(anzahl) && anzahl > 0 ? String(anzahl) : "0", preis_stand: datumKurz() };
  const tiefst = s.lowest_price && typeof s.lowest_price === "object" ? s.lowest_price.value : null;
  if (tiefst != null && Number.isFinite(Number(tiefst))) felder.verkaufspreis = preisText(Number(tiefst));
  return felder;
}

// ---- which form a late answer belongs to ----

// A follow-up remembers the form it was started for; when the dialog has closed or moved on to
// another record since, its answer belongs to nobody and is dropped.
function formularMarke() {
  return { runde: typeof formularRunde === "number" ? formularRunde : 0, id: aktuelleId };
}

function formularNochDa(marke) {
  const dialog = document.getElementById("dlgPlatte");
  return !!dialog && !dialog.hidden && marke.runde === formularRunde && marke.id === aktuelleId;
}

// ---- the access dialog ----

function tokenFehlerZeigen(text) {
  const zeile = document.getElementById("tokenFehler");
  zeile.textContent = text || "";
  zeile.hidden = !text;
}

function tokenDialogZeigen(danach) {
  tokenDanach = typeof danach === "function" ? danach : null;
  const feld = document.getElementById("t_token");
  feld.value = "";
  tokenFehlerZeigen("");
  dialogAuf("dlgToken");
  fokusGleich(feld, 80);
}

// The empty collection's link uses this name.
function tokenDialogAuf(danach) {
  tokenDialogZeigen(danach);
}

async function tokenSpeichern() {
  const knopf = document.getElementById("btnTokenSpeichern");
  if (knopf.disabled) return;
  const feld = document.getElementById("t_token");
  const token = feld.value.trim();
  if (token === "") {
    tokenFehlerZeigen(t("tok_leer"));
    feld.focus();
    return;
  }
  tokenFehlerZeigen("");
  knopf.disabled = true;
  try {
    status_ = await api("api/config", { discogs_token: token });
  } catch (fehler) {
    tokenFehlerZeigen(fehler.message);
    return;
  } finally {
    knopf.disabled = false;
  }
  // The key leaves the page's markup as soon as it is stored.
  feld.value = "";
  dialogZu("dlgToken");
  melden(t("tok_gespeichert"), "gut");
  const danach = tokenDanach;
  tokenDanach = null;
  if (danach) setTimeout(danach, 120);
  if (typeof anzeigen === "function" && document.getElementById("leerToken")) anzeigen();
}

// ---- opening the search ----

const DISCOGS_SUCHFELDER = ["kuenstler", "album", "track", "label", "katalognummer", "barcode", "jahr", "land", "genre", "stil", "q"];

function suchFeld(name) {
  return document.getElementById("d_" + name);
}

function discogsStatusSetzen(text, laeuft) {
  const zeile = document.getElementById("discogsStatus");
  zeile.replaceChildren();
  if (laeuft) {
    const rad = document.createElement("span");
    rad.className = "lade";
    zeile.append(rad, " ");
  }
  if (text) zeile.append(text);
}

function discogsOeffnen() {
  if (!status_ || !status_.token_gesetzt) {
    tokenDialogZeigen(discogsOeffnen);
    return;
  }
  for (const name of ["kuenstler", "album", "katalognummer", "label"]) suchFeld(name).value = formularWert(name).trim();
  for (const name of ["jahr", "barcode", "q", "track", "land", "genre", "stil"]) suchFeld(name).value = "";
  discogsTreffer = [];
  discogsSeite = 0;
  trefferZeichnen();
  document.getElementById("btnMehr").hidden = true;
  discogsStatusSetzen("", false);
  dialogAuf("dlgDiscogs");
  setTimeout(() => {
    if (suchFeld("kuenstler").value !== "") document.getElementById("btnDiscogsSuchen").focus();
    else suchFeld("kuenstler").focus();
  }, 60);
}

// ---- searching ----

// The query in the order Discogs' own search takes it; null when nothing would be searched for.
function suchAnfrage(werte, { vinyl, genau, seite }) {
  const bedingungen = [["track", werte.track], ["label", werte.label], ["catno", werte.katalognummer],
    ["barcode", werte.barcode], ["year", werte.jahr], ["country", werte.land], ["genre", werte.genre], ["style", werte.stil]];
  if (genau) bedingungen.push(["artist", werte.kuenstler], ["release_title", werte.album]);
  const frei = [werte.q];
  if (!genau) frei.push(werte.kuenstler, werte.album);
  const q = frei.filter((teil) => teil !== "").join(" ");
  const gesetzt = bedingungen.filter(([, wert]) => wert !== "");
  if (q === "" && gesetzt.length === 0) return null;
  const anfrage = new URLSearchParams([["type", "release"], ["per_page", "24"], ...gesetzt]);
  if (q !== "") anfrage.append("q", q);
  if (vinyl) anfrage.append("format", "Vinyl");
  anfrage.append("page", String(seite));
  return anfrage.toString();
}

function suchKnoepfeSperren(gesperrt) {
  document.getElementById("btnDiscogsSuchen").disabled = gesperrt;
  document.getElementById("btnMehr").disabled = gesperrt;
}

async function discogsSuchen(anhaengen) {
  if (discogsSucheLaeuft) return;
  const werte = {};
  for (const name of DISCOGS_SUCHFELDER) werte[name] = suchFeld(name).value.trim();
  const anfrage = suchAnfrage(werte, {
    vinyl: document.getElementById("d_vinyl").checked,
    genau: document.getElementById("d_genau").checked,
    seite: anhaengen ? discogsSeite + 1 : 1,
  });
  if (anfrage === null) {
    melden(t("m_suchfeld_leer"), "fehler");
    return;
  }
  discogsSucheLaeuft = true;
  suchKnoepfeSperren(true);
  discogsStatusSetzen(t("d_sucht"), true);
  try {
    const antwort = await discogsApi("api/discogs/suche?" + anfrage);
    const seiten = antwort.pagination || {};
    discogsSeite = Number(seiten.page) || 1;
    const neu = alsListe(antwort.results).map(trefferAufbereiten);
    discogsTreffer = anhaengen ? discogsTreffer.concat(neu) : neu;
    trefferZeichnen();
    const gesamt = Number(seiten.items) || 0;
    discogsStatusSetzen(gesamt > 0 ? t("d_treffer", { n: discogsTreffer.length, gesamt }) : t("d_keine"), false);
    document.getElementById("btnMehr").hidden = !(discogsSeite < (Number(seiten.pages) || 1));
  } catch (fehler) {
    discogsStatusSetzen("", false);
    melden(fehler.message, "fehler");
  } finally {
    discogsSucheLaeuft = false;
    suchKnoepfeSperren(false);
  }
}

// ---- the hit list ----

function trefferZeileHtml(treffer, i) {
  const bild = treffer.thumb
    ? `<img class="trefferbild" loading="lazy" alt="" src="${escape_(treffer.thumb)}">`
    : `<span class="trefferbild leer"></span>`;
  const angaben = [treffer.jahr, treffer.land, treffer.label, treffer.katalognummer, treffer.format]
    .filter((teil) => teil !== "").join(" · ");
  const album = treffer.album || t("ohne_titel");
  const kuenstler = treffer.kuenstler || "—";
  return `<button type="button" class="treffer" data-i="${i}">${bild}<span class="treffertext">`
    + `<b title="${escape_(album)}">${escape_(album)}</b>`
    + `<span class="trefferkuenstler" title="${escape_(kuenstler)}">${escape_(kuenstler)}</span>`
    + `<span class="trefferangaben" title="${escape_(angaben)}">${escape_(angaben)}</span></span></button>`;
}

function trefferZeichnen() {
  const liste = document.getElementById("trefferliste");
  if (discogsTreffer.length === 0) {
    liste.innerHTML = `<p class="trefferleer">${escape_(t("d_keine_lang"))}</p>`;
    return;
  }
  liste.innerHTML = discogsTreffer.map(trefferZeileHtml).join("");
  for (const bild of liste.querySelectorAll("img.trefferbild")) {
    bild.addEventListener("error", () => bild.replaceWith(Object.assign(document.createElement("span"), { className: "trefferbild leer" })));
  }
}

// ---- take-over ----

const UEBERNAHMEFELDER = ["kuenstler", "album", "jahr", "label", "katalognummer", "format", "genre", "stil", "land",
  "tracklist", "cover_url", "discogs_id", "discogs_url"];

function releaseInsFormular(daten) {
  for (const name of UEBERNAHMEFELDER) {
    if (daten[name]) feldElement(name).value = daten[name];
  }
  if (daten.notizen && feldElement("notizen").value.trim() === "") feldElement("notizen").value = daten.notizen;
  coverVorschauSetzen();
  trackAnzeigeSetzen();
  feldTitelAlle();
  aenderungPruefen();
}

async function trefferUebernehmen(treffer) {
  if (discogsSucheLaeuft) return;
  const marke = formularMarke();
  discogsSucheLaeuft = true;
  suchKnoepfeSperren(true);
  discogsStatusSetzen(t("d_holt"), true);
  let daten;
  try {
    daten = releaseAufbereiten(await discogsApi("api/discogs/release/" + encodeURIComponent(treffer.discogs_id)));
  } catch (fehler) {
    discogsStatusSetzen("", false);
    melden(fehler.message, "fehler");
    return;
  } finally {
    discogsSucheLaeuft = false;
    suchKnoepfeSperren(false);
  }
  discogsStatusSetzen("", false);
  // Closed meanwhile, or the record dialog went on to another record: the details belong to nobody.
  if (document.getElementById("dlgDiscogs").hidden || !formularNochDa(marke)) return;
  releaseInsFormular(daten);
  dialogZu("dlgDiscogs");
  melden(t("m_uebernommen"), "gut");
  if (daten.cover_url) coverStillLaden(marke);
  if (daten.discogs_id) marktpreisHolen(true);
}

// The cover of a take-over: stored like one loaded by hand, but without toasts; a file stored for
// a form that is gone by then is removed again.
async function coverStillLaden(marke) {
  const url = feldElement("cover_url").value.trim();
  if (url === "") return;
  const angaben = coverAngaben();
  let datei = "";
  let grund = "";
  try {
    datei = (await api("api/cover", { url, ...angaben })).datei || "";
  } catch (fehler) {
    grund = fehler.message;
  }
  if (!datei && formularNochDa(marke)) {
    try {
      datei = (await coverUeberSeite(url)) || "";
    } catch {
      // The program's reason says more than the page's.
    }
  }
  if (!formularNochDa(marke)) {
    if (datei) {
      try { await api("api/cover/entfernen", { datei, id: marke.id }); } catch { /* nothing more to do */ }
    }
    return;
  }
  if (datei) coverNeuMerken(datei, true);
  else coverHinweisSetzen(t("m_cover_fehler", { grund }), "fehler");
}

// ---- market price ----

function preisKnopfSetzen(fragt) {
  const knopf = document.getElementById("btnPreisHolen");
  if (!knopf) return;
  knopf.disabled = fragt;
  knopf.replaceChildren();
  if (fragt) {
    const rad = document.createElement("span");
    rad.className = "lade";
    knopf.append(rad, " ", t("preis_fragt"));
  } else {
    knopf.textContent = t("preis_holen");
  }
}

async function marktpreisHolen(still) {
  const nummer = feldElement("discogs_id").value.trim();
  if (nummer === "") {
    if (!still) melden(t("m_preis_id_fehlt"), "fehler");
    return;
  }
  const marke = formularMarke();
  preisKnopfSetzen(true);
  try {
    const felder = preisRegel(await discogsApi("api/discogs/preis/" + encodeURIComponent(nummer)));
    if (!formularNochDa(marke)) return;
    for (const [name, wert] of Object.entries(felder)) feldElement(name).value = wert;
    if (!still) {
      if (felder.verkaufspreis) melden(t("m_preis_gefunden", { preis: felder.verkaufspreis, n: felder.angebote }), "gut");
      else melden(t("m_preis_keins"), "fehler");
    }
  } catch (fehler) {
    if (!still && formularNochDa(marke)) melden(fehler.message, "fehler");
  } finally {
    preisKnopfSetzen(false);
    if (formularNochDa(marke)) {
      feldTitelAlle();
      aenderungPruefen();
    }
  }
}

// ---- binding ----

function discogsBinden() {
  const auf = document.getElementById("btnDiscogsAuf");
  if (auf) auf.addEventListener("click", discogsOeffnen);
  const preis = document.getElementById("btnPreisHolen");
  if (preis) preis.addEventListener("click", () => marktpreisHolen(false));
  document.getElementById("btnDiscogsSuchen").addEventListener("click", () => discogsSuchen(false));
  document.getElementById("btnMehr").addEventListener("click", () => discogsSuchen(true));
  for (const name of DISCOGS_SUCHFELDER) {
    suchFeld(name).addEventListener("keydown", (ereignis) => {
      if (ereignis.key !== "Enter" || ereignis.isComposing) return;
      ereignis.preventDefault();
      discogsSuchen(false);
    });
  }
  document.getElementById("trefferliste").addEventListener("click", (ereignis) => {
    const zeile = ereignis.target.closest(".treffer");
    if (zeile) trefferUebernehmen(discogsTreffer[Number(zeile.dataset.i)]);
  });
  document.getElementById("btnTokenSpeichern").addEventListener("click", tokenSpeichern);
  document.getElementById("t_token").addEventListener("keydown", (ereignis) => {
    if (ereignis.key !== "Enter" || ereignis.isComposing) return;
    ereignis.preventDefault();
    tokenSpeichern();
  });
  // A key typed and then abandoned does not stay in the page.
  dialogWaechter.dlgToken = () => { document.getElementById("t_token").value = ""; return true; };
  trefferZeichnen();
}

discogsBinden();
