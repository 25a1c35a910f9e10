// The collection view: search, filters, sort orders, tiles and table, drawn in batches.
// It works only on the in-memory copy of the collection; only the filter choice talks to the server.

// Pieces of markup per display frame: small enough that a frame stays short, large enough that
// 2,000 records are on screen within a few frames.
const SCHUB = 150;
const SUCHE_VERZOEGERUNG_MS = 120;
const STANDARDFILTER = ["regal", "fach", "genre", "bewertung", "favorit"];

// Kinds: auswahl (the values that occur), liste (comma-separated items), jahrzehnt, kaufjahr,
// sterne, schalter (on/off).
const FILTERBAR = [
  { feld: "regal", art: "auswahl", text: "fi_regal" },
  { feld: "fach", art: "auswahl", text: "fi_fach" },
  { feld: "kuenstler", art: "auswahl", text: "fi_kuenstler" },
  { feld: "genre", art: "liste", text: "fi_genre" },
  { feld: "stil", art: "liste", text: "fi_stil" },
  { feld: "label", art: "auswahl", text: "fi_label" },
  { feld: "jahr", art: "jahrzehnt", text: "fi_jahr" },
  { feld: "land", art: "auswahl", text: "fi_land" },
  { feld: "format", art: "auswahl", text: "fi_format" },
  { feld: "zustand_platte", art: "auswahl", text: "fi_zustand_platte" },
  { feld: "zustand_cover", art: "auswahl", text: "fi_zustand_cover" },
  { feld: "haendler", art: "auswahl", text: "fi_haendler" },
  { feld: "kaufjahr", art: "kaufjahr", text: "fi_kaufjahr" },
  { feld: "bewertung", art: "sterne", text: "fi_bewertung" },
  { feld: "favorit", art: "schalter", text: "fi_favorit" },
  { feld: "cover", art: "schalter", text: "fi_cover" },
  { feld: "verliehen", art: "schalter", text: "fi_verliehen" },
];

// Shelf, slot and position first: someone standing at the shelf looks for them.
const TABELLENSPALTEN = [
  { feld: "regal", text: "sp_regal" },
  { feld: "fach", text: "sp_fach" },
  { feld: "position", text: "sp_position" },
  { feld: "kuenstler", text: "sp_kuenstler" },
  { feld: "album", text: "sp_album" },
  { feld: "jahr", text: "sp_jahr" },
  { feld: "label", text: "sp_label" },
  { feld: "katalognummer", text: "sp_katalognummer" },
  { feld: "genre", text: "sp_genre" },
  { feld: "zustand_platte", text: "sp_zustand" },
  { feld: "verkaufspreis", text: "sp_verkaufspreis" },
  { feld: "bewertung", text: "sp_bewertung" },
];

// The fields of the record form; the search looks into these and nothing else.
const SUCHFELDER = ["kuenstler", "album", "jahr", "label", "katalognummer", "format", "genre", "stil",
  "land", "regal", "fach", "position", "zustand_platte", "zustand_cover", "kaufpreis", "kaufdatum",
  "haendler", "cover_datei", "cover_url", "discogs_id", "discogs_url", "tracklist", "notizen",
  "verkaufspreis", "preis_stand", "angebote", "bewertung", "favorit", "verliehen_an", "verliehen_am",
  "rueckgabe_am"];

let ansicht = "kacheln";
let sortierSpalte = "";
let sortierRichtung = 1;
let filterWerte = {};
let zeichenLauf = 0;
let sucheUhr = 0;
// Nothing is drawn before the first load, or a start would flash the empty-collection message.
let ansichtGeladen = false;

// One collator for every comparison, so "2" sorts before "10" wherever numbers appear in names.
// Making one takes the browser a noticeable moment, so it is made on first use (or while the
// first load waits for the server, see ansichtStart) rather than before the page can ask.
let sortierungDe = null;

function vergleich(a, b) {
  if (!sortierungDe) sortierungDe = new Intl.Collator("de", { numeric: true });
  return sortierungDe.compare(a, b);
}

// ---- values derived from a record ----

function feldText(p, feld) {
  const wert = p[feld];
  return wert == null ? "" : String(wert);
}

function preisZahlLesen(text) {
  const s = String(text ?? "")
    .replace(/[^0-9,.\-]/g, "")
    .replace(/\.(?=\d{3}\b)/g, "")
    .replace(",", ".");
  const zahl = parseFloat(s);
  return Number.isFinite(zahl) ? zahl : 0;
}

// A collection holds few distinct prices, and the counter adds them up on every keystroke.
const preisZahlen = new Map();

function preisZahl(text) {
  const schluessel = String(text ?? "");
  let zahl = preisZahlen.get(schluessel);
  if (zahl === undefined) {
    if (preisZahlen.size > 50000) preisZahlen.clear();
    zahl = preisZahlLesen(schluessel);
    preisZahlen.set(schluessel, zahl);
  }
  return zahl;
}

function ganzeZahl(text) {
  const zahl = parseInt(String(text ?? ""), 10);
  return Number.isFinite(zahl) ? zahl : 0;
}

function bewertungZahl(wert) {
  return Math.min(5, Math.max(0, ganzeZahl(wert)));
}

function sterneText(wert) {
  const n = bewertungZahl(wert);
  return n ? "★".repeat(n) + "☆".repeat(5 - n) : "";
}

function istFavorit(p) {
  return p.favorit === "1";
}

function istVerliehen(p) {
  return feldText(p, "verliehen_an").trim() !== "";
}

function heuteIso() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// Compared as text: a return date written year first sorts like the calendar.
function leihUeberfaellig(p, heute = heuteIso()) {
  const rueckgabe = feldText(p, "rueckgabe_am");
  return istVerliehen(p) && rueckgabe.trim() !== "" && rueckgabe < heute;
}

function datumLesbar(text) {
  const s = String(text ?? "");
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (!m) return s;
  return SPRACHE === "en" ? `${m[3]}/${m[2]}/${m[1]}` : `${m[3]}.${m[2]}.${m[1]}`;
}

function leihText(p, heute = heuteIso()) {
  if (!istVerliehen(p)) return "";
  const wer = feldText(p, "verliehen_an").trim();
  const rueckgabe = feldText(p, "rueckgabe_am");
  if (rueckgabe.trim() === "") return t("leih_an", { wer });
  const datum = datumLesbar(rueckgabe);
  return t(leihUeberfaellig(p, heute) ? "leih_ueberfaellig" : "leih_bis", { wer, datum });
}

function standKurz(text) {
  const s = String(text ?? "");
  const m = /^(\d{1,2})([./])(\d{1,2})\2(\d{4})$/.exec(s);
  if (!m) return s;
  return `${m[1].padStart(2, "0")}${m[2]}${m[3].padStart(2, "0")}${m[2]}${m[4].slice(2)}`;
}

function standortKurz(p) {
  const regal = feldText(p, "regal").trim();
  const fach = feldText(p, "fach").trim();
  const teile = [];
  if (regal) teile.push(regal);
  if (fach) teile.push(t("fach_kurz") + fach);
  return teile.join(" · ");
}

// Shelf, slot and position, each named, the empty ones left out.
function standortTeile(p) {
  const regal = feldText(p, "regal").trim();
  const fach = feldText(p, "fach").trim();
  const position = feldText(p, "position").trim();
  const teile = [];
  if (regal) teile.push(regal);
  if (fach) teile.push(`${t("f_fach")} ${fach}`);
  if (position) teile.push(`${t("pos_kurz")} ${position}`);
  return teile;
}

function standortLang(p, teile = standortTeile(p)) {
  return teile.join(" · ");
}

// Dates written year first (as imports bring them) are shortened like the ones the page writes.
// A collection holds few distinct price dates; each is worked out once per language. One table
// per language, so a lookup needs no joined key (joining and hashing it cost more than the rest).
const standAnzeigen = new Map();

function standAnzeige(text) {
  let tafel = standAnzeigen.get(SPRACHE);
  if (!tafel) standAnzeigen.set(SPRACHE, tafel = new Map());
  const stand = String(text ?? "");
  let anzeige = tafel.get(stand);
  if (anzeige === undefined) {
    if (tafel.size > 50000) tafel.clear();
    anzeige = standKurz(datumLesbar(stand));
    tafel.set(stand, anzeige);
  }
  return anzeige;
}

// Prices repeat throughout a collection; each distinct text is read once.
const preisAnzeigen = new Map();

function preisAnzeige(text) {
  const s = String(text ?? "").trim();
  let anzeige = preisAnzeigen.get(s);
  if (anzeige === undefined) {
    if (preisAnzeigen.size > 50000) preisAnzeigen.clear();
    anzeige = preisAnzeigeLesen(s);
    preisAnzeigen.set(s, anzeige);
  }
  return anzeige;
}

// Our money format: German digits, thousands dots only in whole groups, a decimal comma with one
// or two places, the euro sign optional. Such a price is written the page's way; anything else
// ("1,234.50", "28.80", "USD 12") is shown as stored rather than read into a wrong amount.
const GELDFORMAT = /^-?(?:\d{1,3}(?:\.\d{3})+|\d+)(?:,\d{1,2})?(?:\s?€)?$/;

