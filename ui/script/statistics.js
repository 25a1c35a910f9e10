// The statistics dialog: asks the program for its report (of the whole collection or of the
// records shown) and draws it; the page counts nothing itself.

// Each load gets a number, so that a slow reply to an earlier load never overwrites a later one.
let statLadung = 0;

function statGezeigteIds() {
  return typeof gefiltert === "function" ? gefiltert().map((p) => p.id) : [];
}

function auswertungOeffnen() {
  dialogAuf("dlgAuswertung");
  auswertungLaden();
}

async function auswertungLaden() {
  const inhalt = document.getElementById("statInhalt");
  const stand = document.getElementById("statStand");
  const nurAuswahl = document.getElementById("statNurAuswahl").checked;
  const ladung = ++statLadung;
  stand.textContent = "";
  let auswahl = "";
  if (nurAuswahl) {
    const ids = statGezeigteIds();
    // An empty selection would mean the whole collection to the program: say so instead.
    if (ids.length === 0) {
      inhalt.replaceChildren(statHinweis(t("stat_nichts_gezeigt")));
      return;
    }
    auswahl = ids.join(",");
  }
  inhalt.innerHTML = '<div class="statlade"><span class="lade"></span></div>';
  try {
    const bericht = await api("api/statistik", { auswahl });
    if (ladung !== statLadung) return;
    statZeichnen(bericht);
    stand.textContent = t("stat_stand", { datum: bericht.stand ?? "" });
  } catch (fehler) {
    if (ladung !== statLadung) return;
    inhalt.replaceChildren(statHinweis(fehler.message));
  }
}

function statHinweis(text) {
  const box = document.createElement("p");
  box.className = "hinweis";
  box.textContent = text;
  return box;
}

function statZahl(wert) {
  const zahl = Number(wert);
  return Number.isFinite(zahl) ? zahl : 0;
}

function statKachel(wert, name, klasse = "") {
  return `<div class="statkachel${klasse ? " " + klasse : ""}"><b title="${escape_(wert)}">${escape_(wert)}</b><span>${escape_(name)}</span></div>`;
}

// "+" for zero or more, the typographic minus below zero.
function statDifferenz(wert) {
  return (wert < 0 ? "−" : "+") + preisText(Math.abs(wert));
}

function statListe(wert) {
  return Array.isArray(wert) ? wert : [];
}

function statTitelText(eintrag) {
  const kuenstler = String(eintrag.kuenstler ?? "").trim();
  const album = String(eintrag.album ?? "").trim();
  return kuenstler && album ? `${kuenstler} – ${album}` : kuenstler || album;
}

function statKannOeffnen() {
  return typeof platteOeffnen === "function";
}

function statKopf(titel, zusatz = "") {
  return `<h3 class="statkopf"><span>${escape_(titel)}</span>${zusatz ? `<small>${escape_(zusatz)}</small>` : ""}</h3>`;
}

function statVerliehenHtml(bericht) {
  const liste = statListe(bericht.verliehen);
  if (liste.length === 0) return "";
  const ueberfaellig = statZahl(bericht.ueberfaellig);
  const zeilen = liste.map((e) => {
    const wer = String(e.an ?? "");
    const datum = String(e.rueckgabe ?? "").trim();
    const rechts = wer + (datum ? " · " + (typeof datumLesbar === "function" ? datumLesbar(datum) : datum) : "");
    return statZeileHtml(e.id, statTitelText(e), `<span class="statrechts${e.ueberfaellig === true ? " warn" : ""}" title="${escape_(rechts)}">${escape_(rechts)}</span>`);
  });
  return `<section class="statblock breit">${statKopf(t("stat_verliehen"), ueberfaellig > 0 ? t("stat_ueberfaellig", { n: ueberfaellig }) : "")}` +
    `<div class="statzeilen">${zeilen.join("")}</div></section>`;
}

function statZeileHtml(id, titel, rechtsHtml) {
  const oeffnen = statKannOeffnen();
  const tag = oeffnen ? "button" : "div";
  const attribute = oeffnen ? ` type="button" data-platte="${escape_(id)}" title="${escape_(t("stat_oeffnen_tt"))}"` : "";
  return `<${tag} class="statzeile${oeffnen ? " klickbar" : ""}"${attribute}>` +
    `<span class="statlinks" title="${escape_(titel)}">${escape_(titel)}</span>${rechtsHtml}</${tag}>`;
}

function statTeuersteHtml(bericht) {
  const liste = statListe(bericht.teuerste);
  if (liste.length === 0) return "";
  const zeilen = liste.map((e) => {
    const stand = String(e.preis_stand ?? "").trim();
    const kurz = stand ? (typeof standAnzeige === "function" ? standAnzeige(stand) : stand) : "";
    const rechts = `<span class="statrechts"><b>${escape_(preisText(e.wert))}</b>` +
      (kurz ? ` <span class="statdatum" title="${escape_(t("f_preis_stand"))}">${escape_(kurz)}</span>` : "") + "</span>";
    return statZeileHtml(e.id, statTitelText(e), rechts);
  });
  return `<section class="statblock breit">${statKopf(t("stat_teuerste"))}<div class="statzeilen">${zeilen.join("")}</div></section>`;
}

