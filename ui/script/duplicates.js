// The duplicate finder: groups records entered more than once, suggests the most complete entry
// to keep, takes details over from the entries that go, then deletes them.

// The fields of the record form; the ones the finder weighs and takes over.
const DUP_FELDER = ["kuenstler", "album", "jahr", "label", "katalognummer", "format", "genre", "stil", "land",
  "regal", "fach", "position", "zustand_platte", "zustand_cover", "kaufpreis", "kaufdatum", "haendler", "cover_datei",
  "cover_url", "discogs_id", "discogs_url", "tracklist", "notizen", "verkaufspreis", "preis_stand", "angebote",
  "bewertung", "favorit", "verliehen_an", "verliehen_am", "rueckgabe_am"];

function dupWert(p, feld) {
  const wert = p ? p[feld] : "";
  return wert == null ? "" : String(wert).trim();
}

// Lower case, then only letters and digits of every script; composed and decomposed accents alike.
function dupNormal(text) {
  return String(text ?? "").normalize("NFC").toLowerCase().replace(/[^\p{L}\p{N}]+/gu, "");
}

// The marks by which two entries are the same record: the release number, and artist with
// album. A name needs both parts, or every record without an album would be one record.
function dupSchluessel(p) {
  const marken = [];
  const release = dupWert(p, "discogs_id");
  if (release) marken.push("id:" + release);
  const kuenstler = dupNormal(p.kuenstler);
  const album = dupNormal(p.album);
  if (kuenstler && album) marken.push("n:" + kuenstler + "|" + album);
  return marken;
}

function dupGewicht(p) {
  let gewicht = 0;
  for (const feld of DUP_FELDER) if (dupWert(p, feld)) gewicht++;
  if (dupWert(p, "cover_datei")) gewicht += 3;
  if (dupWert(p, "regal")) gewicht += 2;
  return gewicht;
}

// Groups of at least two records, in list order of their first member, each sorted heaviest
// first. Records share a group through shared marks, also through a chain of them; but two
// different release numbers are two pressings and never one group, so a union that would
// join them is left out. A record without a number that names such pressings joins the first
// of them in list order.
function dupGruppenFinden(liste = platten) {
  const eltern = liste.map((_, i) => i);
  // The release number a group carries, at its root; "" for none yet.
  const release = liste.map((p) => dupWert(p, "discogs_id"));
  const wurzel = (i) => {
    while (eltern[i] !== i) {
      eltern[i] = eltern[eltern[i]];
      i = eltern[i];
    }
    return i;
  };
  const vereinen = (a, b) => {
    const ra = wurzel(a);
    const rb = wurzel(b);
    if (ra === rb) return;
    if (release[ra] && release[rb] && release[ra] !== release[rb]) return;
    // The earlier record stays the root, so a group is named by its first member.
    const [oben, unten] = ra < rb ? [ra, rb] : [rb, ra];
    eltern[unten] = oben;
    release[oben] = release[oben] || release[unten];
  };
  const erster = new Map();
  liste.forEach((p, i) => {
    for (const marke of dupSchluessel(p)) {
      if (erster.has(marke)) vereinen(erster.get(marke), i);
      else erster.set(marke, i);
    }
  });
  const gruppen = new Map();
  liste.forEach((p, i) => {
    const r = wurzel(i);
    if (!gruppen.has(r)) gruppen.set(r, []);
    gruppen.get(r).push({ p, i, gewicht: dupGewicht(p) });
  });
  return [...gruppen.values()]
    .filter((g) => g.length > 1)
    .sort((a, b) => a[0].i - b[0].i)
    .map((g) => g.sort((x, y) => y.gewicht - x.gewicht || x.i - y.i).map((eintrag) => eintrag.p));
}

// ---- drawing ----

function dupTitelText(p) {
  return (dupWert(p, "kuenstler") || "—") + " – " + (dupWert(p, "album") || "—");
}

function dupAngabenText(p) {
  const ort = typeof standortKurz === "function" ? standortKurz(p) : dupWert(p, "regal");
  const teile = [dupWert(p, "jahr"), dupWert(p, "label"), ort, dupWert(p, "zustand_platte")].filter((teil) => teil !== "");
  return teile.length ? teile.join(" · ") : t("dup_ohne_angaben");
}

function dupEintragHtml(p, bleibt) {
  const datei = dupWert(p, "cover_datei");
  const bild = datei
    ? `<img src="${escape_("cover/" + encodeURIComponent(datei))}" loading="lazy" decoding="async" alt="">`
    : "";
  const titel = dupTitelText(p);
  const angaben = dupAngabenText(p);
  // "stays" stands apart, so a long line of details is cut before it and never hides it.
  const behalten = bleibt ? " · " + t("dup_vorschlag_behalten") : "";
  return `<label class="dupeintrag${bleibt ? " bleibt" : ""}">` +
    `<input type="checkbox" value="${escape_(p.id)}"${bleibt ? "" : " checked"}>` +
    `<span class="dupcover">${bild}</span>` +
    `<span class="duptext"><b title="${escape_(titel)}">${escape_(titel)}</b>` +
    `<span class="dupzeile" title="${escape_(angaben + behalten)}"><span class="dupangaben">${escape_(angaben)}</span>` +
    (behalten ? `<span class="dupbleibt">${escape_(behalten)}</span>` : "") + "</span></span></label>";
}