function preisAnzeigeLesen(s) {
  return GELDFORMAT.test(s) ? preisText(preisZahl(s)) : s;
}

// ---- filters ----

function filterEintrag(feld) {
  return FILTERBAR.find((e) => e.feld === feld);
}

// The bar as the settings name it; a choice with no usable name falls back to the defaults,
// since an empty bar is never what the filter choice means.
function filterInLeiste() {
  const gesehen = new Set();
  for (const name of String(status_?.filterfelder ?? "").split(",")) {
    const feld = name.trim();
    if (feld && filterEintrag(feld)) gesehen.add(feld);
  }
  const felder = gesehen.size ? [...gesehen] : STANDARDFILTER;
  return felder.map(filterEintrag);
}

function aktiveFilter() {
  return filterInLeiste().filter((e) => filterWerte[e.feld]);
}

function filterPasst(eintrag, wert, p) {
  switch (eintrag.art) {
    case "schalter":
      if (eintrag.feld === "favorit") return istFavorit(p);
      if (eintrag.feld === "verliehen") return istVerliehen(p);
      return feldText(p, "cover_datei").trim() !== "";
    case "sterne":
      return bewertungZahl(p.bewertung) >= Number(wert);
    case "jahrzehnt": {
      const jahr = ganzeZahl(p.jahr);
      const jahrzehnt = Number(wert);
      return jahr >= jahrzehnt && jahr < jahrzehnt + 10;
    }
    case "kaufjahr":
      return feldText(p, "kaufdatum").includes(wert);
    case "liste":
      return feldText(p, eintrag.feld).split(",").some((teil) => teil.trim() === wert);
    default:
      return feldText(p, eintrag.feld).trim() === wert;
  }
}

// The lower-cased text of the searched fields is kept per record and made again only when one
// of its fields no longer is the very string it was made from, so typing searches cached text.
const SUCH_TRENNER = "\u0001";
const suchtexte = new WeakMap();

// Spelled out field by field: every record has the same shape, so each comparison reads its
// field directly, and checking all records stays far below the time of a keystroke.
function suchfelderGleich(p, r) {
  return (
    p.kuenstler === r[0] && p.album === r[1] && p.jahr === r[2] && p.label === r[3]
    && p.katalognummer === r[4] && p.format === r[5] && p.genre === r[6] && p.stil === r[7]
    && p.land === r[8] && p.regal === r[9] && p.fach === r[10] && p.position === r[11]
    && p.zustand_platte === r[12] && p.zustand_cover === r[13] && p.kaufpreis === r[14] && p.kaufdatum === r[15]
    && p.haendler === r[16] && p.cover_datei === r[17] && p.cover_url === r[18] && p.discogs_id === r[19]
    && p.discogs_url === r[20] && p.tracklist === r[21] && p.notizen === r[22] && p.verkaufspreis === r[23]
    && p.preis_stand === r[24] && p.angebote === r[25] && p.bewertung === r[26] && p.favorit === r[27]
    && p.verliehen_an === r[28] && p.verliehen_am === r[29] && p.rueckgabe_am === r[30]);
}

function suchtextVon(p, vertrauen = false) {
  const gemerkt = suchtexte.get(p);
  if (gemerkt && (vertrauen || suchfelderGleich(p, gemerkt.roh))) return gemerkt.klein;
  const roh = SUCHFELDER.map((feld) => p[feld]);
  const klein = roh.map((wert) => (wert == null ? "" : String(wert).toLowerCase())).join(SUCH_TRENNER);
  suchtexte.set(p, { roh, klein });
  return klein;
}

// Runs a step when the browser has nothing else to do (at the latest after a second).
function leerlauf(schritt) {
  if (typeof requestIdleCallback === "function") requestIdleCallback(schritt, { timeout: 1000 });
  else setTimeout(() => schritt({ timeRemaining: () => 8 }), 0);
}

// Made ahead in the browser's idle time after each drawing of a load, so that the first keystroke
// finds the texts ready rather than lower-casing every field of every record; a keystroke before
// they are ready makes them itself (gefiltert).
let suchtexteFuer = null;

function suchtexteVorbereiten() {
  const liste = platten || [];
  if (suchtexteFuer === liste) return;
  suchtexteFuer = liste;
  const warten = leerlauf;
  const stand = anzeigeStand;
  let i = 0;
  const schritt = (frist) => {
    if (suchtexteFuer !== liste) return; // a newer load has its own preparation
    do {
      const ende = Math.min(liste.length, i + 200);
      for (; i < ende; i++) suchtextVon(liste[i]);
    } while (i < liste.length && frist.timeRemaining() > 2);
    if (i < liste.length) warten(schritt);
    else if (stand === anzeigeStand) suchtexteGeprueft = true;
  };
  warten(schritt);
}

// Every change to the records is followed by anzeigen() (a load, a scan), after which each
// prepared text is checked against its record once: by the preparation above or by the first
// search. Typing, filters and orders change no record, so later searches only look texts up.
let suchtexteGeprueft = false;
let anzeigeStand = 0;

// One joined text per record; the separator cannot be typed, so no match spans two fields.
function passtZurSuche(p, suche) {
  if (suche.includes(SUCH_TRENNER)) {
    return SUCHFELDER.some((feld) => feldText(p, feld).toLowerCase().includes(suche));
  }
  return suchtextVon(p, suchtexteGeprueft).includes(suche);
}

// ---- sorting ----

// How the list is ordered: the fields the order reads, and its key parts, each a number or a
// text with its direction. Texts are turned into ranks before sorting, so the collator compares
// only the distinct values once instead of every pair of records the sort looks at.
function sortierRegel() {
  const klein = (feld) => (p) => feldText(p, feld).toLowerCase();
  const roh = (feld) => (p) => feldText(p, feld);
  if (sortierSpalte) {
    const feld = sortierSpalte;
    const richtung = sortierRichtung;
    if (feld === "verkaufspreis") return { felder: [feld], teile: [{ zahl: (p) => preisZahl(p.verkaufspreis), richtung }] };
    return { felder: [feld], teile: [{ text: roh(feld), richtung }] };
  }
  switch (document.getElementById("sortierung").value) {
    case "album":
      return { felder: ["album"], teile: [{ text: klein("album"), richtung: 1 }] };
    case "jahr_neu":
      return { felder: ["jahr"], teile: [{ zahl: (p) => ganzeZahl(p.jahr), richtung: -1 }] };
    case "jahr_alt":
      return { felder: ["jahr"], teile: [{ zahl: (p) => ganzeZahl(p.jahr) || 9999, richtung: 1 }] };
    case "regal":
      return {
        felder: ["regal", "fach", "position"],
        teile: [{ text: klein("regal"), richtung: 1 }, { text: roh("fach"), richtung: 1 }, { text: roh("position"), richtung: 1 }],
      };
    case "bewertung":
      return {
        felder: ["bewertung", "favorit", "kuenstler"],
        teile: [{ zahl: (p) => bewertungZahl(p.bewertung), richtung: -1 }, { zahl: (p) => (istFavorit(p) ? 1 : 0), richtung: -1 },
          { text: klein("kuenstler"), richtung: 1 }],
      };
    case "preis_hoch":
      return { felder: ["verkaufspreis"], teile: [{ zahl: (p) => preisZahl(p.verkaufspreis), richtung: -1 }] };
    case "neu":
      return { felder: ["id"], teile: [{ zahl: (p) => ganzeZahl(p.id), richtung: -1 }] };
    default:
      return { felder: ["kuenstler", "album"], teile: [{ text: klein("kuenstler"), richtung: 1 }, { text: klein("album"), richtung: 1 }] };
  }
}

// The rank of each record's text in collation order; texts the collator calls equal share a rank.
function textRaenge(alle, text) {
  const texte = alle.map(text);
  const verschieden = [...new Set(texte)].sort(vergleich);
  const rang = new Map();
  let r = 0;
  for (let i = 0; i < verschieden.length; i++) {
    if (i > 0 && vergleich(verschieden[i - 1], verschieden[i]) !== 0) r++;
    rang.set(verschieden[i], r);
  }
  return Float64Array.from(texte, (t) => rang.get(t));
}

// The whole collection in display order. Filtering a sorted list keeps that order, so the sort
// runs once per order and collection rather than on every keystroke. The fields the order reads
// are remembered per record and decide whether the last sort still holds, so a record changed
// in place is never left at its old position.
let sortierGedaechtnis = { art: "", platten: [], roh: [], liste: [] };

function sortierungGilt(alt, art, alle, felder) {
  if (alt.art !== art || alt.platten.length !== alle.length) return false;
  for (let i = 0; i < alle.length; i++) if (alle[i] !== alt.platten[i]) return false;
  for (let f = 0; f < felder.length; f++) {
    const feld = felder[f];
    const werte = alt.roh[f];
    for (let i = 0; i < alle.length; i++) if (alle[i][feld] !== werte[i]) return false;
  }
  return true;
}

