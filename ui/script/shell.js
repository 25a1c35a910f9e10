// The frame every screen uses: texts and language, server calls, toasts, dialogs, keyboard,
// heartbeat, theme, loading everything, the first-start language choice and the quick guide.

// ---- page-wide state ----

let platten = [];
let status_ = {};
let SPRACHE = "de";

// The first-start choice belongs to this page's life only; once stored, the server has it.
let sprachwahlSprache = "";
let sprachwahlBestaetigt = false;

// ---- texts and language ----

function t(name, werte) {
  const eigene = TEXTE[SPRACHE] || TEXTE.de;
  let text = Object.hasOwn(eigene, name) ? eigene[name] : Object.hasOwn(TEXTE.de, name) ? TEXTE.de[name] : name;
  text = String(text);
  if (!werte) return text;
  // One pass over the text, so a value that itself looks like "{n}" stays as it is.
  return text.replace(/\{([^{}]+)\}/g, (ganz, schluessel) => (Object.hasOwn(werte, schluessel) ? String(werte[schluessel]) : ganz));
}

const ESCAPE_ZEICHEN = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function escape_(text) {
  const s = String(text ?? "");
  // Most texts have nothing to escape; testing is much quicker than replacing.
  return /[&<>"']/.test(s) ? s.replace(/[&<>"']/g, (zeichen) => ESCAPE_ZEICHEN[zeichen]) : s;
}

// Where an element's text goes, by the data attribute that names it: its text, its markup, its
// placeholder or its tooltip.
const TEXT_ZIELE = [["t", "textContent"], ["th", "innerHTML"], ["tp", "placeholder"], ["tt", "title"]];

function spracheAnwenden(sprache) {
  if (sprache !== undefined) SPRACHE = sprache === "en" ? "en" : "de";
  document.documentElement.lang = SPRACHE;
  // Only texts that differ are written: the page starts with them in place, and each write
  // makes the browser look at the page's styles again before the collection can be drawn.
  // A text with values (a time, a count) keeps them beside its name, as JSON in data-<ziel>-werte,
  // so that a later pass, or another language, writes it whole rather than as its bare form.
  for (const [schluessel, eigenschaft] of TEXT_ZIELE) {
    for (const el of document.querySelectorAll(`[data-${schluessel}]`)) {
      const werte = el.dataset[schluessel + "Werte"];
      const text = t(el.dataset[schluessel], werte ? JSON.parse(werte) : undefined);
      if (el[eigenschaft] !== text) el[eigenschaft] = text;
    }
  }
  // In English the notice already is the English one; its second line would only repeat it.
  for (const el of document.querySelectorAll(".marke-en")) el.hidden = el.textContent.trim() === "";
  for (const knopf of document.querySelectorAll(".sprachknopf")) {
    const aktiv = knopf.dataset.sprache === SPRACHE;
    knopf.classList.toggle("aktiv", aktiv);
    knopf.setAttribute("aria-pressed", String(aktiv));
  }
}

// The Discogs source note and trademark box for screens that build their markup at run time;
// markup written in the page files carries the same attributes and classes.
function quellhinweisHtml() {
  return '<p class="quellhinweis" data-th="d_quelle">' + t("d_quelle") + "</p>";
}

function markenhinweisHtml() {
  const englisch = t("d_marke_en");
  return '<div class="hinweis markenhinweis"><b data-t="d_marke_titel">' + escape_(t("d_marke_titel")) + "</b>" +
    '<p data-t="d_marke">' + escape_(t("d_marke")) + "</p>" +
    '<p class="marke-en" data-t="d_marke_en" lang="en"' + (englisch ? "" : " hidden") + ">" + escape_(englisch) + "</p></div>";
}

// Money is written the German way in both languages.
function preisText(zahl) {
  let wert = Number(zahl);
  if (!Number.isFinite(wert)) wert = 0;
  const cent = Math.round(Math.abs(wert) * 100);
  const ganz = String(Math.floor(cent / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  const rest = String(cent % 100).padStart(2, "0");
  return (wert < 0 && cent > 0 ? "-" : "") + ganz + "," + rest + " €";
}

// ---- server calls ----

function formularText(daten) {
  const eintraege = daten instanceof Map ? [...daten] : Object.entries(daten);
  const kodiert = (wert) => {
    const text = String(wert ?? "");
    return encodeURIComponent(text.toWellFormed ? text.toWellFormed() : text);
  };
  return eintraege.map(([name, wert]) => kodiert(name) + "=" + kodiert(wert)).join("&");
}

// gross: a long reply (the record list) is read as a whole blob. Read as text, the browser decodes
// it piece by piece on the page's thread while it arrives, which takes several times as long.
async function api(pfad, daten, { gross = false } = {}) {
  const optionen = { cache: "no-store" };
  if (daten) {
    optionen.method = "POST";
    optionen.headers = { "Content-Type": "application/x-www-form-urlencoded;charset=UTF-8" };
    optionen.body = formularText(daten);
  }
  // Relative, so every request stays on the page's own origin.
  const antwort = await fetch(String(pfad).replace(/^\/+/, ""), optionen);
  const text = gross ? await (await antwort.blob()).text() : await antwort.text();
  return apiErgebnis(antwort, text);
}

// The JSON object of one of our replies (an empty one when the body is none or not JSON); a
// failed reply throws the server's message with the status.
function apiErgebnis(antwort, text) {
  let ergebnis = {};
  try {
    const gelesen = JSON.parse(text);
    if (gelesen !== null && typeof gelesen === "object") ergebnis = gelesen;
  } catch {
    // Not JSON (an image, an empty body): counts as an empty object.
  }
  if (!antwort.ok) {
    const meldung = typeof ergebnis.fehler === "string" && ergebnis.fehler !== "" ? ergebnis.fehler : "Fehler " + antwort.status;
    const fehler = new Error(meldung);
    fehler.status = antwort.status;
    throw fehler;
  }
  return ergebnis;
}

// ---- toasts ----

const MELDUNG_ZEITEN = { normal: { blass: 2600, weg: 3000 }, fehler: { blass: 5200, weg: 5600 } };

function melden(text, art) {
  const meldung = document.createElement("div");
  meldung.className = "meldung" + (art === "gut" || art === "fehler" ? " " + art : "");
  meldung.textContent = text;
  document.getElementById("meldungen").append(meldung);
  const zeiten = art === "fehler" ? MELDUNG_ZEITEN.fehler : MELDUNG_ZEITEN.normal;
  setTimeout(() => meldung.classList.add("weg"), zeiten.blass);
  setTimeout(() => meldung.remove(), zeiten.weg);
  return meldung;
}

// ---- dialogs ----

// A screen may keep its dialog open when asked to close, by returning false from its guard here
// (the record dialog asks before unsaved changes are thrown away).
const dialogWaechter = {};

function offeneOverlays() {
  return [...document.querySelectorAll(".schleier")].filter((schleier) => !schleier.hidden);
}

// Where the focus was before a dialog opened, so that closing it hands the focus back there.
const fokusVorher = new Map();

// Puts the focus into a dialog's first field a moment after it opened, unless someone has put it
// elsewhere meanwhile: on a slow machine, a late timer must not pull the focus out of the field
// being typed into and send the rest of the text to another one.
function fokusGleich(feld, ms) {
  const vorher = document.activeElement;
  setTimeout(() => {
    const jetzt = document.activeElement;
    if (jetzt === vorher || jetzt === null || jetzt === document.body) feld.focus();
  }, ms);
}

function dialogAuf(id) {
  const schleier = document.getElementById(id);
  if (!schleier) return;
  schleier.hidden = false;
  document.documentElement.classList.add("gesperrt");
  // Keys and Tab belong to the dialog now, not to the page behind it.
  const dialog = schleier.querySelector(".dialog");
  if (dialog && !schleier.contains(document.activeElement)) {
    fokusVorher.set(id, document.activeElement);
    dialog.tabIndex = -1;
    dialog.focus({ preventScroll: true });
  }
  // Once now and once after layout: a dialog scrolled before always opens at its top.
  const nachOben = () => {
    schleier.scrollTop = 0;
    for (const koerper of schleier.querySelectorAll(".dialogkoerper")) koerper.scrollTop = 0;
  };
  nachOben();
  requestAnimationFrame(nachOben);
}

function dialogZu(id) {
  const schleier = document.getElementById(id);
  let zu = true;
  if (schleier && !schleier.hidden) {
    const waechter = dialogWaechter[id];
    if (typeof waechter === "function" && waechter() === false) zu = false;
    else {
      const hatteFokus = schleier.contains(document.activeElement);
      schleier.hidden = true;
      const vorher = fokusVorher.get(id);
      fokusVorher.delete(id);
      if (hatteFokus && vorher && vorher.isConnected && !vorher.closest(".schleier[hidden]")) vorher.focus({ preventScroll: true });
    }
  }
  if (offeneOverlays().length === 0) document.documentElement.classList.remove("gesperrt");
  return zu;
}

function obersterDialogZu() {
  const offen = offeneOverlays();
  const oben = offen[offen.length - 1];
  if (!oben || oben.id === "dlgSprache") return false;
  dialogZu(oben.id);
  return true;
}

// A click counts as one on the backdrop only when it also began there, so that selecting text
// in a dialog and letting go beside it does not close the dialog.
let mausBegann = null;

function dialogKlicksBinden() {
  document.addEventListener("mousedown", (ereignis) => { mausBegann = ereignis.target; }, true);
  document.addEventListener("click", (ereignis) => {
    const knopf = ereignis.target.closest("[data-schliessen]");
    if (knopf) {
      const schleier = knopf.closest(".schleier");
      if (schleier) dialogZu(schleier.id);
      return;
    }
    const ziel = ereignis.target;
    if (ziel.classList && ziel.classList.contains("schleier") && ziel.id !== "dlgSprache" && mausBegann === ziel) dialogZu(ziel.id);
  });
}

// ---- keyboard ----

function eingabeHatFokus() {
  const el = document.activeElement;
  if (!el) return false;
  return el.matches("input, textarea, select") || el.isContentEditable;
}

// F10 and "n" belong to the settings and the record dialog; until those exist they do nothing
// and leave the browser's own meaning of the key alone.
const TASTEN = [
  { taste: "F1", ueberall: true, aktion: () => { hilfeOeffnen(); return true; } },
  { taste: "Escape", ueberall: true, aktion: obersterDialogZu },
  { taste: "F10", ueberall: true, aktion: () => typeof herstellerbereichZeigen === "function" && (herstellerbereichZeigen(), true) },
  { taste: "/", aktion: () => { const suche = document.getElementById("suche"); if (!suche) return false; suche.focus(); return true; } },
  { taste: "n", aktion: neuePlatteAusTaste },
  { taste: "N", aktion: neuePlatteAusTaste },
];

function neuePlatteAusTaste() {
  if (typeof platteOeffnen !== "function") return false;
  platteOeffnen("");
  return true;
}

// While the first-start language choice shows, nothing may open behind it: the guide or the
// settings would sit under its opaque backdrop, unseen, and still take the keys.
function sprachwahlOffen() {
  const dialog = document.getElementById("dlgSprache");
  return Boolean(dialog && !dialog.hidden);
}

function tasteDruecken(ereignis) {
  // A screen that handled the key itself (Enter or Escape inside its own field) has the last word.
  if (ereignis.isComposing || ereignis.defaultPrevented) return;
  const eintrag = TASTEN.find((e) => e.taste === ereignis.key);
  if (!eintrag) return;
  if (sprachwahlOffen()) {
    // The browser's own help stays suppressed, as at any other time.
    if (ereignis.key === "F1") ereignis.preventDefault();
    // F10 alone gets through: the maintainer area puts the choice aside before it opens.
    if (ereignis.key !== "F10") return;
  }
  if (!eintrag.ueberall) {
    // Plain letters are for typing: only outside fields, without modifiers, and never behind an open dialog.
    if (ereignis.ctrlKey || ereignis.altKey || ereignis.metaKey) return;
    if (eingabeHatFokus() || offeneOverlays().length > 0) return;
  }
  if (eintrag.aktion()) ereignis.preventDefault();
}

// ---- heartbeat ----

const HERZSCHLAG_MS = 5000;

function herzschlagStarten() {
  setInterval(() => { fetch("api/lebt", { cache: "no-store" }).catch(() => {}); }, HERZSCHLAG_MS);
  window.addEventListener("pagehide", () => {
    try { navigator.sendBeacon("api/tschuess"); } catch { /* the page is going anyway */ }
  });
}

// ---- theme ----

function themeGespeichert() {
  try {
    return localStorage.getItem("theme") === "hell" ? "hell" : "dunkel";
  } catch {
    return "dunkel";
  }
}

function themeSetzen(theme) {
  document.documentElement.dataset.theme = theme === "hell" ? "hell" : "dunkel";
}

function themeWechseln() {
  const neu = document.documentElement.dataset.theme === "hell" ? "dunkel" : "hell";
  themeSetzen(neu);
  try { localStorage.setItem("theme", neu); } catch { /* storage off: the choice lasts as long as the page */ }
}

// ---- header ----

// Each header button opens a screen whose script defines the function named here; a button
// shows only once its screen exists.
const KOPFKNOEPFE = [
  ["btnNeu", "platteOeffnen", [""]],
  ["btnAbgleich", "abgleichOeffnen", []],
  ["btnScan", "scanOeffnen", []],
  ["btnAuswertung", "auswertungOeffnen", []],
  ["btnEinstellungen", "einstellungenOeffnen", []],
  ["btnDatenbankBackup", "einstellungenOeffnen", ["backup", "zurListe"]],
];

function kopfknoepfeBinden() {
  for (const [id, funktion, argumente] of KOPFKNOEPFE) {
    const knopf = document.getElementById(id);
    if (!knopf || typeof globalThis[funktion] !== "function") continue;
    knopf.hidden = false;
    knopf.addEventListener("click", () => globalThis[funktion](...argumente));
  }
  document.getElementById("btnHilfe").addEventListener("click", hilfeOeffnen);
  document.getElementById("btnTheme").addEventListener("click", themeWechseln);
}

function kopfPfadSetzen(ordner) {
  const pfad = String(ordner ?? "");
  const teile = pfad.split(/[\\/]+/).filter((teil) => teil !== "");
  const letzter = teile.length ? teile[teile.length - 1] : "";
  const zeile = document.getElementById("kopfPfad");
  // The default folder's name would only repeat the brand.
  zeile.textContent = letzter.toLowerCase() === "korvanta" ? "" : letzter;
  zeile.title = pfad;
  document.getElementById("marke").title = pfad;
}

// The server says when it could not read the database; the notice stays until a status says
// otherwise. A status without the member counts as fine.
function datenbankHinweisSetzen(status) {
  const hinweis = document.getElementById("datenbankHinweis");
  if (!hinweis) return;
  const gestoert = Boolean(status) && status.datenbank_ok === false;
  if (gestoert) {
    const meldung = typeof status.datenbank_meldung === "string" ? status.datenbank_meldung.trim() : "";
    document.getElementById("datenbankText").textContent = meldung || t("m_datenbank_fehler");
  }
  hinweis.hidden = !gestoert;
}

function seiteZeigen() {
  document.body.classList.remove("sprachwahl");
}

// ---- loading everything ----

// The record list; the first load takes the reply the page's head asked for before the page was read.
async function plattenHolen() {
  const vorab = typeof plattenVorab === "undefined" ? null : plattenVorab;
  if (vorab) plattenVorab = null;
  const antwort = vorab ? await vorab.catch(() => null) : null;
  if (!antwort) return api("api/platten", null, { gross: true });
  return apiErgebnis(antwort, antwort.text);
}

async function allesLaden() {
  // The list is asked for at once; it is needed as soon as the status has been looked at.
  const plattenAnfrage = plattenHolen();
  plattenAnfrage.catch(() => {}); // a failed status is the failure that counts then
  status_ = await api("api/status");
  spracheAnwenden(status_.sprache || sprachwahlSprache || SPRACHE);
  datenbankHinweisSetzen(status_);
  if (!status_.sprache && !sprachwahlBestaetigt) {
    sprachwahlZeigen();
    return;
  }
  seiteZeigen();
  const plattenDialog = document.getElementById("dlgPlatte");
  if (plattenDialog && !plattenDialog.hidden && typeof trackAnzeigeSetzen === "function") trackAnzeigeSetzen();
  kopfPfadSetzen(status_.datenordner);
  const liste = await plattenAnfrage;
  platten = Array.isArray(liste.platten) ? liste.platten : [];
  ladeanzeigeEntfernen();
  if (typeof filterFuellen === "function") filterFuellen();
  if (typeof anzeigen === "function") anzeigen();
  if (typeof uhrSetzen === "function") uhrSetzen();
}

function ladeanzeigeEntfernen() {
  const anzeige = document.getElementById("ladeanzeige");
  if (anzeige) anzeige.remove();
}

function startFehlerMelden(fehler) {
  ladeanzeigeEntfernen();
  melden(t("m_start_fehler", { fehler: fehler && fehler.message ? fehler.message : String(fehler) }), "fehler");
}

// ---- first-start language choice ----

function sprachVorwahl() {
  const browser = String(navigator.language || "").toLowerCase();
  return browser === "" || browser.startsWith("de") ? "de" : "en";
}

function sprachwahlZeigen() {
  document.body.classList.add("sprachwahl");
  document.getElementById("inhalt").replaceChildren();
  if (!sprachwahlSprache) sprachwahlSprache = sprachVorwahl();
  spracheAnwenden(sprachwahlSprache);
  dialogAuf("dlgSprache");
}

function spracheWaehlen(sprache) {
  sprachwahlSprache = sprache === "en" ? "en" : "de";
  spracheAnwenden(sprachwahlSprache);
}

async function sprachwahlWeiter() {
  const knopf = document.getElementById("btnSpracheWeiter");
  if (knopf.disabled) return;
  sprachwahlBestaetigt = true;
  sprachwahlSprache = SPRACHE;
  knopf.disabled = true;
  try {
    status_ = await api("api/sprache", { sprache: SPRACHE });
  } catch (fehler) {
    // Nobody may get stuck here: the page goes on in the chosen language all the same.
    melden(fehler.message, "fehler");
    status_ = { ...status_, sprache: SPRACHE };
  } finally {
    knopf.disabled = false;
  }
  dialogZu("dlgSprache");
  seiteZeigen();
  try {
    await allesLaden();
  } catch (fehler) {
    startFehlerMelden(fehler);
  }
}

function sprachwahlBinden() {
  for (const knopf of document.querySelectorAll(".sprachknopf")) {
    knopf.addEventListener("click", () => spracheWaehlen(knopf.dataset.sprache));
  }
  document.getElementById("btnSpracheWeiter").addEventListener("click", sprachwahlWeiter);
}

// ---- quick guide ----

function hilfeOeffnen() {
  document.getElementById("hilfeVersion").textContent = status_ && status_.version ? status_.version : "–";
  dialogAuf("dlgHilfe");
}

// ---- binding ----

function shellBinden() {
  kopfknoepfeBinden();
  dialogKlicksBinden();
  sprachwahlBinden();
  document.addEventListener("keydown", tasteDruecken);
}
