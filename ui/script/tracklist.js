// A record's tracklist: the one-line text it is stored as, its display grouped by side in the
// record dialog, and the small editor in which the rows are typed, moved and removed.

// ---- the tracklist text ----

// Tracks are joined with " | ". A bar inside a track is written "\|" so that it never splits the
// track; a text written before that rule has no "\|" and reads exactly as it always did.
const TRACK_TRENNER = " | ";
const DAUER_AM_ENDE = /^(.*?)\s*\((\d{1,3}:\d{2}(?::\d{2})?)\)\s*$/s;
const POSITION_AM_ANFANG = /^([A-Za-z]{0,2}\d{0,3}[a-z]?)[.)]\s+(.*)$/s;

function trackStuecke(text) {
  const stuecke = [];
  let stueck = "";
  const s = String(text ?? "");
  for (let i = 0; i < s.length; i++) {
    const zeichen = s[i];
    if (zeichen === "\\" && s[i + 1] === "|") {
      stueck += "|";
      i++;
    } else if (zeichen === "|") {
      stuecke.push(stueck);
      stueck = "";
    } else {
      stueck += zeichen;
    }
  }
  stuecke.push(stueck);
  return stuecke.map((teil) => teil.trim()).filter((teil) => teil !== "");
}

function trackLesen(stueck) {
  let rest = stueck;
  let dauer = "";
  const d = DAUER_AM_ENDE.exec(rest);
  if (d) {
    rest = d[1].trim();
    dauer = d[2];
  }
  const p = POSITION_AM_ANFANG.exec(rest);
  if (p && p[1] !== "") return { pos: p[1], titel: p[2].trim(), dauer };
  return { pos: "", titel: rest, dauer };
}

function tracksLesen(text) {
  return trackStuecke(text).map(trackLesen);
}

function trackSchreiben(track) {
  const pos = String(track.pos ?? "").trim();
  const titel = String(track.titel ?? "").trim();
  const dauer = String(track.dauer ?? "").trim();
  let text = (pos ? pos + ". " : "") + titel + (dauer ? " (" + dauer + ")" : "");
  return text.replace(/\|/g, "\\|");
}

function tracksSchreiben(tracks) {
  return (tracks || [])
    .filter((track) => String(track.titel ?? "").trim() !== "")
    .map(trackSchreiben)
    .join(TRACK_TRENNER);
}

// ---- sides and durations ----

function trackSeite(pos) {
  const m = /^[A-Za-z]+/.exec(String(pos ?? "").trim());
  return m ? m[0].toUpperCase() : "";
}

function dauerSekunden(text) {
  const teile = String(text ?? "").trim().split(":");
  if (teile.length < 2 || teile.length > 3) return 0;
  if (!teile.every((teil) => /^\d+$/.test(teil))) return 0;
  const zahlen = teile.map(Number);
  return zahlen.length === 3 ? zahlen[0] * 3600 + zahlen[1] * 60 + zahlen[2] : zahlen[0] * 60 + zahlen[1];
}

function dauerText(sekunden) {
  const s = Math.max(0, Math.floor(sekunden));
  const stunden = Math.floor(s / 3600);
  const minuten = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, "0");
  return stunden > 0 ? `${stunden}:${String(minuten).padStart(2, "0")}:${rest}` : `${minuten}:${rest}`;
}

function spielzeit(tracks) {
  return (tracks || []).reduce((summe, track) => summe + dauerSekunden(track.dauer), 0);
}

// Groups in the order their side first occurs; a track joins its side's group even when other
// sides came in between.
function trackGruppen(tracks) {
  const gruppen = new Map();
  for (const track of tracks) {
    const seite = trackSeite(track.pos);
    if (!gruppen.has(seite)) gruppen.set(seite, []);
    gruppen.get(seite).push(track);
  }
  return [...gruppen].map(([seite, liste]) => ({ seite, tracks: liste }));
}

// The position a new row proposes: the nearest numbered position above, counted on.
function naechstePosition(tracks) {
  if (!tracks || tracks.length === 0) return "A1";
  for (let i = tracks.length - 1; i >= 0; i--) {
    const m = /^([A-Za-z]*)(\d+)$/.exec(String(tracks[i].pos ?? "").trim());
    if (!m) continue;
    const zahl = String(Number(m[2]) + 1);
    return m[1] + zahl.padStart(m[2].length, "0");
  }
  return "";
}

// ---- display in the record dialog ----

function trackAnzeigeSetzen() {
  const feld = document.getElementById("f_tracklist");
  const anzeige = document.getElementById("trackAnzeige");
  const knopf = document.getElementById("btnTracks");
  if (!feld || !anzeige || !knopf) return;
  const tracks = tracksLesen(feld.value);
  knopf.textContent = t(tracks.length ? "tracks_bearbeiten" : "tracks_anlegen");
  if (tracks.length === 0) {
    anzeige.innerHTML = `<p class="tracksleer">${escape_(t("tracks_leer"))}</p>`;
    return;
  }
  const gruppen = trackGruppen(tracks);
  const mitKopf = gruppen.length > 1 || gruppen[0].seite !== "";
  let html = "";
  for (const gruppe of gruppen) {
    if (mitKopf) {
      const kopf = gruppe.seite ? t("tracks_seite", { seite: gruppe.seite }) : t("tracks_ohne_seite");
      html += `<div class="trackseite">${escape_(kopf)}</div>`;
    }
    for (const track of gruppe.tracks) {
      html += '<div class="track">'
        + `<span class="trackpos">${escape_(track.pos || "–")}</span>`
        + `<span class="tracktitel">${escape_(track.titel)}</span>`
        + `<span class="trackdauer">${escape_(track.dauer)}</span></div>`;
    }
  }
  const summe = spielzeit(tracks);
  html += '<div class="trackfuss">' + escape_(t("tracks_anzahl", { n: tracks.length }))
    + (summe > 0 ? " · " + escape_(t("tracks_dauer", { zeit: dauerText(summe) })) : "") + "</div>";
  anzeige.innerHTML = html;
}