function sortierteSammlung() {
  const alle = platten || [];
  const art = sortierSpalte ? `spalte ${sortierSpalte} ${sortierRichtung}` : document.getElementById("sortierung").value;
  const { felder, teile } = sortierRegel();
  if (sortierungGilt(sortierGedaechtnis, art, alle, felder)) return sortierGedaechtnis.liste;
  // The first part is ranked; a later text part decides only between records the parts before
  // call equal (an artist's albums), so the collator compares those few pairs directly rather
  // than sorting every distinct text of the collection.
  const schluessel = teile.map((teil, k) => {
    if (!teil.text) return Float64Array.from(alle, teil.zahl);
    return k === 0 ? textRaenge(alle, teil.text) : alle.map(teil.text);
  });
  const richtungen = teile.map((teil) => teil.richtung);
  const stellen = Array.from({ length: alle.length }, (_, i) => i);
  // Ties keep the server's order.
  stellen.sort((a, b) => {
    for (let k = 0; k < schluessel.length; k++) {
      const werte = schluessel[k];
      const x = werte[a];
      const y = werte[b];
      const d = typeof x === "string" ? (x === y ? 0 : vergleich(x, y)) : x - y;
      if (d !== 0) return d * richtungen[k];
    }
    return a - b;
  });
  sortierGedaechtnis = {
    art, platten: alle.slice(), roh: felder.map((feld) => alle.map((p) => p[feld])), liste: stellen.map((i) => alle[i]),
  };
  return sortierGedaechtnis.liste;
}

// ---- the shown list ----

function gefiltert() {
  const feld = document.getElementById("suche");
  const suche = (feld ? feld.value : "").trim().toLowerCase();
  const aktive = aktiveFilter();
  if (suche && !suchtexteGeprueft) {
    for (const p of platten || []) suchtextVon(p);
    suchtexteGeprueft = true;
  }
  return sortierteSammlung().filter((p) => {
    for (const e of aktive) if (!filterPasst(e, filterWerte[e.feld], p)) return false;
    return !suche || passtZurSuche(p, suche);
  });
}

function gruppiert() {
  return !sortierSpalte && document.getElementById("sortierung").value === "regal";
}

// Shows the list anew after the records may have changed (a load, a scan).
function anzeigen() {
  suchtexteGeprueft = false;
  anzeigeStand++;
  ansichtZeigen();
}

// Shows the list anew for another search, filter, order or mode: the records are as they were.
function ansichtZeigen() {
  if (!ansichtGeladen) return;
  const liste = gefiltert();
  zaehlerSetzen(liste);
  inhaltZeichnen(liste);
}

// Counts of records in the singular where there is one.
function plattenText(n) {
  return t(n === 1 ? "platten_eins" : "platten_zahl", { n });
}

function plattenVonText(n, gesamt) {
  return t(gesamt === 1 ? "platten_von_eins" : "platten_von", { n, gesamt });
}

function zaehlerSetzen(liste) {
  const zaehler = document.getElementById("zaehler");
  const gesamt = (platten || []).length;
  let text = liste.length === gesamt ? plattenText(liste.length) : plattenVonText(liste.length, gesamt);
  let summe = 0;
  for (const p of liste) summe += preisZahl(p.verkaufspreis);
  if (summe > 0) {
    text += " · " + preisText(summe);
    zaehler.title = t("wert_titel");
  } else {
    zaehler.removeAttribute("title");
  }
  zaehler.textContent = text;
}

// ---- drawing ----

function symbolHtml(name, klasse) {
  return `<svg class="${klasse}" aria-hidden="true"><use href="#${name}"></use></svg>`;
}

function coverAdresse(p) {
  return "cover/" + encodeURIComponent(feldText(p, "cover_datei"));
}

// The location line of a tile in pieces that each stay whole: a long shelf name is cut first,
// and what follows it moves to a second line rather than out of sight. Short pieces, which always
// fit a tile's width, are plain text bound by no-break spaces; with a long one, each piece is an
// element of its own that is cut when it is wider than the tile. Most tiles thus carry three
// elements fewer, which counts when a large collection is drawn.
const ORT_STUECK_KURZ = 14;

function ortZeileHtml(ortTeile) {
  const teile = ortTeile.map((teil, i) => (i ? "· " : "📍 ") + teil);
  if (teile.every((teil) => teil.length <= ORT_STUECK_KURZ)) {
    return teile.map((teil) => escape_(teil.replace(/\s+/g, "\u00a0"))).join(" ");
  }
  return teile.map((teil) => `<span>${escape_(teil)}</span>`).join(" ");
}

// The lending line in two pieces, the lender and the date, split after the lender's name: a long
// name is cut, the date wraps to a second line and stays visible.
function leihZeileHtml(p, heute) {
  const wer = feldText(p, "verliehen_an").trim();
  const rueckgabe = feldText(p, "rueckgabe_am");
  const name = rueckgabe.trim() === "" ? "leih_an" : leihUeberfaellig(p, heute) ? "leih_ueberfaellig" : "leih_bis";
  const vorlage = t(name);
  const nachWer = vorlage.indexOf("{wer}") + "{wer}".length;
  const schnitt = vorlage.indexOf(" ", nachWer);
  const werte = { wer, datum: datumLesbar(rueckgabe) };
  const fuellen = (teil) => escape_(teil.replace(/\{(wer|datum)\}/g, (_, k) => werte[k]));
  if (nachWer < "{wer}".length || schnitt < 0) return `<span class="leihwer">↗ ${fuellen(vorlage)}</span>`;
  return `<span class="leihwer">↗ ${fuellen(vorlage.slice(0, schnitt))}</span> `
    + `<span class="leihdatum">${fuellen(vorlage.slice(schnitt + 1))}</span>`;
}

// The fixed texts of a tile, escaped once per drawing rather than once per tile.
function kachelTexte() {
  const texte = {};
  for (const name of ["kein_cover", "fach_kurz", "ohne_standort", "favorit", "ohne_titel", "f_verkaufspreis", "f_preis_stand"]) {
    texte[name] = escape_(t(name));
  }
  texte.sterneVon = [0, 1, 2, 3, 4, 5].map((n) => escape_(t("sterne_von", { n })));
  return texte;
}

function kachelHtml(p, heute, texte) {
  const id = escape_(p.id);
  const hatCover = feldText(p, "cover_datei").trim() !== "";
  const regal = feldText(p, "regal").trim();
  const fach = feldText(p, "fach").trim();
  const ortTeile = standortTeile(p);
  const ortLang = escape_(standortLang(p, ortTeile));
  const ohneOrt = !regal && !fach;
  const verliehen = istVerliehen(p);
  const ueberfaellig = verliehen && leihUeberfaellig(p, heute);
  const leih = verliehen ? escape_(leihText(p, heute)) : "";

  let bild = hatCover
    ? `<img src="${escape_(coverAdresse(p))}" loading="lazy" decoding="async" alt="">`
    : `<div class="ohnebild">${texte.kein_cover}</div>`;

  let band = "";
  if (regal) band += `<span class="etikett">${escape_(regal)}</span>`;
  if (fach) band += `<span class="etikett fach">${texte.fach_kurz}${escape_(fach)}</span>`;
  if (ohneOrt) band += `<span class="etikett ohneort">${texte.ohne_standort}</span>`;
  if (verliehen) band += `<span class="etikett leihpfeil${ueberfaellig ? " ueberfaellig" : ""}" title="${leih}">↗</span>`;
  if (istFavorit(p)) band += `<span class="etikett herz" title="${texte.favorit}">♥</span>`;
  bild += `<div class="band" title="${ohneOrt ? texte.ohne_standort : ortLang}">${band}</div>`;

  const album = feldText(p, "album").trim();
  const kuenstler = feldText(p, "kuenstler").trim();
  // Album (two lines) and artist (one) may be cut in a narrow tile; longer ones carry a tooltip.
  const albumTitel = album.length > 24 ? ` title="${escape_(album)}"` : "";
  const kuenstlerTitel = kuenstler.length > 18 ? ` title="${escape_(kuenstler)}"` : "";
  let text = `<div class="kacheltitel${album ? "" : " gedimmt"}"${albumTitel}>${album ? escape_(album) : texte.ohne_titel}</div>`;
  text += `<div class="kachelkuenstler"${kuenstlerTitel}>${escape_(kuenstler || "—")}</div>`;
  text += ohneOrt
    ? `<div class="kachelort gedimmt">${texte.ohne_standort}</div>`
    : `<div class="kachelort" title="${ortLang}">${ortZeileHtml(ortTeile)}</div>`;
  if (verliehen) text += `<div class="leihzeile${ueberfaellig ? " ueberfaellig" : ""}" title="${leih}">${leihZeileHtml(p, heute)}</div>`;
  const sterne = bewertungZahl(p.bewertung);
  if (sterne) text += `<div class="sterne" title="${texte.sterneVon[sterne]}">${sterneText(sterne)}</div>`;

  const jahr = feldText(p, "jahr").trim();
  const preis = feldText(p, "verkaufspreis").trim();
  // The year is the line's own text; the price label keeps to the right of it.
  let fuss = escape_(jahr);
  if (preis) {
    const stand = feldText(p, "preis_stand").trim();
    const titel = texte.f_verkaufspreis + (stand ? ` · ${texte.f_preis_stand} ${escape_(stand)}` : "");
    fuss += `<span class="preis" title="${titel}">${escape_(preisAnzeige(preis))}`
      + (stand ? ` <small>${escape_(standAnzeige(stand))}</small>` : "") + `</span>`;
  }
  text += `<div class="kachelfuss">${fuss}</div>`;

  return `<article class="kachel" data-id="${id}" tabindex="0"><div class="kachelbild">${bild}</div>`
    + `<div class="kacheltext">${text}</div></article>`;
}

