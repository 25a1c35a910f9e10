// The settings dialog: general settings and the Discogs token, backups with their list, restore and
// delete, the second backup location with drives, check and folder chooser, and maintenance.

// The tab last chosen and whether F10 has shown the maintainer area; both last for the page's life.
let einstReiter = "allgemein";
let herstellerSichtbar = false;

const REITER = { allgemein: "reiterAllgemein", backup: "reiterBackup", master: "reiterMaster" };
const STANDARD_PORT = 8777;
const ZWEIT_UNTERORDNER = "Korvanta-Sicherung";

function einstEl(id) {
  return document.getElementById(id);
}

function einstellungenOffen() {
  const dialog = einstEl("dlgEinstellungen");
  return Boolean(dialog && !dialog.hidden);
}

function reiterWaehlen(wert) {
  if (!Object.hasOwn(REITER, wert)) wert = "allgemein";
  einstReiter = wert;
  for (const knopf of document.querySelectorAll("#dlgEinstellungen .reiter")) {
    const aktiv = knopf.dataset.reiter === wert;
    knopf.classList.toggle("aktiv", aktiv);
    knopf.setAttribute("aria-selected", String(aktiv));
    knopf.tabIndex = aktiv ? 0 : -1;
  }
  for (const [name, id] of Object.entries(REITER)) einstEl(id).hidden = name !== wert;
  // Only an open dialog has a scroll position; asking a hidden one would lay out the whole page.
  const koerper = document.querySelector("#dlgEinstellungen:not([hidden]) .dialogkoerper");
  if (koerper) koerper.scrollTop = 0;
}

// ---- opening and filling ----

function einstLetzterTeil(pfad) {
  const teile = String(pfad ?? "").split(/[\\/]+/).filter((teil) => teil !== "");
  return teile.length ? teile[teile.length - 1] : "";
}

function einstFelderFuellen(status) {
  einstEl("e_sprache").value = status.sprache === "en" || status.sprache === "de" ? status.sprache : SPRACHE;
  const token = einstEl("e_token");
  token.value = "";
  token.placeholder = t(status.token_gesetzt ? "e_token_ph_da" : "e_token_ph_leer");
  einstEl("e_port").value = Number(status.port) > 0 ? String(status.port) : String(STANDARD_PORT);
  for (const [id, wert] of [["e_csv", status.datenordner], ["e_cover", status.cover_ordner], ["e_backupordner", status.backup_ordner]]) {
    const feld = einstEl(id);
    feld.value = String(wert ?? "");
    feld.title = feld.value;
  }
  einstEl("e_behalten").value = String(Number.isInteger(status.backups_behalten) ? status.backups_behalten : 30);
  einstEl("e_startbackup").checked = Boolean(status.backup_beim_start);
  einstEl("statusZeile").textContent = t("statuszeile", { n: Number(status.anzahl) || 0, v: status.version ?? "" });
}

// The ways into the sync and the duplicate finder show once those screens exist.
function einstiegeZeigen() {
  einstEl("abgleichKasten").hidden = typeof abgleichOeffnen !== "function";
  einstEl("dupKasten").hidden = typeof dupDialogOeffnen !== "function";
}

function verwaltungFuellen(status) {
  const ordner = einstLetzterTeil(status.cover_ordner) || "Photos";
  einstEl("verwCoverText").innerHTML = t("verw_cover_text", { ordner: '<code class="mono">' + escape_(ordner) + "</code>" });
  einstEl("herstellerBereich").hidden = !herstellerSichtbar;
  einstEl("ausFehler").hidden = true;
}