// ---- the editor ----

let trackEntwurf = [];

function trackZeileHtml(track, i, anzahl) {
  return `<div class="trackzeile" data-i="${i}">`
    + `<input type="text" data-teil="pos" value="${escape_(track.pos)}" placeholder="${escape_(t("tracks_ph_pos"))}" autocomplete="off" spellcheck="false">`
    + `<input type="text" data-teil="titel" value="${escape_(track.titel)}" title="${escape_(track.titel)}" placeholder="${escape_(t("tracks_ph_titel"))}" autocomplete="off">`
    + `<input type="text" data-teil="dauer" value="${escape_(track.dauer)}" placeholder="${escape_(t("tracks_ph_dauer"))}" autocomplete="off" spellcheck="false">`
    + '<span class="trackknoepfe">'
    + `<button type="button" class="btn klein" data-tun="hoch" title="${escape_(t("tracks_hoch"))}"${i === 0 ? " disabled" : ""}>▲</button>`
    + `<button type="button" class="btn klein" data-tun="runter" title="${escape_(t("tracks_runter"))}"${i === anzahl - 1 ? " disabled" : ""}>▼</button>`
    + `<button type="button" class="btn klein gefahr" data-tun="weg" title="${escape_(t("tracks_weg"))}">✕</button>`
    + "</span></div>";
}

function trackZeilenZeichnen() {
  const zeilen = document.getElementById("trackZeilen");
  zeilen.innerHTML = trackEntwurf.map((track, i) => trackZeileHtml(track, i, trackEntwurf.length)).join("");
  trackSummeSetzen();
}

function trackSummeSetzen() {
  const mitTitel = trackEntwurf.filter((track) => String(track.titel ?? "").trim() !== "").length;
  const summe = spielzeit(trackEntwurf);
  let text = "";
  if (mitTitel > 0) {
    text = t("tracks_anzahl", { n: mitTitel });
    if (summe > 0) text += " · " + dauerText(summe);
  }
  document.getElementById("trackSumme").textContent = text;
}

function trackTitelFokus(i) {
  const feld = document.querySelector(`#trackZeilen .trackzeile[data-i="${i}"] input[data-teil="titel"]`);
  if (feld) feld.focus();
}

function trackEditorOeffnen() {
  trackEntwurf = tracksLesen(document.getElementById("f_tracklist").value);
  if (trackEntwurf.length === 0) trackEntwurf = [{ pos: "A1", titel: "", dauer: "" }];
  trackZeilenZeichnen();
  dialogAuf("dlgTracks");
  setTimeout(() => trackTitelFokus(0), 60);
}

function trackZeileDazu() {
  trackEntwurf.push({ pos: naechstePosition(trackEntwurf), titel: "", dauer: "" });
  trackZeilenZeichnen();
  trackTitelFokus(trackEntwurf.length - 1);
}

function trackKnopf(ereignis) {
  const knopf = ereignis.target.closest("button[data-tun]");
  if (!knopf) return;
  const i = Number(knopf.closest(".trackzeile").dataset.i);
  const tun = knopf.dataset.tun;
  if (tun === "hoch" && i > 0) [trackEntwurf[i - 1], trackEntwurf[i]] = [trackEntwurf[i], trackEntwurf[i - 1]];
  else if (tun === "runter" && i < trackEntwurf.length - 1) [trackEntwurf[i + 1], trackEntwurf[i]] = [trackEntwurf[i], trackEntwurf[i + 1]];
  else if (tun === "weg") trackEntwurf.splice(i, 1);
  else return;
  trackZeilenZeichnen();
  // The focus follows the moved row, so a row can be walked up or down key by key.
  const ziel = tun === "hoch" ? i - 1 : tun === "runter" ? i + 1 : Math.min(i, trackEntwurf.length - 1);
  const zielKnopf = document.querySelector(`#trackZeilen .trackzeile[data-i="${ziel}"] button[data-tun="${tun}"]:not(:disabled)`);
  if (zielKnopf) zielKnopf.focus();
  else if (ziel >= 0) trackTitelFokus(ziel);
}

function trackTippen(ereignis) {
  const feld = ereignis.target.closest("input[data-teil]");
  if (!feld) return;
  const i = Number(feld.closest(".trackzeile").dataset.i);
  if (!trackEntwurf[i]) return;
  trackEntwurf[i][feld.dataset.teil] = feld.value;
  // A narrow window cuts long titles; the tooltip shows them whole.
  if (feld.dataset.teil === "titel") feld.title = feld.value;
  trackSummeSetzen();
}

function tracksUebernehmen() {
  document.getElementById("f_tracklist").value = tracksSchreiben(trackEntwurf);
  trackAnzeigeSetzen();
  if (typeof aenderungPruefen === "function") aenderungPruefen();
  dialogZu("dlgTracks");
}

function trackEditorBinden() {
  document.getElementById("btnTracks").addEventListener("click", trackEditorOeffnen);
  document.getElementById("btnTrackPlus").addEventListener("click", trackZeileDazu);
  document.getElementById("btnTracksUebernehmen").addEventListener("click", tracksUebernehmen);
  const zeilen = document.getElementById("trackZeilen");
  zeilen.addEventListener("click", trackKnopf);
  zeilen.addEventListener("input", trackTippen);
}