function zelle(inhalt, klasse, titel) {
  return `<td${klasse ? ` class="${klasse}"` : ""}${titel ? ` title="${escape_(titel)}"` : ""}>${inhalt}</td>`;
}

// The value as tooltip when the cell may be too narrow for it.
function schnittTitel(p, feld, mass) {
  const spalte = mass.nachFeld[feld];
  if (!spalte || SPALTENMASS[feld].umbruch) return "";
  if (zellBreiteGemerkt(p, feld, mass.schriften) <= spalte.schwelle - KERNING_ZUGABE) return "";
  if (feld === "verkaufspreis") return [zellText(p, feld), preisstandText(p)].filter(Boolean).join(" ");
  return zellText(p, feld);
}

function zeileHtml(p, heute, mass) {
  const verliehen = istVerliehen(p);
  const ueberfaellig = verliehen && leihUeberfaellig(p, heute);
  const hatCover = feldText(p, "cover_datei").trim() !== "";
  const bild = hatCover
    ? `<img src="${escape_(coverAdresse(p))}" loading="lazy" decoding="async" alt="">`
    : `<span class="leerbild"></span>`;
  const fach = feldText(p, "fach").trim();
  const preis = feldText(p, "verkaufspreis").trim();
  const stand = preisstandText(p);
  const sterne = sterneText(p.bewertung);
  const titel = (feld) => schnittTitel(p, feld, mass);

  let zeile = zelle(bild, "bild");
  zeile += zelle(escape_(feldText(p, "regal"))
    + (verliehen ? `<span class="leihpfeil${ueberfaellig ? " ueberfaellig" : ""}"> ↗</span>` : ""), "ort", titel("regal"));
  zeile += zelle(fach ? `<span class="fachmarke">${escape_(fach)}</span>` : "", "ort", titel("fach"));
  zeile += zelle(escape_(feldText(p, "position")), "ort", titel("position"));
  zeile += zelle(escape_(feldText(p, "kuenstler")), "", titel("kuenstler"));
  zeile += zelle(escape_(feldText(p, "album")), "umbruch");
  zeile += zelle(escape_(feldText(p, "jahr")), "", titel("jahr"));
  zeile += zelle(escape_(feldText(p, "label")), "umbruch");
  zeile += zelle(escape_(feldText(p, "katalognummer")), "gedimmt", titel("katalognummer"));
  zeile += zelle(escape_(feldText(p, "genre")), "", titel("genre"));
  zeile += zelle(escape_(feldText(p, "zustand_platte")), "gedimmt", titel("zustand_platte"));
  zeile += zelle(preis ? escape_(preisAnzeige(preis)) + (stand ? ` <small>${escape_(stand)}</small>` : "") : "",
    "zahl", titel("verkaufspreis"));
  zeile += zelle((sterne ? `<span class="sterne">${sterne}</span>` : "")
    + (istFavorit(p) ? ` <span class="herz" title="${escape_(t("favorit"))}">♥</span>` : ""), "wertung");
  const leih = verliehen ? ` title="${escape_(leihText(p, heute))}"` : "";
  return `<tr data-id="${escape_(p.id)}"${leih}${verliehen ? ` class="verliehen"` : ""}>${zeile}</tr>`;
}

function gruppenText(p) {
  const regal = feldText(p, "regal");
  return regal ? "📍 " + regal : t("ohne_regal");
}

// Runs of records on the same shelf, in the order of the list.
function gruppenVon(liste) {
  const gruppen = [];
  for (let i = 0; i < liste.length; i++) {
    const regal = feldText(liste[i], "regal");
    const letzte = gruppen[gruppen.length - 1];
    if (letzte && letzte.regal === regal) letzte.ende = i + 1;
    else gruppen.push({ regal, anfang: i, ende: i + 1, titel: gruppenText(liste[i]) });
  }
  return gruppen;
}

function leerHtml() {
  let html = `<div class="leerzustand">${symbolHtml("i-platte", "leersymbol")}`
    + `<h2>${escape_(t("leer_titel"))}</h2><p>${escape_(t("leer_text"))}</p>`
    + `<button type="button" class="btn primaer" id="leerKnopf">${escape_(t("leer_knopf"))}</button>`;
  if (!status_ || !status_.token_gesetzt) {
    html += `<p class="leertoken">${escape_(t("leer_token"))}<br>`
      + `<a href="#" id="leerToken">${escape_(t("leer_token_link"))} →</a></p>`;
  }
  return html + `</div>`;
}

function nichtsHtml() {
  return `<div class="leerzustand nichts">${symbolHtml("i-lupe", "leersymbol")}`
    + `<h2>${escape_(t("nichts_titel"))}</h2><p>${escape_(t("nichts_text"))}</p></div>`;
}

function tabellenkopfHtml() {
  let kopf = `<th class="bild"></th>`;
  for (const spalte of TABELLENSPALTEN) {
    const pfeil = sortierSpalte === spalte.feld ? (sortierRichtung > 0 ? " ▲" : " ▼") : "";
    const klasse = sortierSpalte === spalte.feld ? ` class="sortiert"` : "";
    kopf += `<th data-spalte="${spalte.feld}"${klasse}>${escape_(t(spalte.text))}${pfeil}</th>`;
  }
  return `<thead><tr>${kopf}</tr></thead>`;
}

// Signals each drawn batch, so that whoever wants to time the drawing can listen for it. The
// search texts are made once the list is on screen: the drawing comes first.
function gezeichnetMelden(lauf, schub, fertig) {
  if (fertig) {
    suchtexteVorbereiten();
    filterlistenNachZeichnen();
  }
  document.dispatchEvent(new CustomEvent("gezeichnet", { detail: { lauf, schub, fertig } }));
}

// Tiles go into grids of whole rows, so that a batch lays out only the grid it lands in rather
// than every tile drawn before it; the grids of one group follow each other without a seam.
const KACHELN_JE_GITTER = 600;
const KACHELTEXT_HOEHE = 150; // about the text part of a tile, below its square cover
let kachelnJeGitter = KACHELN_JE_GITTER;
// Columns and the height of one row of tiles with its gap, for the grids not laid out yet.
let gitterMass = { spalten: 1, zeile: 0 };
// How many tiles each grid holds once drawn, so its reserved height fits what it will hold.
const gitterAnzahl = new WeakMap();

function gitterSpalten(gitter) {
  return Math.max(1, getComputedStyle(gitter).gridTemplateColumns.split(" ").length);
}

function kachelnJeGitterBei(spalten) {
  return spalten * Math.ceil(KACHELN_JE_GITTER / spalten);
}

// wartet: laid out ahead of its tiles, until the drawing reaches it.
function gitterNeu(anzahl, wartet = false) {
  const gitter = document.createElement("div");
  gitter.className = wartet ? "kacheln wartet" : "kacheln";
  gitterHoeheSetzen(gitter, anzahl);
  return gitter;
}

// A grid the browser skips while off screen stands in with the height of the rows it will hold
// (until it has been laid out once; then the browser remembers its real height).
function gitterHoeheSetzen(gitter, anzahl) {
  gitterAnzahl.set(gitter, anzahl);
  const zeilen = Math.max(1, Math.ceil(anzahl / gitterMass.spalten));
  gitter.style.containIntrinsicHeight = `auto ${Math.round(zeilen * gitterMass.zeile)}px`;
}

function gitterMessen(gitter, kachelHoehe = 0) {
  const spalten = gitterSpalten(gitter);
  kachelnJeGitter = kachelnJeGitterBei(spalten);
  const stil = getComputedStyle(gitter);
  const luecke = parseFloat(stil.columnGap) || 0;
  const breite = (gitter.clientWidth - parseFloat(stil.paddingLeft) - parseFloat(stil.paddingRight)
    - (spalten - 1) * luecke) / spalten;
  gitterMass = { spalten, zeile: (kachelHoehe || breite + KACHELTEXT_HOEHE) + (parseFloat(stil.rowGap) || 0) };
}

// Once the first tiles are laid out, their real height replaces the estimate for every grid
// that has not been laid out yet.
function gitterNachmessen(inhalt) {
  const erstes = inhalt.querySelector(".kacheln");
  const kacheln = erstes ? [...erstes.children].slice(0, gitterMass.spalten) : [];
  if (!kacheln.length) return;
  const hoehe = Math.max(...kacheln.map((k) => k.offsetHeight));
  if (!hoehe) return;
  gitterMessen(erstes, hoehe);
  for (const gitter of inhalt.querySelectorAll(".kacheln")) gitterHoeheSetzen(gitter, gitterAnzahl.get(gitter) ?? 0);
}

// Another column count after a resize: the grids of each group are cut again into whole rows.
// The content area also grows with every batch; only a change of its width matters here.
let inhaltBreite = 0;