// ziel "zurListe" brings the backup list itself into view, for the way back from a damaged file.
async function einstellungenOeffnen(reiter, ziel) {
  let status;
  try {
    status = await api("api/status");
  } catch (fehler) {
    melden(fehler.message, "fehler");
    return false;
  }
  status_ = status;
  einstFelderFuellen(status);
  zweitzielFuellen(status);
  verwaltungFuellen(status);
  einstiegeZeigen();
  reiterWaehlen(typeof reiter === "string" ? reiter : einstReiter);
  const geladen = backupsLaden();
  dialogAuf("dlgEinstellungen");
  if (ziel === "zurListe") geladen.then(() => einstEl("backupListe").scrollIntoView({ block: "start" }));
  return true;
}

// ---- saving ----

function einstGanzeZahl(text) {
  const zahl = Number.parseInt(String(text ?? "").trim(), 10);
  return Number.isFinite(zahl) ? zahl : NaN;
}

// A new second target is kept only once a backup there has worked; a target that cannot take a
// backup would otherwise sit in the settings and fail at every start unnoticed.
async function neuesZweitzielErproben(ordner) {
  if (ordner === "" || ordner === String(status_.zweitsicherung ?? "").trim()) return true;
  try {
    const antwort = await api("api/backup/extern", { ordner });
    zweitMelden(t("zweit_gesichert", { datei: antwort.datei ?? "" }), "gut");
    return true;
  } catch (fehler) {
    reiterWaehlen("backup");
    zweitMelden(t("zweit_nicht_gespeichert", { grund: fehler.message }), "fehler");
    melden(t("zweit_nicht_gespeichert", { grund: fehler.message }), "fehler");
    return false;
  }
}

async function einstellungenSpeichern() {
  const knopf = einstEl("btnEinstellungenSpeichern");
  if (knopf.disabled) return;
  knopf.disabled = true;
  try {
    const ziel = einstEl("e_zweitsicherung").value.trim();
    if (!(await neuesZweitzielErproben(ziel))) return;
    const port = einstGanzeZahl(einstEl("e_port").value);
    const behalten = einstGanzeZahl(einstEl("e_behalten").value);
    const daten = {
      sprache: einstEl("e_sprache").value,
      port: Number.isNaN(port) || port === 0 ? STANDARD_PORT : port,
      backups_behalten: Number.isNaN(behalten) ? 0 : behalten,
      backup_beim_start: einstEl("e_startbackup").checked ? "1" : "0",
      zweitsicherung: ziel,
    };
    const token = einstEl("e_token").value.trim();
    if (token !== "") daten.discogs_token = token;
    status_ = await api("api/config", daten);
    einstEl("e_token").value = "";
    dialogZu("dlgEinstellungen");
    await allesLaden();
    melden(t("m_einst_gespeichert"), "gut");
  } catch (fehler) {
    melden(fehler.message, "fehler");
  } finally {
    knopf.disabled = false;
  }
}

// ---- general tab: folders, reload, the ways into the sync and the duplicate finder ----

async function einstOrdnerOeffnen(was) {
  try {
    await api("api/ordner?was=" + encodeURIComponent(was));
  } catch (fehler) {
    melden(fehler.message, "fehler");
  }
}

async function datenNeuLaden() {
  try {
    await api("api/neu-laden", { x: "1" });
    await allesLaden();
    melden(t("m_csv_neu"), "gut");
  } catch (fehler) {
    melden(fehler.message, "fehler");
  }
}

function abgleichAufrufen() {
  dialogZu("dlgEinstellungen");
  if (typeof abgleichOeffnen === "function") abgleichOeffnen();
}

function dubletteAufrufen() {
  if (typeof dupDialogOeffnen === "function") dupDialogOeffnen();
}

// ---- backups ----

