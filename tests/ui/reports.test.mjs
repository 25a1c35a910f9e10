// The statistics and inventory screens in a real browser: what they ask the program for, how
// they draw the report, and the messages of the inventory dialog.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { post, start, stop, tempFolder, writeSettings } from "../api/harness.mjs";
import { launchBrowser } from "./browser.mjs";

let browser;
let run;
let page;
let posted;

// A crafted report, so that the drawing can be checked against known figures.
const REPORT = {
  stand: "16.12.2026 10:30", anzahl: 500, gesamt: 500, mit_wert: 1, mit_kauf: 1, wert_summe: 10, kauf_summe: 25,
  mit_cover: 3, favoriten: 4, ohne_standort: 5, jahr_min: 0, jahr_max: 0, verliehen_anzahl: 2, ueberfaellig: 1,
  bewertung: [{ name: "5", anzahl: 2, wert: 0 }, { name: "4", anzahl: 0, wert: 0 }, { name: "3", anzahl: 0, wert: 0 },
    { name: "2", anzahl: 0, wert: 0 }, { name: "1", anzahl: 1, wert: 0 }],
  jahrzehnte: [{ name: "1970", anzahl: 499, wert: 0 }, { name: "1980", anzahl: 1, wert: 0 }], jahrzehnte_rest: { gruppen: 0, anzahl: 0 },
  genres: [{ name: "Rock", anzahl: 500, wert: 0 }, { name: "Jazz", anzahl: 1, wert: 0 }], genres_rest: { gruppen: 3, anzahl: 7 },
  stile: [], stile_rest: { gruppen: 0, anzahl: 0 }, label: [], label_rest: { gruppen: 0, anzahl: 0 },
  zustand: [], zustand_rest: { gruppen: 0, anzahl: 0 }, regale: [], regale_rest: { gruppen: 0, anzahl: 0 },
  haendler: [], haendler_rest: { gruppen: 0, anzahl: 0 }, zugang: [], zugang_rest: { gruppen: 0, anzahl: 0 },
  teuerste: [{ id: "7", kuenstler: "Can", album: "Tago <b>Mago</b>", regal: "", fach: "", preis_stand: "3.5.2024", wert: 10 }],
  verliehen: [{ id: "1", kuenstler: "Neu!", album: "", an: "Uli", seit: "", rueckgabe: "2020-01-02", ueberfaellig: true },
    { id: "2", kuenstler: "", album: "Zuckerzeit", an: "Eva", seit: "", rueckgabe: "", ueberfaellig: false }],
};

before(async () => {
  const folder = tempFolder();
  writeSettings(folder, ["sprache = de"]);
  run = await start({ folder });
  for (let i = 1; i <= 40; i++) {
    await post(run.port, "/api/platten/speichern",
      { id: "", kuenstler: i <= 12 ? `Zappa ${i}` : `Band ${i}`, album: `Album ${i}`, regal: i % 2 ? "A" : "B",
        verkaufspreis: i <= 12 ? "" : `${i},00` });
  }
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  page = await context.newPage();
  page.on("request", (r) => {
    if (r.method() === "POST" && /\/api\/(statistik|inventar)$/.test(r.url())) posted.push({ path: new URL(r.url()).pathname, body: new URLSearchParams(r.postData() ?? "") });
  });
  await page.goto(`http://127.0.0.1:${run.port}/`);
  await page.waitForFunction(() => platten.length === 40);
});

after(async () => {
  await browser?.close();
  await stop(run);
});

beforeEach(async () => {
  posted = [];
  await page.unroute("**/api/statistik");
  await page.evaluate(() => {
    for (const id of ["dlgInventar", "dlgAuswertung"]) dialogZu(id);
    document.getElementById("statNurAuswahl").checked = false;
    document.getElementById("suche").value = "";
    anzeigen();
  });
});

async function openReport() {
  await page.click("#btnAuswertung");
  await page.waitForSelector("#dlgAuswertung .statkachel");
}