function kachelgitterAngleichen() {
  const breite = document.getElementById("inhalt").clientWidth;
  if (breite === inhaltBreite) return;
  inhaltBreite = breite;
  if (ansicht === "tabelle") {
    gitterMass = { spalten: 1, zeile: 0 }; // the next tiles measure their grid anew
    tabelleAngleichen();
    return;
  }
  rahmenBreite = 0; // the next table measures its frame anew
  const erstes = document.querySelector("#inhalt .kacheln");
  if (!erstes) return;
  const vorher = kachelnJeGitter;
  gitterMessen(erstes);
  const groesse = kachelnJeGitter;
  for (const gruppe of document.querySelectorAll("#inhalt .gruppe")) {
    const gitter = [...gruppe.querySelectorAll(".kacheln")];
    const geplant = gitter.reduce((summe, g) => summe + (gitterAnzahl.get(g) ?? g.childElementCount), 0);
    if (groesse !== vorher && gitter.length > 1) {
      const kacheln = gitter.flatMap((g) => [...g.children]);
      for (const g of gitter.slice(1)) g.remove();
      gitter[0].replaceChildren(...kacheln.slice(0, groesse));
      for (let i = groesse; i < kacheln.length; i += groesse) {
        const neu = gitterNeu(0);
        neu.append(...kacheln.slice(i, i + groesse));
        gruppe.append(neu);
      }
      // The tiles still to be drawn get waiting grids of the new size.
      for (let zahl = Math.max(1, Math.ceil(kacheln.length / groesse)); zahl * groesse < geplant; zahl++) {
        gruppe.append(gitterNeu(0, true));
      }
    }
    // Each grid but the last of a group is full; the last holds the rest of what is planned.
    const jetzt = [...gruppe.querySelectorAll(".kacheln")];
    jetzt.forEach((g, i) => gitterHoeheSetzen(g, i < jetzt.length - 1 ? groesse : geplant - groesse * (jetzt.length - 1)));
  }
}

function kachelnVorbereiten(inhalt, liste, gruppen, heute) {
  const abschnitte = gruppen || [{ anfang: 0, ende: liste.length }];
  const texte = kachelTexte();
  inhalt.innerHTML = abschnitte.map((g) => {
    const kopf = g.titel === undefined ? ""
      : `<h3 class="gruppenkopf">${escape_(g.titel)} <span>${escape_(plattenText(g.ende - g.anfang))}</span></h3>`;
    return `<section class="gruppe">${kopf}<div class="kacheln"></div></section>`;
  }).join("");
  const sektionen = [...inhalt.querySelectorAll(".gruppe")];
  // Measuring makes the browser lay out the page at once; the measure holds until the width
  // changes, which the resize observer sees (kachelgitterAngleichen).
  if (!gitterMass.zeile) gitterMessen(sektionen[0].lastElementChild);
  // Every grid is there before the first tile, each with the height of what it will hold: the
  // page has its whole length at once, its scroll bar stays put while the batches fill it, and
  // the browser need not lay out the page anew after each of them.
  sektionen.forEach((sektion, i) => {
    const anzahl = abschnitte[i].ende - abschnitte[i].anfang;
    const erstes = sektion.lastElementChild;
    gitterHoeheSetzen(erstes, Math.min(kachelnJeGitter, anzahl));
    if (i > 0) erstes.classList.add("wartet");
    for (let rest = anzahl - kachelnJeGitter; rest > 0; rest -= kachelnJeGitter) {
      sektion.append(gitterNeu(Math.min(kachelnJeGitter, rest), true));
    }
  });
  let g = 0;
  let gitter = sektionen[0].querySelector(".kacheln");
  let nachgemessen = false;
  return (von, bis) => {
    if (von > 0 && !nachgemessen) {
      nachgemessen = true;
      gitterNachmessen(inhalt);
    }
    let i = von;
    while (i < bis) {
      while (abschnitte[g].ende <= i) {
        g++;
        gitter = sektionen[g].querySelector(".kacheln");
      }
      // A resize to another column count cuts the group into new grids (kachelgitterAngleichen);
      // the drawing goes on in the first of them that has room.
      if (!gitter.isConnected) gitter = sektionen[g].querySelector(".kacheln");
      while (gitter.childElementCount >= kachelnJeGitter) {
        let naechstes = gitter.nextElementSibling;
        if (!naechstes) {
          naechstes = gitterNeu(Math.min(kachelnJeGitter, abschnitte[g].ende - i));
          sektionen[g].append(naechstes);
        }
        gitter = naechstes;
      }
      gitter.classList.remove("wartet");
      const ende = Math.min(bis, abschnitte[g].ende, i + kachelnJeGitter - gitter.childElementCount);
      let html = "";
      for (; i < ende; i++) html += kachelHtml(liste[i], heute, texte);
      gitter.insertAdjacentHTML("beforeend", html);
    }
  };
}

// ---- table columns ----

// Column widths come from the whole shown list before its first row is drawn, so every block of
// rows shares them and no later row meets a column made for the first few. The longest values
// of a column (by length) are measured on a canvas; a column grows up to its widest value
// (within a maximum) and gives way down to its minimum when the window is too narrow for all,
// so that the sale price stays in view. A cell whose value may be cut carries it as a tooltip.
// extra: room beside the text inside the cell (the slot's label); fest: never narrower than its
// values; umbruch: the text wraps rather than being cut.
// rang: the order in which columns give way when the window is too narrow (lowest first): the
// location, which someone at the shelf looks for, gives way last.
const SPALTENMASS = {
  regal: { fett: true, min: 100, max: 220, rang: 4 },
  fach: { fett: true, extra: 14, min: 44, max: 130, rang: 4 },
  position: { fett: true, min: 40, max: 100, rang: 4 },
  kuenstler: { min: 110, max: 260, rang: 3 },
  album: { umbruch: true, min: 140, max: 280, rang: 2 },
  jahr: { min: 44, max: 90, rang: 2 },
  label: { umbruch: true, min: 100, max: 220, rang: 1 },
  katalognummer: { min: 80, max: 180, rang: 1 },
  genre: { min: 80, max: 200, rang: 1 },
  zustand_platte: { min: 70, max: 170, rang: 1 },
  verkaufspreis: { fest: true, max: 240 },
  bewertung: { fest: true, max: 160 },
};
const BILDSPALTE = 44;
const ZELLRAND = 18; // the cell's padding left and right

// Widths are added up from the widths of single characters, each measured once per font on a
// canvas: a whole column of 20,000 values costs a few lookups per character. Kerning is left
// out, so a small allowance covers it wherever a width decides something.
const KERNING_ZUGABE = 3;
let messLeinwand = null;
const zeichenBreiten = new Map();

function schriftVon(fett, groesse) {
  if (!messLeinwand) messLeinwand = { ctx: document.createElement("canvas").getContext("2d"), familie: "" };
  if (!messLeinwand.familie) messLeinwand.familie = getComputedStyle(document.body).fontFamily;
  const schrift = `${fett ? 600 : 400} ${groesse}px ${messLeinwand.familie}`;
  if (!zeichenBreiten.has(schrift)) zeichenBreiten.set(schrift, { groesse, breiten: new Float32Array(65536).fill(-1) });
  return schrift;
}

function textBreite(text, schrift) {
  const { groesse, breiten } = zeichenBreiten.get(schrift);
  let summe = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    let b = breiten[c];
    if (b < 0) {
      if (c >= 0xd800 && c < 0xe000) {
        // Half of a pair (emoji and rarer signs): the pair counts as one wide sign.
        b = c < 0xdc00 ? groesse * 1.3 : 0;
      } else {
        const ctx = messLeinwand.ctx;
        if (ctx.font !== schrift) ctx.font = schrift;
        b = ctx.measureText(String.fromCharCode(c)).width;
      }
      breiten[c] = b;
    }
    summe += b;
  }
  return summe;
}

// The text a cell shows, as far as its width goes.
function zellText(p, feld) {
  if (feld === "fach") return feldText(p, "fach").trim();
  if (feld === "verkaufspreis") return preisAnzeige(feldText(p, "verkaufspreis").trim());
  return feldText(p, feld);
}

function preisstandText(p) {
  const preis = feldText(p, "verkaufspreis").trim();
  const stand = feldText(p, "preis_stand").trim();
  return preis && stand ? standAnzeige(stand) : "";
}

function zellBreite(p, feld, schriften) {
  const mass = SPALTENMASS[feld];
  let breite = textBreite(zellText(p, feld), mass.fett ? schriften.fett : schriften.normal);
  if (feld === "regal" && istVerliehen(p)) breite += textBreite(" ↗", schriften.normal);
  if (feld === "verkaufspreis") {
    const stand = preisstandText(p);
    if (stand) breite += textBreite(" ", schriften.normal) + textBreite(stand, schriften.klein);
  }
  return breite;
}

// The texts of a column repeat (shelves, genres, years, prices, the artists of many records):
// each distinct text of a column is measured once per language and then looked up by its stored
// values, so sizing a column of 20,000 rows, and every later search's, is mostly lookups.
const zellBreitenJeSpalte = new Map();

function gemerkteBreiten(feld) {
  let gemerkt = zellBreitenJeSpalte.get(feld);
  if (!gemerkt || gemerkt.sprache !== SPRACHE || gemerkt.breiten.size > 100000) {
    gemerkt = { sprache: SPRACHE, breiten: new Map() };
    zellBreitenJeSpalte.set(feld, gemerkt);
  }
  return gemerkt.breiten;
}