function backupZeile(eintrag) {
  const zeile = document.createElement("div");
  zeile.className = "backupzeile";
  const text = document.createElement("div");
  text.className = "backuptext";
  const name = document.createElement("b");
  name.textContent = String(eintrag.datei ?? "");
  name.title = name.textContent;
  const angaben = document.createElement("span");
  angaben.className = "backupangaben";
  let zeileText = String(eintrag.zeitpunkt ?? "") + " · ";
  const anzahl = Number(eintrag.platten);
  if (eintrag.platten !== undefined && eintrag.platten !== null && Number.isFinite(anzahl) && anzahl >= 0) zeileText += t("backup_platten", { n: anzahl });
  zeileText += Math.max(1, Math.round((Number(eintrag.groesse) || 0) / 1024)) + " KB";
  if (eintrag.art === "csv") zeileText += " · " + t("backup_alt_csv");
  angaben.textContent = zeileText;
  text.append(name, angaben);

  const zurueck = document.createElement("button");
  zurueck.type = "button";
  zurueck.className = "btn klein";
  zurueck.textContent = t("backup_wiederherstellen");
  zurueck.addEventListener("click", () => backupWiederherstellen(eintrag.datei));
  const weg = document.createElement("button");
  weg.type = "button";
  weg.className = "btn klein gefahr";
  weg.textContent = "🗑";
  weg.title = t("backup_loeschen_tt");
  weg.setAttribute("aria-label", t("backup_loeschen_tt"));
  weg.addEventListener("click", () => backupLoeschen(eintrag.datei));
  const knoepfe = document.createElement("div");
  knoepfe.className = "backupknoepfe";
  knoepfe.append(zurueck, weg);
  zeile.append(text, knoepfe);
  return zeile;
}

async function backupsLaden() {
  const liste = einstEl("backupListe");
  try {
    const antwort = await api("api/backups");
    const eintraege = Array.isArray(antwort.backups) ? antwort.backups : [];
    if (eintraege.length === 0) {
      const leer = document.createElement("p");
      leer.className = "backupleer";
      leer.textContent = t("backup_keine");
      liste.replaceChildren(leer);
      return;
    }
    liste.replaceChildren(...eintraege.map(backupZeile));
  } catch (fehler) {
    melden(fehler.message, "fehler");
  }
}

// Shows the outcome of the last copy to the second target, as the status reports it.
function zweitStandZeigen(status) {
  const stand = String(status.zweitsicherung_stand ?? "");
  if (String(status.zweitsicherung ?? "").trim() === "" || stand === "") return false;
  if (status.zweitsicherung_ok) zweitMelden(t("zweit_stand_ok", { datei: stand }), "gut");
  else zweitMelden(t("zweit_stand_fehler", { grund: stand }), "fehler");
  return true;
}

async function backupJetzt() {
  const knopf = einstEl("btnBackupJetzt");
  if (knopf.disabled) return;
  knopf.disabled = true;
  try {
    const antwort = await api("api/backup", { x: "1" });
    melden(t("m_backup_erstellt", { datei: antwort.datei ?? "" }), "gut");
    await backupsLaden();
    if (einstEl("e_zweitsicherung").value.trim() !== "") {
      status_ = await api("api/status");
      zweitStandZeigen(status_);
    }
  } catch (fehler) {
    melden(fehler.message, "fehler");
  } finally {
    knopf.disabled = false;
  }
}

async function backupWiederherstellen(datei) {
  if (!confirm(t("m_backup_frage", { datei }))) return;
  try {
    const antwort = await api("api/backup/wiederherstellen", { datei });
    let text = t("m_backup_zurueck", { n: Number(antwort.anzahl) || 0 });
    if (antwort.sicherung) text += t("m_backup_sicherung", { datei: antwort.sicherung });
    await allesLaden();
    await backupsLaden();
    einstEl("statusZeile").textContent = t("statuszeile", { n: Number(status_.anzahl) || 0, v: status_.version ?? "" });
    melden(text, "gut");
  } catch (fehler) {
    melden(fehler.message, "fehler");
  }
}

async function backupLoeschen(datei) {
  if (!confirm(t("m_backup_loeschen_frage", { datei }))) return;
  try {
    await api("api/backup/loeschen", { datei });
    await backupsLaden();
    melden(t("m_backup_geloescht"), "gut");
  } catch (fehler) {
    melden(fehler.message, "fehler");
  }
}

