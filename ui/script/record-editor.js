// The record dialog: one record as a form to add, change, lend and delete it, with covers,
// rating, the series mode and change tracking that asks before changes are thrown away.

const FORMULARFELDER = ["kuenstler", "album", "jahr", "label", "katalognummer", "format", "genre", "stil", "land",
  "regal", "fach", "position", "zustand_platte", "zustand_cover", "kaufpreis", "kaufdatum", "haendler", "cover_datei",
  "cover_url", "discogs_id", "discogs_url", "tracklist", "notizen", "verkaufspreis", "preis_stand", "angebote",
  "bewertung", "favorit", "verliehen_an", "verliehen_am", "rueckgabe_am"];

const ZUSTAENDE = ["Mint (M)", "Near Mint (NM)", "Very Good Plus (VG+)", "Very Good (VG)", "Good Plus (G+)", "Good (G)",
  "Fair (F)", "Poor (P)"];

const DATUMSFELDER = ["kaufdatum", "verliehen_am", "rueckgabe_am"];

let aktuelleId = "";
let standBeimOeffnen = "";
let standWerte = [];
let coverNeuImDialog = [];
let plattenSpeichernLaeuft = false;
// Counts every filling of the form, so a late answer can tell whether its form is still the one shown.
let formularRunde = 0;

// A stored date that no date picker can hold (an import's "15.03.2021") is kept here per field
// and stands for the field's value until the user picks a date or discards it.
const altDaten = {};

function feldElement(name) {
  return document.getElementById("f_" + name);
}

function gespeichertePlatte() {
  return aktuelleId === "" ? null : (platten || []).find((p) => String(p.id) === aktuelleId) || null;
}

// ---- reading and writing the form ----

function formularWert(name) {
  const el = feldElement(name);
  const wert = el ? el.value : "";
  if (DATUMSFELDER.includes(name) && wert === "" && altDaten[name] !== undefined) return altDaten[name];
  return wert;
}

function formularWerte() {
  return FORMULARFELDER.map(formularWert);
}

function zustandOptionen(select, wert) {
  let html = '<option value=""></option>' + ZUSTAENDE.map((z) => `<option value="${escape_(z)}">${escape_(z)}</option>`).join("");
  // A grade from elsewhere (an import) gets its own entry at the end and stays until another is picked.
  if (wert !== "" && !ZUSTAENDE.includes(wert)) {
    html += `<option value="${escape_(wert)}" class="importiert">${escape_(t("zustand_importiert", { wert }))}</option>`;
  }
  select.innerHTML = html;
  select.value = wert;
}

function altDatumZeigen(name) {
  const hinweis = document.querySelector(`.altdatum[data-fuer="f_${name}"]`);
  if (!hinweis) return;
  const wert = altDaten[name];
  const el = feldElement(name);
  const zeigen = wert !== undefined && el.value === "";
  hinweis.hidden = !zeigen;
  if (!zeigen) return;
  hinweis.innerHTML = `<span class="altwert">${escape_(t("datum_importiert", { wert }))}</span>`
    + `<button type="button" class="altweg" data-tt="datum_importiert_weg" title="${escape_(t("datum_importiert_weg"))}">✕</button>`;
  hinweis.title = t("datum_importiert_tt");
}

function datumSetzen(name, wert) {
  const el = feldElement(name);
  delete altDaten[name];
  el.value = wert;
  if (el.value !== wert) {
    el.value = "";
    altDaten[name] = wert;
  }
  altDatumZeigen(name);
}

function formularFuellen(platte) {
  formularRunde += 1;
  for (const name of FORMULARFELDER) {
    const wert = platte && platte[name] != null ? String(platte[name]) : "";
    const el = feldElement(name);
    if (DATUMSFELDER.includes(name)) datumSetzen(name, wert);
    else if (el.tagName === "SELECT") zustandOptionen(el, wert);
    else el.value = wert;
  }
}

// A value wider than its field shows whole as the field's tooltip.
function feldTitelSetzen(el) {
  if (el.tagName === "SELECT") {
    const gewaehlt = el.selectedOptions[0];
    el.title = gewaehlt ? gewaehlt.textContent : "";
  } else if (el.type === "text") {
    el.title = el.value !== "" && el.scrollWidth > el.clientWidth ? el.value : "";
  }
}

function feldTitelAlle() {
  for (const el of document.querySelectorAll("#dlgPlatte input[id^='f_'], #dlgPlatte select")) feldTitelSetzen(el);
}

// ---- change tracking ----