// The stored values a cell's width depends on; for most columns the value itself.
function zellSchluessel(p, feld) {
  const wert = p[feld] ?? "";
  if (feld === "regal") return istVerliehen(p) ? wert + "\u0001↗" : wert;
  if (feld === "verkaufspreis") return wert + "\u0001" + feldText(p, "preis_stand");
  return wert;
}

function zellBreiteGemerkt(p, feld, schriften, breiten = gemerkteBreiten(feld)) {
  const schluessel = zellSchluessel(p, feld);
  let breite = breiten.get(schluessel);
  if (breite === undefined) {
    breite = zellBreite(p, feld, schriften);
    breiten.set(schluessel, breite);
  }
  return breite;
}

// The widest value of each column of the shown list. A column stops looking once a value fills
// its maximum width: the cells of wider values are cut and carry tooltips anyway.
function breitesteWerte(liste, felder, schriften) {
  return felder.map((feld) => {
    if (!liste.length) return 0;
    const mass = SPALTENMASS[feld];
    const genug = mass.max - ZELLRAND - (mass.extra || 0) - KERNING_ZUGABE;
    const breiten = gemerkteBreiten(feld);
    let breite = 0;
    for (let i = 0; i < liste.length && breite < genug; i++) {
      const b = zellBreiteGemerkt(liste[i], feld, schriften, breiten);
      if (b > breite) breite = b;
    }
    return Math.ceil(breite + KERNING_ZUGABE);
  });
}

// The headings' widths as the browser lays them out, each with room for a sort arrow. Measuring
// makes the browser lay out the page at once, so they are measured once per language.
let kopfBreitenGemerkt = { sprache: "", breiten: [] };

function kopfBreiten(rahmen) {
  if (kopfBreitenGemerkt.sprache === SPRACHE) return kopfBreitenGemerkt.breiten;
  const mess = document.createElement("table");
  mess.className = "plattentabelle messkopf";
  mess.innerHTML = `<thead><tr>${TABELLENSPALTEN.map((s) => `<th>${escape_(t(s.text))} ▼</th>`).join("")}</tr></thead>`;
  rahmen.append(mess);
  const breiten = [...mess.tHead.rows[0].cells].map((th) => Math.ceil(th.getBoundingClientRect().width));
  mess.remove();
  if (breiten.every((b) => b > 0)) kopfBreitenGemerkt = { sprache: SPRACHE, breiten };
  return breiten;
}

let tabellenMass = null;
let rahmenBreite = 0;

function spaltenMessen(rahmen, liste) {
  const schriften = { normal: schriftVon(false, 13.5), fett: schriftVon(true, 13.5), klein: schriftVon(false, 11.5) };
  const koepfe = kopfBreiten(rahmen);
  const textspalten = TABELLENSPALTEN.map((s) => s.feld).filter((feld) => feld !== "bewertung");
  const breitesten = breitesteWerte(liste, textspalten, schriften);
  const spalten = TABELLENSPALTEN.map((spalte, i) => {
    const mass = SPALTENMASS[spalte.feld];
    const inhalt = spalte.feld === "bewertung"
      ? Math.ceil(textBreite("★★★★★ ♥", schriften.normal) + 6)
      : breitesten[textspalten.indexOf(spalte.feld)];
    const rand = ZELLRAND + (mass.extra || 0);
    const breite = Math.max(koepfe[i], Math.min(mass.max, inhalt + rand));
    const minimum = mass.fest ? breite : Math.min(breite, Math.max(koepfe[i], mass.min));
    // A value wider than this may be cut, whatever the window: it gets a tooltip.
    return { feld: spalte.feld, breite, minimum, schwelle: minimum - rand };
  });
  return { spalten, schriften, nachFeld: Object.fromEntries(spalten.map((s) => [s.feld, s])) };
}

// Widths for the room there is: the columns of the lowest rank give way first, each in proportion
// to what it can spare above its minimum, then those of the next rank; when even the minimums
// do not fit, the frame scrolls sideways.
function spaltenVerteilen(mass, verfuegbar) {
  const breiten = mass.spalten.map((s) => s.breite);
  let zuViel = BILDSPALTE + breiten.reduce((a, b) => a + b, 0) - verfuegbar;
  for (let rang = 1; rang <= 4 && zuViel > 0; rang++) {
    const stelle = mass.spalten.map((s, i) => i).filter((i) => SPALTENMASS[mass.spalten[i].feld].rang === rang);
    const spielraum = stelle.reduce((a, i) => a + mass.spalten[i].breite - mass.spalten[i].minimum, 0);
    if (spielraum <= 0) continue;
    const anteil = Math.min(1, zuViel / spielraum);
    for (const i of stelle) {
      const s = mass.spalten[i];
      breiten[i] = Math.floor(s.breite - (s.breite - s.minimum) * anteil);
    }
    zuViel -= Math.min(zuViel, spielraum);
  }
  return [BILDSPALTE, ...breiten];
}

function spaltenHtml(breiten) {
  return `<colgroup>${breiten.map((b) => `<col style="width:${b}px">`).join("")}</colgroup>`;
}

function tabellenBreite(breiten) {
  return `max(100%, ${breiten.reduce((a, b) => a + b, 0)}px)`;
}

// After a resize the columns share the new room; the tooltips already cover every width.
function tabelleAngleichen() {
  rahmenBreite = 0;
  const rahmen = document.querySelector("#inhalt .tabellenrahmen");
  if (!rahmen || !tabellenMass) return;
  rahmenBreite = rahmen.clientWidth;
  const breiten = spaltenVerteilen(tabellenMass, rahmenBreite);
  const breite = tabellenBreite(breiten);
  for (const tabelle of rahmen.querySelectorAll("table")) {
    tabelle.style.width = breite;
    [...tabelle.querySelectorAll("col")].forEach((col, i) => { col.style.width = breiten[i] + "px"; });
  }
  for (const block of rahmen.querySelectorAll(".tabellenblock")) block.style.width = breite;
}

// A table lays out all its rows again whenever one is added, so each batch becomes a table of
// its own in a block that the browser skips while it is off screen; the heading is a table of
// its own that stays at the top. All of them share the column widths.
function tabelleVorbereiten(inhalt, liste, gruppen, heute) {
  inhalt.innerHTML = `<div class="tabellenrahmen"></div>`;
  const rahmen = inhalt.firstElementChild;
  // The first batch's rows size the columns at once; the widest values of the whole list widen
  // them before the second batch, once the first is on screen. The measured widths and minimums
  // only grow then, and a cell's tooltip follows its column's minimum, so a row drawn before
  // carries every tooltip it needs.
  const nurErste = liste.length > SCHUB;
  tabellenMass = spaltenMessen(rahmen, nurErste ? liste.slice(0, SCHUB) : liste);
  // Read from a frame once laid out; the resize observer forgets it when the width changes.
  if (!rahmenBreite) rahmenBreite = rahmen.clientWidth;
  // The widths for the measure and the frame as they are now (both change while drawing).
  let stand = null;
  const jetzt = () => {
    if (!stand || stand.mass !== tabellenMass || stand.rahmen !== rahmenBreite) {
      const breiten = spaltenVerteilen(tabellenMass, rahmenBreite);
      stand = { mass: tabellenMass, rahmen: rahmenBreite, spalten: spaltenHtml(breiten), breite: tabellenBreite(breiten) };
    }
    return stand;
  };
  const { spalten, breite } = jetzt();
  const kopfzeilen = new Map();
  for (const g of gruppen || []) {
    kopfzeilen.set(g.anfang, `<tr class="gruppenzeile"><td colspan="${TABELLENSPALTEN.length + 1}">`
      + `${escape_(g.titel)} <span>${escape_(plattenText(g.ende - g.anfang))}</span></td></tr>`);
  }
  // Every block of rows is there before the first row, with the height its rows will take: the
  // frame has its whole length at once and need not be laid out anew after each batch.
  const zeilenJeBlock = [];
  let bloecke = `<table class="plattentabelle tabellenkopf" style="width:${breite}">${spalten}${tabellenkopfHtml()}</table>`;
  for (let von = 0; von < liste.length; von += SCHUB) {
    const zeilen = Math.min(SCHUB, liste.length - von);
    zeilenJeBlock.push(zeilen);
    bloecke += `<div class="tabellenblock${von ? " wartet" : ""}" style="width:${breite};`
      + `contain-intrinsic-height:auto ${Math.round(zeilen * tabellenZeileHoehe)}px"></div>`;
  }
  rahmen.innerHTML = bloecke;
  const bloeckeListe = [...rahmen.querySelectorAll(":scope > .tabellenblock")];
  let ganzGemessen = !nurErste;
  return (von, bis) => {
    if (!ganzGemessen && von > 0) {
      ganzGemessen = true;
      const vorher = jetzt().spalten;
      tabellenMass = spaltenMessen(rahmen, liste);
      if (jetzt().spalten !== vorher) tabelleAngleichen();
      tabellenbloeckeNachmessen(bloeckeListe, zeilenJeBlock);
    }
    const { spalten, breite } = jetzt();
    let html = "";
    for (let i = von; i < bis; i++) html += (kopfzeilen.get(i) || "") + zeileHtml(liste[i], heute, tabellenMass);
    // Each batch is one block's rows (SCHUB at a time from the start of the list).
    const block = bloeckeListe[Math.floor(von / SCHUB)];
    block.style.width = breite;
    block.innerHTML = `<table class="plattentabelle" style="width:100%">${spalten}<tbody>${html}</tbody></table>`;
    block.classList.remove("wartet");
  };
}

