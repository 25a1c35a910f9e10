// The inventory dialog: heading, owner and which records, then the program writes the PDF into
// its folder Listen; the page names the file and does not open it.

function inventarOeffnen() {
  const statKasten = document.getElementById("statNurAuswahl");
  document.getElementById("inv_auswahl").checked = !!(statKasten && statKasten.checked);
  inventarStatus("");
  dialogAuf("dlgInventar");
}

function inventarStatus(text, art = "") {
  const zeile = document.getElementById("invStatus");
  zeile.className = "fussstatus invstatus" + (art ? " " + art : "");
  zeile.textContent = text;
  zeile.title = text;
}

function inventarDateiname(pfad) {
  const teile = String(pfad ?? "").split(/[\\/]+/).filter((teil) => teil !== "");
  return teile.length ? teile[teile.length - 1] : "";
}

async function inventarErzeugen() {
  const knopf = document.getElementById("btnInventarBauen");
  if (knopf.disabled) return;
  let auswahl = "";
  if (document.getElementById("inv_auswahl").checked) {
    const ids = typeof gefiltert === "function" ? gefiltert().map((p) => p.id) : [];
    // An empty selection would print the whole collection: say there is nothing instead.
    if (ids.length === 0) {
      inventarStatus(t("inv_nichts_gezeigt"), "fehler");
      return;
    }
    auswahl = ids.join(",");
  }
  knopf.disabled = true;
  const zeile = document.getElementById("invStatus");
  zeile.className = "fussstatus invstatus";
  zeile.innerHTML = '<span class="lade"></span> ' + escape_(t("inv_laeuft"));
  zeile.title = "";
  try {
    const antwort = await api("api/inventar", {
      auswahl,
      nur_mit_wert: document.getElementById("inv_nur_wert").checked ? "1" : "0",
      mit_notizen: document.getElementById("inv_notizen").checked ? "1" : "0",
      titel: document.getElementById("inv_ueberschrift").value,
      besitzer: document.getElementById("inv_besitzer").value,
    });
    const n = Number(antwort.anzahl) || 0;
    inventarStatus("✓ " + t("inv_fertig", { n, datei: inventarDateiname(antwort.datei) }), "gut");
    melden(t("inv_fertig_kurz", { n }), "gut");
  } catch (fehler) {
    inventarStatus(fehler.message, "fehler");
  } finally {
    knopf.disabled = false;
  }
}

async function listenOrdnerOeffnen() {
  try {
    await api("api/ordner?was=listen");
  } catch (fehler) {
    melden(fehler.message, "fehler");
  }
}

function inventarBinden() {
  document.getElementById("btnInventarBauen").addEventListener("click", inventarErzeugen);
  document.getElementById("btnListenOrdner").addEventListener("click", listenOrdnerOeffnen);
}

inventarBinden();
