// Barcode entry with a USB scanner: each scanned code is looked up on Discogs and becomes a new
// record with shelf, slot and condition from the dialog, its cover and its market price.

let scanZahl = 0;
let scanSchlange = Promise.resolve();

function scanStatusSetzen(text, laeuft) {
  const zeile = document.getElementById("scanStatus");
  zeile.replaceChildren();
  if (laeuft) zeile.append(Object.assign(document.createElement("span"), { className: "lade" }), " ");
  zeile.append(text);
}

function scanBereit() {
  scanStatusSetzen(t("scan_bereit"), false);
}

function scanZaehlerSetzen() {
  document.getElementById("scanZaehler").textContent = scanZahl > 0 ? t("scan_zahl", { n: scanZahl }) : "";
}

function scanOeffnen() {
  document.getElementById("scanListe").replaceChildren();
  scanZahl = 0;
  scanZaehlerSetzen();
  scanBereit();
  const zustand = document.getElementById("scan_zustand");
  if (zustand.options.length === 0) zustandOptionen(zustand, "");
  dialogAuf("dlgScan");
  fokusGleich(document.getElementById("scan_code"), 90);
}

function titelAus(kuenstler, album) {
  return [String(kuenstler ?? "").trim(), String(album ?? "").trim()].filter((teil) => teil !== "").join(" – ");
}

function scanEintragen({ code, art = "", titel, unter = "", cover = "", id = "" }) {
  const zeile = document.createElement(id ? "button" : "div");
  if (id) { zeile.type = "button"; zeile.dataset.id = id; }
  zeile.className = "scanzeile" + (art ? " " + art : "");
  const bild = cover ? Object.assign(document.createElement("img"), { src: "cover/" + encodeURIComponent(cover), alt: "" })
    : document.createElement("span");
  bild.className = "scanbild";
  const text = Object.assign(document.createElement("span"), { className: "scantext" });
  const fett = Object.assign(document.createElement("b"), { textContent: titel, title: titel });
  const zweite = Object.assign(document.createElement("span"), { textContent: unter, title: unter });
  text.append(fett, zweite);
  const nummer = Object.assign(document.createElement("span"), { className: "scannummer mono", textContent: code });
  zeile.append(bild, text, nummer);
  document.getElementById("scanListe").prepend(zeile);
}

async function scanSuche(code, vinyl) {
  const anfrage = new URLSearchParams([["barcode", code], ["type", "release"], ["per_page", "5"]]);
  if (vinyl) anfrage.append("format", "Vinyl");
  const antwort = await discogsApi("api/discogs/suche?" + anfrage.toString());
  return alsListe(antwort.results).map(trefferAufbereiten);
}

const SCAN_FELDER = ["kuenstler", "album", "jahr", "label", "katalognummer", "format", "genre", "stil", "land",
  "tracklist", "notizen", "discogs_id", "discogs_url"];

async function scanEinen(code) {
  scanStatusSetzen(t("scan_sucht", { code }), true);
  try {
    let treffer = await scanSuche(code, true);
    if (treffer.length === 0) treffer = await scanSuche(code, false);
    if (treffer.length === 0) {
      scanEintragen({ code, art: "fehlt", titel: t("scan_nichts"), unter: t("scan_nichts_unter") });
      return;
    }
    const erster = treffer[0];
    const vorhanden = erster.discogs_id !== "" && (platten || []).find((p) => String(p.discogs_id ?? "") === erster.discogs_id);
    if (vorhanden) {
      scanEintragen({ code, art: "doppelt", id: String(vorhanden.id), titel: titelAus(vorhanden.kuenstler, vorhanden.album),
        unter: t("scan_schon_da"), cover: vorhanden.cover_datei || "" });
      return;
    }
    const daten = releaseAufbereiten(await discogsApi("api/discogs/release/" + encodeURIComponent(erster.discogs_id)));
    const felder = {};
    for (const name of SCAN_FELDER) felder[name] = daten[name];
    felder.regal = document.getElementById("scan_regal").value.trim();
    felder.fach = document.getElementById("scan_fach").value.trim();
    felder.zustand_platte = document.getElementById("scan_zustand").value;
    let platte = await api("api/platten/speichern", felder);
    if (daten.cover_url) {
      try {
        const { datei } = await api("api/cover", { url: daten.cover_url, kuenstler: daten.kuenstler, album: daten.album, id: platte.id });
        if (datei) platte = await api("api/platten/speichern", { id: platte.id, cover_datei: datei });
      } catch { /* the record stays without cover */ }
    }
    if (daten.discogs_id) {
      try {
        const preis = preisRegel(await discogsApi("api/discogs/preis/" + encodeURIComponent(daten.discogs_id)));
        platte = await api("api/platten/speichern", { id: platte.id, ...preis });
      } catch { /* the record stays without price */ }
    }
    platten.push(platte);
    scanZahl += 1;
    scanZaehlerSetzen();
    const unter = [platte.jahr, platte.label, platte.verkaufspreis, treffer.length > 1 ? t("scan_mehrere", { n: treffer.length }) : ""]
      .map((teil) => String(teil ?? "")).filter((teil) => teil !== "").join(" · ");
    scanEintragen({ code, id: String(platte.id), titel: titelAus(platte.kuenstler, platte.album), unter, cover: platte.cover_datei || "" });
    if (typeof filterFuellen === "function") filterFuellen();
    if (typeof anzeigen === "function") anzeigen();
  } catch (fehler) {
    scanEintragen({ code, art: "fehlt", titel: t("scan_fehler"), unter: fehler.message });
  } finally {
    scanBereit();
  }
}

function scanTaste(ereignis) {
  if (ereignis.key !== "Enter" || ereignis.isComposing) return;
  ereignis.preventDefault();
  const feld = ereignis.target;
  const code = feld.value.replace(/\D/g, "");
  feld.value = "";
  if (code.length < 6) {
    if (code.length > 0) scanEintragen({ code, art: "fehlt", titel: t("scan_zu_kurz") });
    return;
  }
  scanSchlange = scanSchlange.then(() => scanEinen(code));
}

function scanBinden() {
  document.getElementById("scan_code").addEventListener("keydown", scanTaste);
  document.getElementById("btnScanLeeren").addEventListener("click", () => {
    document.getElementById("scanListe").replaceChildren();
    scanZahl = 0;
    scanZaehlerSetzen();
    document.getElementById("scan_code").focus();
  });
  document.getElementById("scanListe").addEventListener("click", (ereignis) => {
    const zeile = ereignis.target.closest(".scanzeile[data-id]");
    if (!zeile) return;
    dialogZu("dlgScan");
    platteOeffnen(zeile.dataset.id);
  });
}

scanBinden();