function formularStand() {
  return formularWerte().join("\u0001");
}

function formularGeaendert() {
  return formularStand() !== standBeimOeffnen;
}

function aenderungPruefen() {
  const neu = aktuelleId === "";
  const geaendert = formularGeaendert();
  document.getElementById("btnSpeichern").hidden = !(neu || geaendert);
  document.getElementById("keineAenderung").hidden = neu || geaendert;
  const abbrechen = document.getElementById("btnAbbrechen");
  abbrechen.dataset.t = neu || geaendert ? "abbrechen" : "schliessen";
  abbrechen.textContent = t(abbrechen.dataset.t);
}

function standMerken() {
  standWerte = formularWerte();
  standBeimOeffnen = standWerte.join("\u0001");
  aenderungPruefen();
}

// ---- opening ----

function plattenTitel(platte) {
  if (!platte) return t("platte_neu");
  const teile = [String(platte.kuenstler ?? "").trim(), String(platte.album ?? "").trim()].filter((teil) => teil !== "");
  return teile.length ? teile.join(" – ") : t("platte_bearbeiten");
}

function kopfFuerNeu(neu) {
  document.getElementById("btnLoeschen").hidden = neu;
  document.getElementById("mehrereWahl").hidden = !neu;
  const discogs = document.getElementById("btnDiscogsAuf");
  if (discogs) discogs.hidden = !neu;
}

function formularZeichnen() {
  coverVorschauSetzen();
  sterneZeichnen();
  trackAnzeigeSetzen();
  verleihStandSetzen();
}

function platteOeffnen(id) {
  aktuelleId = id == null ? "" : String(id);
  const platte = gespeichertePlatte();
  if (aktuelleId !== "" && !platte) aktuelleId = "";
  const titel = document.getElementById("platteTitel");
  titel.textContent = plattenTitel(platte);
  titel.title = titel.textContent;
  formularFuellen(platte);
  kopfFuerNeu(aktuelleId === "");
  coverNeuImDialog = [];
  formularZeichnen();
  standMerken();
  dialogAuf("dlgPlatte");
  requestAnimationFrame(feldTitelAlle);
  if (aktuelleId === "") fokusGleich(feldElement("kuenstler"), 60);
}

// ---- closing ----

function coverAufraeumen() {
  const gespeichert = gespeichertePlatte();
  const behalten = gespeichert ? String(gespeichert.cover_datei ?? "") : "";
  const weg = coverNeuImDialog.filter((datei) => datei !== behalten);
  coverNeuImDialog = [];
  const id = aktuelleId;
  // One after the other; a file that cannot be removed is no reason to keep the dialog open.
  (async () => {
    for (const datei of weg) {
      try { await api("api/cover/entfernen", { datei, id }); } catch { /* ignored */ }
    }
  })();
}

function plattenDialogWaechter() {
  if (formularGeaendert() && !confirm(t("m_verwerfen"))) return false;
  coverAufraeumen();
  return true;
}

// ---- saving ----

function naechstePositionImStapel(position) {
  const m = /^\d+/.exec(position);
  return m ? String(Number(m[0]) + 1) : "";
}

// A new record sends every field; a stored one only the fields that differ from when it was
// opened, so a value the form cannot show exactly (a line break in a one-line field) stays as stored.
function speicherDaten(werte) {
  const daten = { id: aktuelleId };
  const neu = aktuelleId === "";
  FORMULARFELDER.forEach((name, i) => {
    if (neu || standWerte[i] !== formularWert(name)) daten[name] = werte[i];
  });
  return daten;
}

async function platteSpeichern() {
  const knopf = document.getElementById("btnSpeichern");
  if (plattenSpeichernLaeuft) return;
  const werte = formularWerte().map((wert) => wert.trim());
  const wert = (name) => werte[FORMULARFELDER.indexOf(name)];
  if (wert("kuenstler") === "" && wert("album") === "") {
    melden(t("m_pflicht"), "fehler");
    return;
  }
  const neu = aktuelleId === "";
  plattenSpeichernLaeuft = true;
  knopf.disabled = true;
  try {
    await api("api/platten/speichern", speicherDaten(werte));
  } catch (fehler) {
    melden(fehler.message, "fehler");
    return;
  } finally {
    plattenSpeichernLaeuft = false;
    knopf.disabled = false;
  }
  coverNeuImDialog = [];
  if (neu && document.getElementById("mehrereAn").checked) {
    naechsteImStapel(wert("regal"), wert("fach"), naechstePositionImStapel(wert("position")));
    await nachAenderungLaden();
    melden(t("m_angelegt_weiter", { titel: wert("album") || wert("kuenstler") }), "gut");
    return;
  }
  standBeimOeffnen = formularStand();
  dialogZu("dlgPlatte");
  await nachAenderungLaden();
  melden(t(neu ? "m_angelegt" : "m_gespeichert"), "gut");
}