test("the header button opens the report of the whole collection with its as-of line", async () => {
  await openReport();
  assert.equal(posted.length, 1);
  assert.equal(posted[0].body.get("auswahl"), "");
  const figures = await page.$$eval("#statInhalt .statkachel b", (els) => els.map((el) => el.textContent));
  const values = (13 + 40) * 28 / 2;  // the records 13 to 40 are worth 13 to 40 euros
  assert.equal(figures[0], "40");
  assert.equal(figures[1], `${values.toLocaleString("de-DE")},00 €`);
  assert.equal(figures[3], `+${values.toLocaleString("de-DE")},00 €`);
  assert.match(await page.textContent("#statStand"), /^Stand: \d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/);
  assert.equal(await page.locator("#dlgAuswertung .quellhinweis a").getAttribute("href"), "https://www.discogs.com/");
});

test("with the box ticked the report covers the records shown, in display order", async () => {
  await page.fill("#suche", "zappa");
  await page.dispatchEvent("#suche", "input");
  await openReport();
  await page.check("#statNurAuswahl");
  await page.waitForFunction(() => document.querySelector("#statInhalt .statkachel b")?.textContent === "12");
  const shown = await page.evaluate(() => gefiltert().map((p) => p.id).join(","));
  assert.equal(posted.at(-1).body.get("auswahl"), shown);
  assert.equal(shown.split(",").length, 12);
});

test("with the box ticked and nothing shown, no request is sent and the report says so", async () => {
  await page.fill("#suche", "nothing matches this");
  await page.dispatchEvent("#suche", "input");
  await openReport();
  posted = [];
  await page.check("#statNurAuswahl");
  await page.waitForSelector("#statInhalt .hinweis");
  assert.match(await page.textContent("#statInhalt"), /keine Platte angezeigt/);
  assert.equal(posted.length, 0);
  assert.equal(await page.textContent("#statStand"), "");
  // The inventory dialog takes the tick over and refuses the same way, without a request.
  await page.click("#btnInventarAuf");
  assert.equal(await page.isChecked("#inv_auswahl"), true);
  await page.click("#btnInventarBauen");
  assert.match(await page.textContent("#invStatus"), /nichts zu drucken/);
  assert.equal(posted.length, 0);
});

test("the drawing: difference with the typographic minus, years, bars, rest, stars, lists", async () => {
  await page.route("**/api/statistik", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(REPORT) }));
  await openReport();
  const figures = await page.$$eval("#statInhalt .statkachel b", (els) => els.map((el) => el.textContent));
  assert.deepEqual(figures, ["500", "10,00 €", "25,00 €", "−15,00 €", "–", "3", "4", "5"]);
  const blocks = await page.$$eval("#statInhalt .statblock", (els) => els.map((el) => ({
    head: el.querySelector(".statkopf").textContent,
    names: [...el.querySelectorAll(".balkenname")].map((n) => n.textContent),
    widths: [...el.querySelectorAll(".balkenfuellung")].map((f) => f.style.width),
    rows: [...el.querySelectorAll(".statzeile")].map((z) => z.textContent),
  })));
  assert.deepEqual(blocks.map((b) => b.head), ["Zurzeit verliehen1 überfällig", "Jahrzehnte", "Genresund 3 weitere mit 7 Platten",
    "Bewertungen", "Die wertvollsten Platten"]);
  assert.deepEqual(blocks[1].names, ["1970er", "1980er"]);
  assert.deepEqual(blocks[1].widths, ["100%", "2%"]);
  assert.deepEqual(blocks[3].names, ["★★★★★", "★"]);
  assert.deepEqual(blocks[3].widths, ["100%", "50%"]);
  assert.deepEqual(blocks[0].rows, ["Neu!Uli · 02.01.2020", "ZuckerzeitEva"]);
  assert.equal(await page.locator("#statInhalt .statrechts.warn").count(), 1);
  assert.equal(blocks[4].rows[0], "Can – Tago <b>Mago</b>10,00 € 03.05.24");

  // A click on a lent record closes the report and opens that record.
  await page.evaluate(() => { window.geoeffnet = []; globalThis.platteOeffnen = (id) => window.geoeffnet.push(id); });
  await page.evaluate(() => auswertungLaden());
  await page.click("#statInhalt [data-platte='1']");
  assert.equal(await page.isHidden("#dlgAuswertung"), true);
  assert.deepEqual(await page.evaluate(() => window.geoeffnet), ["1"]);
});