// The height of a row for the blocks not drawn yet: first a guess, then what the first block's
// rows take once laid out.
let tabellenZeileHoehe = 38;

function tabellenbloeckeNachmessen(bloecke, zeilenJeBlock) {
  const hoehe = bloecke[0].offsetHeight / zeilenJeBlock[0];
  if (!hoehe) return;
  tabellenZeileHoehe = hoehe;
  bloecke.forEach((block, i) => {
    if (block.classList.contains("wartet")) block.style.containIntrinsicHeight = `auto ${Math.round(zeilenJeBlock[i] * hoehe)}px`;
  });
}

// Taking down thousands of drawn tiles or rows costs the browser a long moment. A new drawing
// after a long list therefore starts in a fresh content area: the old one is hidden at once and
// taken down piece by piece while the browser is idle, so the new list shows without waiting.
const ABBAU_AB = 1000;
let gezeichneteStuecke = 0;
let inhaltBeobachter = null;

function frischerInhalt() {
  const alt = document.getElementById("inhalt");
  if (gezeichneteStuecke < ABBAU_AB) return alt;
  gezeichneteStuecke = 0;
  const neu = document.createElement("main");
  alt.removeAttribute("id");
  alt.hidden = true;
  neu.id = "inhalt";
  alt.before(neu);
  if (inhaltBeobachter) {
    inhaltBeobachter.unobserve(alt);
    inhaltBeobachter.observe(neu);
  }
  leerlauf(function abbauen(frist) {
    do {
      let stueck = alt.lastElementChild;
      while (stueck && stueck.matches(".gruppe, .tabellenrahmen") && stueck.lastElementChild) stueck = stueck.lastElementChild;
      if (!stueck) {
        alt.remove();
        return;
      }
      if (stueck.childElementCount > SCHUB && stueck.matches(".kacheln")) {
        const teil = document.createRange();
        teil.setStartBefore(stueck.children[stueck.childElementCount - SCHUB]);
        teil.setEndAfter(stueck.lastChild);
        teil.deleteContents();
      } else {
        stueck.remove();
      }
    } while (frist.timeRemaining() > 4);
    leerlauf(abbauen);
  });
  return neu;
}

// Batches of SCHUB pieces: the first shows at once and is painted; the rest follow in slices of up
// to SCHUB_ZEIT_MS, each a task of its own, so the browser paints and answers input between them
// and a slice ends early as soon as input waits. Slices shorter than a frame would leave the
// browser idle between frames and make a long list take many seconds.
const SCHUB_ZEIT_MS = 40;

function eingabeWartet() {
  return Boolean(navigator.scheduling?.isInputPending?.());
}

function naechsteAufgabe(schritt) {
  if (globalThis.scheduler?.postTask) scheduler.postTask(schritt);
  else setTimeout(schritt, 0);
}

function inhaltZeichnen(liste) {
  const lauf = ++zeichenLauf;
  const inhalt = frischerInhalt();
  gezeichneteStuecke = 0;
  inhalt.dataset.ansicht = ansicht;
  if (!(platten || []).length || !liste.length) {
    inhalt.innerHTML = (platten || []).length ? nichtsHtml() : leerHtml();
    gezeichnetMelden(lauf, 0, true);
    return;
  }
  const heute = heuteIso();
  const gruppen = gruppiert() ? gruppenVon(liste) : null;
  const einfuegen = ansicht === "tabelle"
    ? tabelleVorbereiten(inhalt, liste, gruppen, heute)
    : kachelnVorbereiten(inhalt, liste, gruppen, heute);
  let i = 0;
  let schub = 0;
  const naechsterSchub = () => {
    if (lauf !== zeichenLauf) return; // a newer drawing has taken over
    const anfang = performance.now();
    do {
      const ende = Math.min(liste.length, i + SCHUB);
      einfuegen(i, ende);
      i = ende;
      gezeichneteStuecke = i;
      gezeichnetMelden(lauf, schub++, i >= liste.length);
    } while (i < liste.length && schub > 1 && lauf === zeichenLauf && performance.now() - anfang < SCHUB_ZEIT_MS
      && !eingabeWartet());
    if (i >= liste.length || lauf !== zeichenLauf) return;
    if (schub === 1) requestAnimationFrame(() => naechsteAufgabe(naechsterSchub));
    else naechsteAufgabe(naechsterSchub);
  };
  naechsterSchub();
}

// ---- filter bar ----

function filterOptionen(eintrag, werte) {
  const liste = platten || [];
  if (eintrag.art === "sterne") {
    return [5, 4, 3, 2, 1].map((n) => ({ wert: String(n), text: "★".repeat(n) + " " + t("filter_ab") }));
  }
  if (eintrag.art === "jahrzehnt") {
    const jahrzehnte = new Set();
    for (const p of liste) {
      const jahr = ganzeZahl(p.jahr);
      if (jahr > 1000) jahrzehnte.add(Math.floor(jahr / 10) * 10);
    }
    return [...jahrzehnte].sort((a, b) => b - a).map((d) => ({ wert: String(d), text: d + "er" }));
  }
  if (eintrag.art === "kaufjahr") {
    const jahre = new Set();
    for (const p of liste) {
      const m = /\d{4}/.exec(feldText(p, "kaufdatum"));
      if (m) jahre.add(m[0]);
    }
    return [...jahre].sort((a, b) => Number(b) - Number(a)).map((j) => ({ wert: j, text: j }));
  }
  const nurRegal = eintrag.feld === "fach" ? werte.regal : "";
  const gefunden = new Set();
  for (const p of liste) {
    if (nurRegal && feldText(p, "regal").trim() !== nurRegal) continue;
    const roh = feldText(p, eintrag.feld);
    const teile = eintrag.art === "liste" ? roh.split(",") : [roh];
    for (const teil of teile) {
      const wert = teil.trim();
      if (wert) gefunden.add(wert);
    }
  }
  return [...gefunden].sort(vergleich).map((w) => ({ wert: w, text: w }));
}

// The options of a value list: every value the records offer, and the chosen one in any case,
// so no filter acts unseen.
function filterOptionenHtml(e, wert, angeboten) {
  const was = t(e.text);
  const optionen = angeboten ? filterOptionen(e, filterWerte) : [];
  if (wert && !optionen.some((o) => o.wert === wert)) {
    optionen.push({ wert, text: e.art === "jahrzehnt" ? wert + "er" : wert });
  }
  let liste = `<option value="">${escape_(t("filter_alle", { was }))}</option>`;
  for (const o of optionen) {
    liste += `<option value="${escape_(o.wert)}"${o.wert === wert ? " selected" : ""}>${escape_(o.text)}</option>`;
  }
  return liste;
}

// Collecting the values of every list reads the whole collection; after the load of one larger
// than a batch the bar is drawn with the chosen values only, and its lists are filled once the
// drawing that follows is complete, or at once when someone reaches for the bar before that.
let filterlistenOffen = false;

function filterleisteZeichnen(listenSpaeter = false) {
  const leiste = document.getElementById("filterleiste");
  const eintraege = filterInLeiste();
  const erlaubt = new Set(eintraege.map((e) => e.feld));
  for (const feld of Object.keys(filterWerte)) {
    if (!erlaubt.has(feld) || !filterWerte[feld]) delete filterWerte[feld];
  }
  let html = "";
  for (const e of eintraege) {
    const was = t(e.text);
    const wert = filterWerte[e.feld] || "";
    if (e.art === "schalter") {
      const herz = e.feld === "favorit" ? `<span class="schalterherz" aria-hidden="true">♥ </span>` : "";
      html += `<button type="button" class="schalter${wert ? " an" : ""}${e.feld === "favorit" ? " favorit" : ""}"`
        + ` data-feld="${e.feld}" aria-pressed="${wert ? "true" : "false"}" title="${escape_(t("filter_nur", { was }))}">`
        + `${herz}<span class="schaltertext">${escape_(was)}</span></button>`;
      continue;
    }
    html += `<select class="filterauswahl${wert ? " gesetzt" : ""}" data-feld="${e.feld}" title="${escape_(was)}">`
      + `${filterOptionenHtml(e, wert, !listenSpaeter)}</select>`;
  }
  leiste.innerHTML = html;
  document.getElementById("btnFilterWeg").hidden = !Object.keys(filterWerte).length;
  filterlistenOffen = listenSpaeter;
}

// Filled in place, so a list someone has just focused keeps the focus.
function filterlistenFuellen() {
  if (!filterlistenOffen) return;
  filterlistenOffen = false;
  for (const auswahl of document.querySelectorAll("#filterleiste select[data-feld]")) {
    const e = filterEintrag(auswahl.dataset.feld);
    if (e) auswahl.innerHTML = filterOptionenHtml(e, filterWerte[e.feld] || "", true);
  }
}