// One bar block: name, a track whose fill is the count against the block's largest, the count.
function statBalkenHtml(titel, eintraege, rest, namensText = (name) => name) {
  const liste = eintraege.filter((e) => e && typeof e === "object");
  if (liste.length === 0) return "";
  const groesste = Math.max(1, ...liste.map((e) => statZahl(e.anzahl)));
  let zusatz = "";
  if (rest && statZahl(rest.gruppen) > 0) zusatz = t("stat_weitere", { n: statZahl(rest.gruppen), platten: statZahl(rest.anzahl) });
  const zeilen = liste.map((e) => {
    const anzahl = statZahl(e.anzahl);
    const anteil = Math.max(2, Math.round((anzahl / groesste) * 100));
    const name = namensText(String(e.name ?? ""));
    return `<div class="balkenzeile"><span class="balkenname" title="${escape_(name)}">${escape_(name)}</span>` +
      `<span class="balkenspur"><span class="balkenfuellung" style="width:${anteil}%"></span></span>` +
      `<span class="balkenzahl">${escape_(anzahl.toLocaleString(SPRACHE === "en" ? "en-GB" : "de-DE"))}</span></div>`;
  });
  return `<section class="statblock">${statKopf(titel, zusatz)}<div class="balken">${zeilen.join("")}</div></section>`;
}

function statZeichnen(bericht) {
  const wert = statZahl(bericht.wert_summe);
  const kauf = statZahl(bericht.kauf_summe);
  const zahl = (n) => statZahl(n).toLocaleString(SPRACHE === "en" ? "en-GB" : "de-DE");
  const jahrMin = statZahl(bericht.jahr_min);
  const zeitraum = jahrMin !== 0 ? `${jahrMin}–${statZahl(bericht.jahr_max)}` : "–";

  let html = '<div class="statkacheln">' +
    statKachel(zahl(bericht.anzahl), t("stat_platten")) +
    statKachel(preisText(wert), t("stat_zeitwert"), "akzent") +
    statKachel(preisText(kauf), t("stat_bezahlt")) +
    statKachel(statDifferenz(wert - kauf), t("stat_differenz")) +
    "</div>";
  html += '<div class="statkacheln">' +
    statKachel(zeitraum, t("stat_zeitraum")) +
    statKachel(zahl(bericht.mit_cover), t("stat_mit_cover")) +
    statKachel(zahl(bericht.favoriten), t("stat_favoriten")) +
    statKachel(zahl(bericht.ohne_standort), t("stat_ohne_standort")) +
    "</div>";
  if (statZahl(bericht.anzahl) === 0 && statZahl(bericht.gesamt) === 0) html += `<p class="hinweis">${escape_(t("stat_leer"))}</p>`;
  html += statVerliehenHtml(bericht);

  const bewertungen = statListe(bericht.bewertung).filter((e) => statZahl(e.anzahl) > 0);
  const sterne = (name) => "★".repeat(Math.max(0, Math.min(5, parseInt(name, 10) || 0)));
  const bloecke = [
    statBalkenHtml(t("stat_jahrzehnte"), statListe(bericht.jahrzehnte), null, (name) => name + "er"),
    statBalkenHtml(t("stat_genres"), statListe(bericht.genres), bericht.genres_rest),
    statBalkenHtml(t("stat_stile"), statListe(bericht.stile), bericht.stile_rest),
    statBalkenHtml(t("stat_label"), statListe(bericht.label), bericht.label_rest),
    statBalkenHtml(t("stat_zustand"), statListe(bericht.zustand), bericht.zustand_rest),
    statBalkenHtml(t("stat_regale"), statListe(bericht.regale), bericht.regale_rest),
    statBalkenHtml(t("stat_zugang"), statListe(bericht.zugang), bericht.zugang_rest),
    statBalkenHtml(t("stat_bewertung"), bewertungen, null, sterne),
    statBalkenHtml(t("stat_haendler"), statListe(bericht.haendler), bericht.haendler_rest),
  ].filter(Boolean);
  if (bloecke.length) html += `<div class="statbloecke">${bloecke.join("")}</div>`;
  html += statTeuersteHtml(bericht);
  document.getElementById("statInhalt").innerHTML = html;
}

// A click on a lent or valuable record closes the report and opens the record.
function statZeileAnklicken(ereignis) {
  const zeile = ereignis.target.closest("[data-platte]");
  if (!zeile || !statKannOeffnen()) return;
  dialogZu("dlgAuswertung");
  platteOeffnen(zeile.dataset.platte);
}

function statistikBinden() {
  document.getElementById("statNurAuswahl").addEventListener("change", auswertungLaden);
  document.getElementById("statInhalt").addEventListener("click", statZeileAnklicken);
  document.getElementById("btnInventarAuf").addEventListener("click", () => inventarOeffnen());
}

statistikBinden();