// ---- second backup location ----

function zweitMelden(text, art) {
  const zeile = einstEl("zweitMeldung");
  zeile.textContent = text;
  zeile.className = "zweitmeldung " + (art === "gut" ? "gut" : "fehler");
  zeile.hidden = false;
}

function groesseLesbar(bytes) {
  let zahl = Number(bytes);
  if (bytes === undefined || bytes === null || bytes === "" || !Number.isFinite(zahl) || zahl < 0) return "";
  const einheiten = ["B", "KB", "MB", "GB", "TB"];
  let stufe = 0;
  while (zahl >= 1024 && stufe < einheiten.length - 1) {
    zahl /= 1024;
    stufe++;
  }
  const text = stufe >= 3 ? zahl.toFixed(1) : String(Math.round(zahl));
  return text + " " + einheiten[stufe];
}

// Drives are mount points here and letters on Windows; the subfolder joins each the usual way.
function zweitOrdnerFuer(laufwerk) {
  const text = String(laufwerk);
  if (/^[A-Za-z]:\\?$/.test(text)) return text.replace(/\\$/, "") + "\\" + ZWEIT_UNTERORDNER;
  return text.replace(/\/+$/, "") + "/" + ZWEIT_UNTERORDNER;
}

function laufwerkText(lw) {
  const art = lw.art === "wechsel" ? "zweit_lw_wechsel" : lw.art === "netz" ? "zweit_lw_netz" : "zweit_lw_fest";
  const laufwerk = String(lw.laufwerk ?? "");
  if (lw.erreichbar === false) return laufwerk + " (" + t(art) + ") – " + t("zweit_lw_weg");
  let text = laufwerk + " ";
  const name = String(lw.name ?? "").trim();
  // A mount point mostly ends in the volume's name already; it is not said twice.
  if (name !== "" && name !== einstLetzterTeil(laufwerk)) text += name + " ";
  text += "(" + t(art) + ")";
  const frei = groesseLesbar(lw.frei);
  if (frei !== "") text += " · " + frei;
  return text;
}

function laufwerkeErsteZeile() {
  const auswahl = einstEl("e_zweitlaufwerk");
  const erste = document.createElement("option");
  erste.value = "";
  erste.textContent = t("zweit_laufwerk_waehlen");
  auswahl.replaceChildren(erste);
  auswahl.setAttribute("aria-label", t("zweit_laufwerk_waehlen"));
  return auswahl;
}

async function laufwerkeLaden() {
  const auswahl = laufwerkeErsteZeile();
  let liste;
  try {
    liste = await api("api/laufwerke");
  } catch {
    return; // the path can still be typed
  }
  for (const lw of Array.isArray(liste.laufwerke) ? liste.laufwerke : []) {
    if (!lw || typeof lw.laufwerk !== "string" || lw.laufwerk === "") continue;
    const option = document.createElement("option");
    option.value = lw.laufwerk;
    option.textContent = laufwerkText(lw);
    option.title = option.textContent;
    option.disabled = lw.erreichbar === false;
    auswahl.append(option);
  }
}

function zweitzielFuellen(status) {
  einstEl("e_zweitsicherung").value = String(status.zweitsicherung ?? "");
  einstEl("btnZweitDurchsuchen").hidden = status.ordnerdialog !== true;
  einstEl("zweitMeldung").hidden = true;
  zweitStandZeigen(status);
  laufwerkeLaden();
}

function laufwerkGewaehlt() {
  const auswahl = einstEl("e_zweitlaufwerk");
  const laufwerk = auswahl.value;
  auswahl.selectedIndex = 0;
  if (laufwerk === "") return;
  einstEl("e_zweitsicherung").value = zweitOrdnerFuer(laufwerk);
  zweitZielPruefen();
}