test("equal sums show +0,00 €; a failed request shows its message and no as-of line", async () => {
  await page.route("**/api/statistik", (route) => route.fulfill({ status: 200, contentType: "application/json",
    body: JSON.stringify({ ...REPORT, wert_summe: 25 }) }));
  await openReport();
  assert.equal(await page.textContent("#statInhalt .statkachel:nth-child(4) b"), "+0,00 €");
  await page.unroute("**/api/statistik");
  await page.route("**/api/statistik", (route) => route.fulfill({ status: 500, contentType: "application/json",
    body: JSON.stringify({ fehler: "Kaputt." }) }));
  await page.evaluate(() => auswertungLaden());
  await page.waitForFunction(() => document.querySelector("#statInhalt .hinweis")?.textContent === "Kaputt.");
  assert.equal(await page.textContent("#statStand"), "");
});

test("the inventory dialog sends its fields, names only the file and keeps what was typed", async () => {
  await openReport();
  await page.click("#btnInventarAuf");
  assert.equal(await page.isChecked("#inv_auswahl"), false);
  await page.fill("#inv_ueberschrift", "Für die Versicherung");
  await page.fill("#inv_besitzer", "Jürgen");
  await page.check("#inv_nur_wert");
  await page.click("#btnInventarBauen");
  await page.waitForFunction(() => document.getElementById("invStatus").textContent.startsWith("✓"));
  const status = await page.textContent("#invStatus");
  assert.match(status, /^✓ 28 Platten, gespeichert als Korvanta-Inventar_\d{4}-\d{2}-\d{2}_\d{4}\.pdf$/);
  const sent = posted.at(-1);
  assert.equal(sent.path, "/api/inventar");
  assert.deepEqual([...sent.body.keys()], ["auswahl", "nur_mit_wert", "mit_notizen", "titel", "besitzer"]);
  assert.deepEqual([...sent.body.values()], ["", "1", "0", "Für die Versicherung", "Jürgen"]);
  assert.match(await page.textContent("#meldungen"), /Inventarliste mit 28 Platten erstellt\./);
  assert.equal(fs.readdirSync(path.join(run.folder, "Listen")).length, 1);

  // Closed and opened again: the typed fields stay, the status line is emptied.
  await page.click("#dlgInventar [data-schliessen]");
  await page.click("#btnInventarAuf");
  assert.equal(await page.inputValue("#inv_ueberschrift"), "Für die Versicherung");
  assert.equal(await page.textContent("#invStatus"), "");
});

test("a refused inventory shows the program's message in the status line; English texts", async () => {
  await page.fill("#suche", "zappa");
  await page.dispatchEvent("#suche", "input");
  await openReport();
  await page.click("#btnInventarAuf");
  await page.check("#inv_auswahl");
  await page.check("#inv_nur_wert");
  await page.click("#btnInventarBauen");
  await page.waitForFunction(() => document.getElementById("invStatus").classList.contains("fehler"));
  assert.equal(await page.textContent("#invStatus"), "Es gibt nichts zu drucken - die Auswahl ist leer.");
  assert.equal(await page.isVisible("#dlgInventar"), true);
  assert.equal(await page.isEnabled("#btnInventarBauen"), true);

  await page.evaluate(() => spracheAnwenden("en"));
  try {
    assert.equal(await page.textContent("#invTitel"), "Inventory as PDF");
    assert.equal(await page.textContent("#statTitel"), "Report");
    assert.equal(await page.getAttribute("#inv_besitzer", "placeholder"), "appears at the top of the list");
  } finally {
    await page.evaluate(() => spracheAnwenden("de"));
  }
});