// After the last batch has been painted, in a task of its own.
function filterlistenNachZeichnen() {
  if (filterlistenOffen) requestAnimationFrame(() => setTimeout(filterlistenFuellen, 0));
}

function filterSetzen(feld, wert) {
  if (wert) filterWerte[feld] = wert;
  else delete filterWerte[feld];
  // A slot that the newly chosen shelf does not have would otherwise keep filtering unseen:
  // its list no longer offers it, and the list would read as if no slot were chosen.
  if (feld === "regal" && filterWerte.fach && filterInLeiste().some((e) => e.feld === "fach")) {
    const angeboten = filterOptionen(filterEintrag("fach"), filterWerte).some((o) => o.wert === filterWerte.fach);
    if (!angeboten) delete filterWerte.fach;
  }
  filterleisteZeichnen();
  ansichtZeigen();
}

function datenliste(id, werte) {
  const liste = document.getElementById(id);
  if (!liste) return;
  liste.innerHTML = werte.map((w) => `<option value="${escape_(w)}"></option>`).join("");
}

function filterFuellen() {
  ansichtGeladen = true;
  filterleisteZeichnen((platten || []).length > SCHUB);
  // Only the record form offers these; they wait until the list is on screen.
  leerlauf(vorschlaegeFuellen);
}

function vorschlaegeFuellen() {
  const regale = new Set();
  const faecher = new Set();
  const entleiher = new Set();
  for (const p of platten || []) {
    const regal = feldText(p, "regal").trim();
    const fach = feldText(p, "fach").trim();
    const wer = feldText(p, "verliehen_an").trim();
    if (regal) regale.add(regal);
    if (fach) faecher.add(fach);
    if (wer) entleiher.add(wer);
  }
  datenliste("listeRegale", [...regale].sort(vergleich));
  datenliste("listeFaecher", [...faecher].sort(vergleich));
  datenliste("listeEntleiher", [...entleiher].sort(vergleich));
}

// ---- filter choice dialog ----

function filterWahlOeffnen() {
  const imBalken = new Set(filterInLeiste().map((e) => e.feld));
  document.getElementById("filterWahlListe").innerHTML = FILTERBAR.map((e) =>
    `<label class="filterwahlbox"><input type="checkbox" value="${e.feld}"${imBalken.has(e.feld) ? " checked" : ""}>`
    + `<span>${escape_(t(e.text))}</span></label>`).join("");
  dialogAuf("dlgFilter");
}

function filterWahlKaesten() {
  return [...document.querySelectorAll("#filterWahlListe input[type=checkbox]")];
}

async function filterWahlSpeichern() {
  const knopf = document.getElementById("btnFilterSpeichern");
  const felder = filterWahlKaesten().filter((k) => k.checked).map((k) => k.value);
  knopf.disabled = true;
  try {
    status_ = await api("api/config", { filterfelder: felder.join(",") });
    datenbankHinweisSetzen(status_);
  } catch (fehler) {
    melden(fehler.message, "fehler");
    return;
  } finally {
    knopf.disabled = false;
  }
  filterleisteZeichnen();
  ansichtZeigen();
  dialogZu("dlgFilter");
  melden(t("m_filter_gespeichert"), "gut");
}

// ---- view mode, search and start ----

function ansichtSetzen(modus) {
  ansicht = modus === "tabelle" ? "tabelle" : "kacheln";
  try {
    localStorage.setItem("ansicht", ansicht);
  } catch { /* storage may be switched off; the mode then lasts as long as the page */ }
  for (const [id, art] of [["ansichtKacheln", "kacheln"], ["ansichtTabelle", "tabelle"]]) {
    const knopf = document.getElementById(id);
    knopf.classList.toggle("aktiv", ansicht === art);
    knopf.setAttribute("aria-pressed", ansicht === art ? "true" : "false");
  }
  ansichtZeigen();
}

function sucheEingabe() {
  const feld = document.getElementById("suche");
  document.getElementById("sucheLeeren").hidden = feld.value === "";
  clearTimeout(sucheUhr);
  sucheUhr = setTimeout(ansichtZeigen, SUCHE_VERZOEGERUNG_MS);
}

function sucheLeeren() {
  const feld = document.getElementById("suche");
  feld.value = "";
  document.getElementById("sucheLeeren").hidden = true;
  clearTimeout(sucheUhr);
  ansichtZeigen();
  feld.focus();
}

function platteAnklicken(ereignis) {
  const ziel = ereignis.target;
  const kopf = ziel.closest("th[data-spalte]");
  if (kopf) {
    const feld = kopf.dataset.spalte;
    if (sortierSpalte === feld) sortierRichtung = -sortierRichtung;
    else {
      sortierSpalte = feld;
      sortierRichtung = 1;
    }
    ansichtZeigen();
    return;
  }
  if (ziel.closest("#leerKnopf")) {
    // The header's new-record button opens the record dialog empty; this one does the same.
    if (typeof neuePlatte === "function") neuePlatte();
    else if (typeof platteOeffnen === "function") platteOeffnen("");
    return;
  }
  if (ziel.closest("#leerToken")) {
    ereignis.preventDefault();
    if (typeof tokenDialogAuf === "function") tokenDialogAuf();
    return;
  }
  const platte = ziel.closest(".kachel[data-id], tr[data-id]");
  if (platte && typeof platteOeffnen === "function") platteOeffnen(platte.dataset.id);
}

// A cover that cannot be shown gives way to the record icon in a tile and an empty square in a row.
function coverFehlt(ereignis) {
  const bild = ereignis.target;
  if (!(bild instanceof HTMLImageElement)) return;
  const ersatz = document.createElement(bild.closest(".kachel") ? "div" : "span");
  if (bild.closest(".kachel")) {
    ersatz.className = "ohnebild"; // the icon alone, without the text
  } else {
    ersatz.className = "leerbild";
  }
  bild.replaceWith(ersatz);
}

// The table's frame fills the window below the tool bar, whose height changes as it wraps.
function werkzeughoeheVerfolgen() {
  const leiste = document.getElementById("werkzeuge");
  if (typeof ResizeObserver !== "function") return;
  new ResizeObserver(() => {
    document.documentElement.style.setProperty("--werkzeugHoehe", leiste.offsetHeight + "px");
  }).observe(leiste);
}

function ansichtStart() {
  const suche = document.getElementById("suche");
  suche.addEventListener("input", sucheEingabe);
  document.getElementById("sucheLeeren").addEventListener("click", sucheLeeren);
  document.getElementById("sucheLeeren").hidden = suche.value === "";

  const leiste = document.getElementById("filterleiste");
  leiste.addEventListener("change", (e) => {
    const liste = e.target.closest("select[data-feld]");
    if (liste) filterSetzen(liste.dataset.feld, liste.value);
  });
  // Someone reaching for a list before the drawing is complete finds it filled.
  const listeErreicht = (e) => {
    if (e.target.closest("select[data-feld]")) filterlistenFuellen();
  };
  leiste.addEventListener("pointerdown", listeErreicht, true);
  leiste.addEventListener("focusin", listeErreicht, true);
  leiste.addEventListener("click", (e) => {
    const schalter = e.target.closest("button.schalter[data-feld]");
    if (schalter) filterSetzen(schalter.dataset.feld, filterWerte[schalter.dataset.feld] === "1" ? "" : "1");
  });
  document.getElementById("btnFilterWeg").addEventListener("click", () => {
    filterWerte = {};
    filterleisteZeichnen();
    ansichtZeigen();
  });
  document.getElementById("btnFilterWahl").addEventListener("click", filterWahlOeffnen);
  document.getElementById("btnFilterStandard").addEventListener("click", () => {
    for (const kasten of filterWahlKaesten()) kasten.checked = STANDARDFILTER.includes(kasten.value);
  });
  document.getElementById("btnFilterSpeichern").addEventListener("click", filterWahlSpeichern);

  document.getElementById("sortierung").addEventListener("change", () => {
    sortierSpalte = "";
    sortierRichtung = 1;
    ansichtZeigen();
  });
  document.getElementById("ansichtKacheln").addEventListener("click", () => ansichtSetzen("kacheln"));
  document.getElementById("ansichtTabelle").addEventListener("click", () => ansichtSetzen("tabelle"));

  // Bound on the document: the content area is replaced by a fresh one for each long drawing.
  const imInhalt = (e) => e.target instanceof Element && e.target.closest("#inhalt");
  document.addEventListener("click", (e) => { if (imInhalt(e)) platteAnklicken(e); });
  document.addEventListener("keydown", (e) => {
    if (imInhalt(e) && e.key === "Enter" && e.target.matches(".kachel[data-id]") && typeof platteOeffnen === "function") {
      platteOeffnen(e.target.dataset.id);
    }
  });
  document.addEventListener("error", (e) => { if (imInhalt(e)) coverFehlt(e); }, true);
  werkzeughoeheVerfolgen();
  if (typeof ResizeObserver === "function") {
    inhaltBeobachter = new ResizeObserver(kachelgitterAngleichen);
    inhaltBeobachter.observe(document.getElementById("inhalt"));
  }

  setTimeout(() => vergleich("", ""), 0);

  let gespeichert = null;
  try {
    gespeichert = localStorage.getItem("ansicht");
  } catch { /* see ansichtSetzen */ }
  ansichtSetzen(gespeichert);
}