async function nachAenderungLaden() {
  try {
    await allesLaden();
  } catch (fehler) {
    melden(fehler.message, "fehler");
  }
}

function naechsteImStapel(regal, fach, position) {
  aktuelleId = "";
  formularFuellen(null);
  feldElement("regal").value = regal;
  feldElement("fach").value = fach;
  feldElement("position").value = position;
  const titel = document.getElementById("platteTitel");
  titel.textContent = t("platte_neu");
  titel.title = titel.textContent;
  kopfFuerNeu(true);
  formularZeichnen();
  standMerken();
  requestAnimationFrame(feldTitelAlle);
  fokusGleich(feldElement("kuenstler"), 40);
}

// ---- deleting ----

async function platteLoeschen() {
  const platte = gespeichertePlatte();
  if (!platte) return;
  const titel = String(platte.album ?? "").trim() || String(platte.kuenstler ?? "").trim() || t("m_diese_platte");
  if (!confirm(t("m_loeschen_frage", { titel }))) return;
  const knopf = document.getElementById("btnLoeschen");
  knopf.disabled = true;
  try {
    await api("api/platten/loeschen", { id: aktuelleId });
  } catch (fehler) {
    melden(fehler.message, "fehler");
    return;
  } finally {
    knopf.disabled = false;
  }
  standBeimOeffnen = formularStand();
  coverNeuImDialog = [];
  dialogZu("dlgPlatte");
  await nachAenderungLaden();
  melden(t("m_geloescht"), "gut");
}

// ---- rating and favourite ----

function bewertungAusFeld() {
  const n = parseInt(feldElement("bewertung").value, 10);
  return Number.isFinite(n) ? Math.min(5, Math.max(0, n)) : 0;
}

function sterneZeichnen(vorschau = 0) {
  const n = bewertungAusFeld();
  for (const stern of document.querySelectorAll("#sterne .stern")) {
    const k = Number(stern.dataset.n);
    stern.classList.toggle("an", k <= n);
    stern.classList.toggle("vorschau", vorschau > 0 && k <= vorschau);
    stern.title = t("sterne_titel", { n: k });
    stern.setAttribute("aria-pressed", String(k <= n));
  }
  document.getElementById("bewertText").textContent = n ? t("sterne_von", { n }) : t("sterne_keine");
  const favorit = feldElement("favorit").value === "1";
  const knopf = document.getElementById("btnFavorit");
  knopf.classList.toggle("an", favorit);
  knopf.setAttribute("aria-pressed", String(favorit));
}

function sternKlick(ereignis) {
  const stern = ereignis.target.closest(".stern");
  if (!stern) return;
  const n = Number(stern.dataset.n);
  feldElement("bewertung").value = n === bewertungAusFeld() ? "" : String(n);
  sterneZeichnen();
  aenderungPruefen();
}

function favoritKlick() {
  const feld = feldElement("favorit");
  feld.value = feld.value === "1" ? "" : "1";
  sterneZeichnen();
  aenderungPruefen();
}

// ---- lending ----

function heuteJmt() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

function datumFuerLeser(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return text;
  return SPRACHE === "en" ? `${m[3]}/${m[2]}/${m[1]}` : `${m[3]}.${m[2]}.${m[1]}`;
}

function verleihStandSetzen() {
  const wer = formularWert("verliehen_an").trim();
  const bis = formularWert("rueckgabe_am").trim();
  const stand = document.getElementById("verleihStand");
  let ueberfaellig = false;
  if (wer === "") stand.textContent = t("verleih_im_regal");
  else if (bis === "") stand.textContent = t("leih_an", { wer });
  else {
    ueberfaellig = bis < heuteJmt();
    stand.textContent = t(ueberfaellig ? "leih_ueberfaellig" : "leih_bis", { wer, datum: datumFuerLeser(bis) });
  }
  stand.classList.toggle("ueberfaellig", ueberfaellig);
  stand.classList.toggle("verliehen", wer !== "");
  document.getElementById("btnVerleihen").hidden = wer !== "";
  document.getElementById("btnZurueckErhalten").hidden = wer === "";
}