function dupZeichnen() {
  const gruppen = dupGruppenFinden();
  const hinweis = document.getElementById("dupHinweis");
  const zuViel = gruppen.reduce((summe, g) => summe + g.length - 1, 0);
  // The text table's own markup; the numbers are numbers.
  hinweis.innerHTML = gruppen.length ? t("dup_gefunden", { gruppen: gruppen.length, n: zuViel }) : escape_(t("dup_nichts"));
  document.getElementById("btnDupNichts").hidden = gruppen.length === 0;
  document.getElementById("btnDupLoeschen").hidden = gruppen.length === 0;
  document.getElementById("dupListe").innerHTML = gruppen.map((g) => {
    const kopf = dupTitelText(g[0]) + " · " + t("dup_mal", { n: g.length });
    return `<section class="dupgruppe"><h3 title="${escape_(kopf)}">${escape_(kopf)}</h3>` +
      g.map((p, i) => dupEintragHtml(p, i === 0)).join("") + "</section>";
  }).join("");
}

function dupDialogOeffnen() {
  dupZeichnen();
  dialogAuf("dlgDup");
}

// ---- deleting ----

function dupAngehakt() {
  return new Set([...document.querySelectorAll("#dupListe input[type=checkbox]:checked")].map((kasten) => kasten.value));
}

// The fields the staying entry lacks, each from the first entry to go that has it, and the
// Discogs collection entry, so the next sync does not bring a deleted entry back.
function dupErgaenzung(bleibt, gehen) {
  const felder = {};
  for (const feld of [...DUP_FELDER, "discogs_instanz"]) {
    if (dupWert(bleibt, feld)) continue;
    const quelle = gehen.find((p) => dupWert(p, feld));
    if (quelle) felder[feld] = dupWert(quelle, feld);
  }
  return felder;
}

// Takes the run lock, so no Discogs sync or price refresh of any window changes the list
// meanwhile; false after telling why it could not.
async function dupSperreNehmen(sperre) {
  try {
    await sperre.nehmen();
    return true;
  } catch (fehler) {
    melden(fehler.status === 409 ? t("dup_abgleich") : fehler.message, "fehler");
    return false;
  }
}

// Deletes the ticked entries group by group. A group whose details could not be taken over is
// left alone: deleting it would lose what only its deleted entries carry. The groups are found
// again in the list as it stands now, which another window may have changed since the dialog
// was drawn.
async function dupLoeschen() {
  const angehakt = dupAngehakt();
  if (angehakt.size === 0) {
    melden(t("dup_nichts_gewaehlt"), "fehler");
    return;
  }
  if (!confirm(t("dup_frage", { n: angehakt.size }))) return;
  const knopf = document.getElementById("btnDupLoeschen");
  knopf.disabled = true;
  // The deletions are short; a lock lost meanwhile stops nothing of them.
  const sperre = laufSperre(() => {});
  let gesperrt = false;
  try {
    if (!(await dupSperreNehmen(sperre))) return;
    gesperrt = true;
    try {
      await frischLaden();
    } catch (fehler) {
      melden(fehler.message, "fehler");
      return;
    }
    try {
      await api("api/backup", { anlass: "vor-entdoppeln" });
    } catch (fehler) {
      if (!confirm(t("dup_backup_frage", { fehler: fehler.message }))) return;
    }
    let geloescht = 0;
    let ergaenzt = 0;
    let nichtErgaenzt = 0;
    for (const gruppe of dupGruppenFinden()) {
      const bleibt = gruppe.find((p) => !angehakt.has(String(p.id)));
      const gehen = gruppe.filter((p) => angehakt.has(String(p.id)));
      if (!bleibt || gehen.length === 0) continue;
      const felder = dupErgaenzung(bleibt, gehen);
      if (Object.keys(felder).length > 0) {
        try {
          await api("api/platten/speichern", { id: bleibt.id, ...felder });
          ergaenzt++;
        } catch {
          nichtErgaenzt++;
          continue;
        }
      }
      for (const p of gehen) {
        try {
          await api("api/platten/loeschen", { id: p.id });
          geloescht++;
        } catch {
          // The entry stays; the toast counts only what was deleted.
        }
      }
    }
    try {
      await allesLaden();
    } catch (fehler) {
      melden(fehler.message, "fehler");
    }
    dupZeichnen();
    let text = t("dup_geloescht", { n: geloescht });
    if (ergaenzt > 0) text += " " + t("dup_ergaenzt", { n: ergaenzt });
    melden(text, "gut");
    if (nichtErgaenzt > 0) melden(t("dup_nicht_ergaenzt", { n: nichtErgaenzt }), "fehler");
  } finally {
    if (gesperrt) await sperre.freigeben(false);
    else clearInterval(sperre.uhr);
    knopf.disabled = false;
  }
}

function dupBinden() {
  document.getElementById("btnDupNichts").addEventListener("click", () => {
    for (const kasten of document.querySelectorAll("#dupListe input[type=checkbox]")) kasten.checked = false;
  });
  document.getElementById("btnDupLoeschen").addEventListener("click", dupLoeschen);
}

dupBinden();