async function zweitDurchsuchen() {
  const feld = einstEl("e_zweitsicherung");
  try {
    const antwort = await api("api/ordnerwahl", { start: feld.value.trim() });
    if (antwort.ok === true && typeof antwort.ordner === "string" && antwort.ordner !== "") {
      feld.value = antwort.ordner;
      zweitZielPruefen();
    }
  } catch {
    zweitMelden(t("zweit_kein_dialog"), "fehler");
  }
}

async function zweitZielPruefen() {
  const ordner = einstEl("e_zweitsicherung").value.trim();
  if (ordner === "") {
    zweitMelden(t("zweit_leer"), "fehler");
    return;
  }
  try {
    const antwort = await api("api/backup/zielpruefen", { ordner });
    if (antwort.ok === true) {
      const frei = Number(antwort.frei);
      zweitMelden(frei > 0 ? t("zweit_ok", { frei: groesseLesbar(frei) }) : t("zweit_ok_ohne"), "gut");
    } else {
      zweitMelden(t("zweit_fehler"), "fehler");
    }
  } catch (fehler) {
    zweitMelden(fehler.message, "fehler");
  }
}

async function zweitJetzt() {
  const ordner = einstEl("e_zweitsicherung").value.trim();
  if (ordner === "") {
    zweitMelden(t("zweit_leer"), "fehler");
    return;
  }
  const knopf = einstEl("btnZweitJetzt");
  if (knopf.disabled) return;
  knopf.disabled = true;
  try {
    const antwort = await api("api/backup/extern", { ordner });
    // Remembered only now that a backup has arrived there.
    status_ = await api("api/config", { zweitsicherung: ordner });
    const text = t("zweit_gesichert", { datei: antwort.datei ?? "" });
    zweitMelden(text, "gut");
    melden(text, "gut");
  } catch (fehler) {
    zweitMelden(fehler.message, "fehler");
  } finally {
    knopf.disabled = false;
  }
}

async function zweitOeffnen() {
  try {
    await api("api/ordner?was=zweitsicherung");
  } catch (fehler) {
    zweitMelden(fehler.message, "fehler");
  }
}

async function zweitAus() {
  einstEl("e_zweitsicherung").value = "";
  try {
    status_ = await api("api/config", { zweitsicherung: "" });
    zweitMelden(t("zweit_entfernt"), "gut");
  } catch (fehler) {
    zweitMelden(fehler.message, "fehler");
  }
}

// ---- maintenance ----

async function masterPhotosLeeren() {
  if (!confirm(t("m_cover_frage"))) return;
  try {
    const antwort = await api("api/master/photos-leeren", { x: "1" });
    await allesLaden();
    melden(t("m_cover_geloescht", { n: Number(antwort.geloescht) || 0 }), "gut");
  } catch (fehler) {
    melden(fehler.message, "fehler");
  }
}

async function masterZuruecksetzen() {
  if (!confirm(t("m_reset_frage"))) return;
  try {
    await api("api/master/zuruecksetzen", { x: "1" });
  } catch (fehler) {
    melden(fehler.message, "fehler");
    return;
  }
  dialogZu("dlgEinstellungen");
  // The language is reset too: the first-start choice comes again, as at delivery.
  sprachwahlBestaetigt = false;
  sprachwahlSprache = "";
  try {
    await allesLaden();
  } catch (fehler) {
    startFehlerMelden(fehler);
  }
  melden(t("m_reset_fertig"), "gut");
}

function ausFehlerZeigen(text) {
  const zeile = einstEl("ausFehler");
  zeile.textContent = text;
  zeile.hidden = false;
}