function jetztVerleihen() {
  if (formularWert("verliehen_am").trim() === "") datumSetzen("verliehen_am", heuteJmt());
  verleihStandSetzen();
  aenderungPruefen();
  feldElement("verliehen_an").focus();
}

function zurueckErhalten() {
  feldElement("verliehen_an").value = "";
  datumSetzen("verliehen_am", "");
  datumSetzen("rueckgabe_am", "");
  verleihStandSetzen();
  aenderungPruefen();
}

// ---- covers ----

function coverHinweisSetzen(text, art) {
  const hinweis = document.getElementById("coverHinweis");
  hinweis.hidden = !text;
  hinweis.textContent = text || "";
  hinweis.classList.toggle("fehler", art === "fehler");
}

function coverVorschauSetzen() {
  const datei = feldElement("cover_datei").value.trim();
  const url = feldElement("cover_url").value.trim();
  const vorschau = document.getElementById("coverVorschau");
  const symbol = '<svg class="coversymbol" aria-hidden="true"><use href="#i-platte"/></svg>';
  if (datei) {
    const bild = document.createElement("img");
    bild.alt = "";
    bild.addEventListener("error", () => { vorschau.innerHTML = symbol; });
    bild.src = "cover/" + encodeURIComponent(datei);
    vorschau.replaceChildren(bild);
  } else {
    vorschau.innerHTML = symbol;
  }
  document.getElementById("btnCoverWeg").disabled = !datei && !url;
  // A URL alone is never shown: opening a record must not download anything.
  coverHinweisSetzen(!datei && url ? t("m_cover_nur_online") : "", "");
}

function coverNeuMerken(datei, still) {
  if (!coverNeuImDialog.includes(datei)) coverNeuImDialog.push(datei);
  feldElement("cover_datei").value = datei;
  coverVorschauSetzen();
  aenderungPruefen();
  if (!still) melden(t("m_cover_gespeichert", { datei }), "gut");
}

function coverEndung(typ) {
  const art = String(typ || "");
  if (art.includes("png")) return ".png";
  if (art.includes("webp")) return ".webp";
  if (art.includes("gif")) return ".gif";
  return ".jpg";
}

function alsDatenUrl(blob) {
  return new Promise((fertig, fehlschlag) => {
    const leser = new FileReader();
    leser.onload = () => fertig(String(leser.result));
    leser.onerror = () => fehlschlag(leser.error || new Error("FileReader"));
    leser.readAsDataURL(blob);
  });
}

function coverAngaben() {
  return { kuenstler: formularWert("kuenstler").trim(), album: formularWert("album").trim(), id: aktuelleId };
}

// The second way: the page fetches the image itself and hands it over as an upload.
async function coverUeberSeite(url) {
  const antwort = await fetch(url, { mode: "cors", credentials: "omit", cache: "no-store" });
  if (!antwort.ok) throw new Error("HTTP " + antwort.status);
  const blob = await antwort.blob();
  if (blob.size === 0) throw new Error("HTTP " + antwort.status);
  const daten = await alsDatenUrl(blob);
  const typ = antwort.headers.get("content-type") || blob.type;
  const ergebnis = await api("api/cover/hochladen", { daten, dateiname: "cover" + coverEndung(typ), ...coverAngaben() });
  return ergebnis.datei;
}

async function coverLaden(still) {
  const url = feldElement("cover_url").value.trim();
  if (url === "") {
    if (!still) melden(t("m_cover_url_fehlt"), "fehler");
    return;
  }
  const knopf = document.getElementById("btnCoverLaden");
  knopf.disabled = true;
  knopf.textContent = t("cover_laedt");
  coverHinweisSetzen("", "");
  // The form's values when the load began: the dialog may have moved on by the time it ends.
  const angaben = coverAngaben();
  const runde = formularRunde;
  let datei = "";
  let grund = "";
  try {
    datei = (await api("api/cover", { url, ...angaben })).datei || "";
  } catch (fehler) {
    grund = fehler.message;
  }
  if (!datei && formularRundeNochDa(runde, angaben.id)) {
    try {
      datei = (await coverUeberSeite(url)) || "";
      if (datei) grund = "";
    } catch {
      // The program's reason says more than the page's.
    }
  }
  knopf.disabled = false;
  knopf.textContent = t("cover_laden");
  // Closed or moved on to another record meanwhile: the image belongs to no form, its file goes.
  if (!formularRundeNochDa(runde, angaben.id)) {
    if (datei) {
      try { await api("api/cover/entfernen", { datei, id: angaben.id }); } catch { /* nothing more to do */ }
    }
    return;
  }
  if (datei) {
    coverNeuMerken(datei, still);
  } else {
    coverHinweisSetzen(t("m_cover_fehler", { grund }), "fehler");
    if (!still) melden(grund, "fehler");
  }
}