async function auslieferungHerstellen() {
  const knopf = einstEl("btnAuslieferung");
  if (knopf.disabled) return;
  einstEl("ausFehler").hidden = true;
  const feld = einstEl("m_passwort_aus");
  const passwort = feld.value;
  if (passwort === "") {
    ausFehlerZeigen(t("verw_test_fehlt"));
    feld.focus();
    return;
  }
  if (!confirm(t("m_aus_frage"))) return;
  knopf.disabled = true;
  try {
    const antwort = await api("api/master/auslieferung", { passwort });
    feld.value = "";
    melden(t("m_aus_fertig", { n: Number(antwort.geloescht) || 0 }), "gut");
    dialogZu("dlgEinstellungen");
    // A moment for the toast to be read; the page then starts as on the very first day.
    setTimeout(() => location.reload(), 1200);
  } catch (fehler) {
    ausFehlerZeigen(fehler.message);
    knopf.disabled = false;
  }
}

// F10: the maintainer area stays visible from now on and the settings show it.
async function herstellerbereichZeigen() {
  herstellerSichtbar = true;
  const sprachwahl = einstEl("dlgSprache");
  if (sprachwahl && !sprachwahl.hidden) dialogZu("dlgSprache");
  if (einstellungenOffen()) {
    reiterWaehlen("master");
    einstEl("herstellerBereich").hidden = false;
  } else if (!(await einstellungenOeffnen("master"))) {
    return;
  }
  melden(t("m_master_frei"), "gut");
}

// Closed while no language has been chosen yet (F10 put the first-start choice aside), the
// settings hand back to that choice instead of leaving an empty page.
function nachEinstellungenZu() {
  if (!status_.sprache && !sprachwahlBestaetigt) queueMicrotask(() => sprachwahlZeigen());
  return true;
}

// ---- binding ----

function einstellungenBinden() {
  for (const knopf of document.querySelectorAll("#dlgEinstellungen .reiter")) {
    knopf.addEventListener("click", () => reiterWaehlen(knopf.dataset.reiter));
  }
  // Arrow keys move along the tabs, as in any tab list.
  document.querySelector("#dlgEinstellungen .reiterleiste").addEventListener("keydown", (ereignis) => {
    if (ereignis.key !== "ArrowRight" && ereignis.key !== "ArrowLeft") return;
    const werte = Object.keys(REITER);
    const schritt = ereignis.key === "ArrowRight" ? 1 : werte.length - 1;
    reiterWaehlen(werte[(werte.indexOf(einstReiter) + schritt) % werte.length]);
    document.querySelector(`#dlgEinstellungen .reiter[data-reiter="${einstReiter}"]`).focus();
    ereignis.preventDefault();
  });
  const klick = (id, aktion) => einstEl(id).addEventListener("click", aktion);
  klick("btnEinstellungenSpeichern", einstellungenSpeichern);
  klick("btnAbgleichAuf", abgleichAufrufen);
  klick("btnDupAuf", dubletteAufrufen);
  klick("btnOrdnerCsv", () => einstOrdnerOeffnen("daten"));
  klick("btnOrdnerCover", () => einstOrdnerOeffnen("cover"));
  klick("btnNeuLaden", datenNeuLaden);
  klick("btnBackupJetzt", backupJetzt);
  klick("btnOrdnerBackup", () => einstOrdnerOeffnen("backup"));
  klick("btnZweitDurchsuchen", zweitDurchsuchen);
  klick("btnZweitPruefen", zweitZielPruefen);
  klick("btnZweitJetzt", zweitJetzt);
  klick("btnZweitOeffnen", zweitOeffnen);
  klick("btnZweitAus", zweitAus);
  klick("btnMasterPhotos", masterPhotosLeeren);
  klick("btnMasterReset", masterZuruecksetzen);
  klick("btnAuslieferung", auslieferungHerstellen);
  einstEl("e_zweitlaufwerk").addEventListener("change", laufwerkGewaehlt);
  einstEl("m_passwort_aus").addEventListener("keydown", (ereignis) => {
    if (ereignis.key === "Enter") {
      ereignis.preventDefault();
      auslieferungHerstellen();
    }
  });
  dialogWaechter.dlgEinstellungen = nachEinstellungenZu;
  laufwerkeErsteZeile();
  reiterWaehlen("allgemein");
}

einstellungenBinden();