// The form a late answer was started for is still the one shown.
function formularRundeNochDa(runde, id) {
  const dialog = document.getElementById("dlgPlatte");
  return !!dialog && !dialog.hidden && runde === formularRunde && id === aktuelleId;
}

async function coverDateiGewaehlt() {
  const wahl = document.getElementById("coverWahl");
  const datei = wahl.files && wahl.files[0];
  if (!datei) return;
  const angaben = coverAngaben();
  const runde = formularRunde;
  try {
    const daten = await alsDatenUrl(datei);
    const ergebnis = await api("api/cover/hochladen", { daten, dateiname: datei.name, ...angaben });
    if (!formularRundeNochDa(runde, angaben.id)) {
      try { await api("api/cover/entfernen", { datei: ergebnis.datei, id: angaben.id }); } catch { /* nothing more to do */ }
      return;
    }
    coverNeuMerken(ergebnis.datei, false);
  } catch (fehler) {
    melden(fehler.message, "fehler");
  } finally {
    wahl.value = "";
  }
}

async function coverEntfernen() {
  const datei = feldElement("cover_datei").value.trim();
  feldElement("cover_datei").value = "";
  feldElement("cover_url").value = "";
  coverVorschauSetzen();
  aenderungPruefen();
  if (!datei) return;
  try {
    await api("api/cover/entfernen", { datei, id: aktuelleId });
    // The server cleared the stored record's reference too; the page's copy follows.
    const gespeichert = gespeichertePlatte();
    if (gespeichert && gespeichert.cover_datei === datei) gespeichert.cover_datei = "";
  } catch (fehler) {
    melden(fehler.message, "fehler");
  }
}

// ---- binding ----

function formularEingabe(ereignis) {
  const id = ereignis.target.id || "";
  if (id.startsWith("f_")) feldTitelSetzen(ereignis.target);
  if (id === "f_cover_datei" || id === "f_cover_url") coverVorschauSetzen();
  if (ereignis.target.classList && ereignis.target.classList.contains("datumfeld")) {
    // A date picked by the user replaces a kept value for good.
    const name = id.slice(2);
    if (ereignis.target.value !== "") delete altDaten[name];
    altDatumZeigen(name);
  }
  if (id === "f_verliehen_an" || id === "f_verliehen_am" || id === "f_rueckgabe_am") verleihStandSetzen();
  aenderungPruefen();
}

function altDatumKlick(ereignis) {
  const knopf = ereignis.target.closest(".altweg");
  if (!knopf) return;
  const name = knopf.closest(".altdatum").dataset.fuer.slice(2);
  datumSetzen(name, "");
  verleihStandSetzen();
  aenderungPruefen();
  feldElement(name).focus();
}

function plattenDialogBinden() {
  const dialog = document.getElementById("dlgPlatte");
  dialog.addEventListener("input", formularEingabe);
  dialog.addEventListener("change", formularEingabe);
  dialog.addEventListener("click", altDatumKlick);
  const sterne = document.getElementById("sterne");
  sterne.addEventListener("click", sternKlick);
  sterne.addEventListener("mouseover", (e) => {
    const stern = e.target.closest(".stern");
    if (stern) sterneZeichnen(Number(stern.dataset.n));
  });
  sterne.addEventListener("mouseleave", () => sterneZeichnen());
  document.getElementById("btnFavorit").addEventListener("click", favoritKlick);
  document.getElementById("btnVerleihen").addEventListener("click", jetztVerleihen);
  document.getElementById("btnZurueckErhalten").addEventListener("click", zurueckErhalten);
  document.getElementById("btnCoverLaden").addEventListener("click", () => coverLaden(false));
  document.getElementById("btnCoverDatei").addEventListener("click", () => document.getElementById("coverWahl").click());
  document.getElementById("coverWahl").addEventListener("change", coverDateiGewaehlt);
  document.getElementById("btnCoverWeg").addEventListener("click", coverEntfernen);
  document.getElementById("btnSpeichern").addEventListener("click", platteSpeichern);
  document.getElementById("btnLoeschen").addEventListener("click", platteLoeschen);
  dialogWaechter.dlgPlatte = plattenDialogWaechter;
  for (const name of ["zustand_platte", "zustand_cover"]) zustandOptionen(feldElement(name), "");
  trackEditorBinden();
}

plattenDialogBinden();
