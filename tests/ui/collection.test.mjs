// The collection view in a real browser: search, every filter kind, sort orders, grouping, the
// counter, escaping, covers, the view mode, the filter choice, the empty state and batch drawing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { dbPath, getJson, post, start, stop, tempFolder, writeSettings } from "../api/harness.mjs";
import { launchBrowser } from "./browser.mjs";

const GENERATOR = fileURLToPath(new URL("../../scripts/make-collection.py", import.meta.url));

// The program on a generated collection of the given size, in German.
async function startGenerated(count) {
  const folder = tempFolder();
  writeSettings(folder, ["sprache = de"]);
  fs.mkdirSync(path.join(folder, "Data"), { recursive: true });
  execFileSync("python3", [GENERATOR, "--count", String(count), "--out", dbPath(folder)], { stdio: "ignore" });
  return start({ folder });
}

const HOSTILE_ALBUM = `<img src=x onerror="window.__pwned=1">`;
const HOSTILE_ARTIST = `"'><script>window.__pwned=2</script>`;
const HOSTILE_LENDER = `"><svg onload=window.__pwned=3>`;
const COVER_FILE = "Böse Hülle 7.jpg";
const UNREACHABLE_COVER = "http://127.0.0.1:9/never.jpg";

// Forty records: a few that each carry one edge case, twelve on shelf "Regal W" whose sale
// prices, written in several ways, add up to 345.60, and plain fillers on shelf "Regal C".
// One price is written currency first with a thousands dot, so text order and price order differ.
const WERT_PRICES = ["28,80 €", "28,80 €", "28,80 €", "28,80 €", "28,80 €", "28,80 €", "28,80 €", "28,80 €",
  "28,80 €", "28.80", "50,00 €", "7,60"];
const FIXTURE = [
  { album: "Rocky Road", kuenstler: "Anna Berg", genre: "Rock, Pop", jahr: "1972", regal: "Regal A", fach: "2",
    position: "5", bewertung: "3", verkaufspreis: "24,90 €", preis_stand: "23.9.2026", kaufdatum: "2019-05-01", favorit: "1" },
  { album: "Prog Dreams", kuenstler: "Zed", genre: "Prog Rock", jahr: "1979", regal: "Regal A", fach: "10",
    bewertung: "5", verkaufspreis: "9,90 €", kaufdatum: "01.05.2019" },
  { album: "Hidden Track", kuenstler: "Carla", genre: "Jazz", jahr: "1980", regal: "Regal B", fach: "1", bewertung: "2",
    tracklist: "A1 Rock Around\nA2 Slow Down", kaufdatum: "15.03.2021" },
  { album: "Note Album", kuenstler: "Dora", genre: "Electronic", jahr: "ca. 1975", bewertung: "4", notizen: "Great ROCK feel" },
  { album: "Fairy Tales", kuenstler: "Haensel und Gretel", genre: "Schlager", jahr: "1985", regal: "Regal B", fach: "3",
    verkaufspreis: "€ 1.000,00" },
  { album: "Lent Out", kuenstler: "Egon", genre: "Pop", jahr: "999", regal: "Regal B", fach: "3",
    verliehen_an: "Bernd", verliehen_am: "1999-12-01", rueckgabe_am: "2000-01-01" },
  { album: "With Cover", kuenstler: "Fritz", genre: "Pop", jahr: "1991", regal: "Regal C", fach: "1",
    cover_datei: COVER_FILE, cover_url: UNREACHABLE_COVER },
  { album: "No Year", kuenstler: "Gustav", genre: "Pop", jahr: "" },
  { album: HOSTILE_ALBUM, kuenstler: HOSTILE_ARTIST, genre: "<i>g</i>", jahr: "1990", regal: "Regal C", fach: "<b>9</b>",
    verliehen_an: HOSTILE_LENDER },
  ...WERT_PRICES.map((preis, i) => ({ album: `Wert ${i + 1}`, kuenstler: "Walter", genre: "Soul", jahr: "1990",
    regal: "Regal W", fach: String(i + 1), verkaufspreis: preis })),
  ...Array.from({ length: 19 }, (_, i) => ({ album: `Filler ${i + 1}`, kuenstler: "Filler", genre: "Pop", jahr: "1990",
    regal: "Regal C", fach: "2" })),
];

// Spaces around names and a name that is no filter are ignored.
const BAR = "regal, fach ,genre,bewertung,jahr,kaufjahr,weltall,favorit,,cover,verliehen";

let browser;
let main; // the program with the fixture
const albumOf = new Map(); // id -> album

before(async () => {
  const folder = tempFolder();
  writeSettings(folder, ["sprache = de", `filterfelder = ${BAR}`]);
  // The cover must exist as a file, or the record list drops its name; its content is no image.
  fs.mkdirSync(path.join(folder, "Photos"), { recursive: true });
  fs.writeFileSync(path.join(folder, "Photos", COVER_FILE), "not an image");
  [main, browser] = await Promise.all([start({ folder }), launchBrowser()]);
  for (const fields of FIXTURE) {
    const reply = await post(main.port, "/api/platten/speichern", { id: "", ...fields });
    assert.equal(reply.status, 200, reply.text);
    const saved = JSON.parse(reply.text);
    albumOf.set(saved.id, saved.album);
  }
});

after(async () => {
  await browser?.close();
  await stop(main);
});

async function openPage(port, prepare = async () => {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  const errors = [];
  const requested = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("request", (r) => requested.push(r.url()));
  await prepare(page);
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.getElementById("zaehler").textContent !== "–");
  return { page, context, errors, requested };
}

// The albums in display order, read from the ids of the drawn tiles or rows.
async function shown(page) {
  const ids = await page.$$eval("#inhalt [data-id]", (elements) => elements.map((e) => e.dataset.id));
  return ids.map((id) => albumOf.get(id));
}

const counter = (page) => page.textContent("#zaehler");
const choose = (page, feld, value) => page.selectOption(`#filterleiste select[data-feld="${feld}"]`, value);
const options = (page, feld) =>
  page.$$eval(`#filterleiste select[data-feld="${feld}"] option`, (list) => list.map((o) => [o.value, o.textContent]));

describe("the collection view", () => {
  test("the counter shows shown of all records and the sum of sale prices, in both languages", async () => {
    const { page, context, errors } = await openPage(main.port);
    try {
      assert.equal(await counter(page), "40 Platten · 1.380,40 €");
      assert.equal(await page.getAttribute("#zaehler", "title"), "Summe der erfassten Verkaufspreise");
      assert.deepEqual(await page.$$eval("#filterleiste [data-feld]", (list) => list.map((e) => e.dataset.feld)),
        ["regal", "fach", "genre", "bewertung", "jahr", "kaufjahr", "favorit", "cover", "verliehen"]);

      await choose(page, "regal", "Regal W");
      assert.equal(await counter(page), "12 von 40 Platten · 345,60 €");

      // The shell's reload keeps filters, so the same choice reads in English.
      await page.evaluate(async () => { await api("api/sprache", { sprache: "en" }); await allesLaden(); });
      assert.equal(await counter(page), "12 of 40 records · 345,60 €");
      assert.equal(await page.getAttribute("#zaehler", "title"), "Total of the recorded sale prices");
      assert.equal((await options(page, "regal"))[0][1], "All shelves");

      await choose(page, "regal", "Regal C");
      assert.equal(await counter(page), "21 of 40 records");
      assert.equal(await page.getAttribute("#zaehler", "title"), null, "no tooltip without a sum");
      assert.deepEqual(errors, []);
    } finally {
      await post(main.port, "/api/sprache", { sprache: "de" });
      await context.close();
    }
  });

  test("search waits 120 ms after the last keystroke and looks into every form field", async () => {
    const { page, context } = await openPage(main.port);
    try {
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await page.fill("#suche", "roc");
      await page.clock.runFor(100);
      await page.fill("#suche", "rock");
      await page.clock.runFor(100);
      assert.equal(await counter(page), "40 Platten · 1.380,40 €", "each keystroke restarts the delay");
      assert.equal(await page.isVisible("#sucheLeeren"), true);
      await page.clock.runFor(20);
      // album and genre, genre alone, tracklist, notes; "Rock" in any case
      assert.deepEqual((await shown(page)).sort(), ["Hidden Track", "Note Album", "Prog Dreams", "Rocky Road"]);
      assert.equal(await counter(page), "4 von 40 Platten · 34,80 €");

      await page.fill("#suche", "häns");
      await page.clock.runFor(120);
      assert.equal(await counter(page), "0 von 40 Platten");
      assert.equal(await page.textContent("#inhalt .leerzustand h2"), "Nichts gefunden");

      await page.fill("#suche", "  HAENS ");
      await page.clock.runFor(120);
      assert.deepEqual(await shown(page), ["Fairy Tales"]);

      // The cover's file name "Böse Hülle 7.jpg": capital umlauts match their small forms.
      await page.fill("#suche", "HÜLLE");
      await page.clock.runFor(120);
      assert.deepEqual(await shown(page), ["With Cover"]);

      // Every record's time stamps hold a colon; of the form fields only a cover address does.
      await page.fill("#suche", ":");
      await page.clock.runFor(120);
      assert.deepEqual(await shown(page), ["With Cover"]);

      await page.click("#sucheLeeren");
      assert.equal(await page.inputValue("#suche"), "");
      assert.equal(await page.isVisible("#sucheLeeren"), false);
      assert.equal(await counter(page), "40 Platten · 1.380,40 €", "clearing redraws at once");
      assert.equal(await page.evaluate(() => document.activeElement.id), "suche");
    } finally {
      await context.close();
    }
  });

  test("list, stars, decade and purchase-year filters match as their kinds say", async () => {
    const { page, context } = await openPage(main.port);
    try {
      const genres = (await options(page, "genre")).map(([value]) => value);
      for (const item of ["Rock", "Pop", "Prog Rock"]) assert.ok(genres.includes(item), item);
      assert.ok(!genres.includes("Rock, Pop"), "list items are offered one by one");
      await choose(page, "genre", "Rock");
      assert.deepEqual(await shown(page), ["Rocky Road"]);
      await choose(page, "genre", "");

      assert.deepEqual((await options(page, "bewertung")).slice(0, 3),
        [["", "Alle Bewertungen"], ["5", "★★★★★ und besser"], ["4", "★★★★ und besser"]]);
      await choose(page, "bewertung", "3");
      assert.deepEqual((await shown(page)).sort(), ["Note Album", "Prog Dreams", "Rocky Road"]);
      await choose(page, "bewertung", "");

      // 999 gives no decade; "ca. 1975" counts as year 0 and matches none.
      assert.deepEqual(await options(page, "jahr"),
        [["", "Alle Jahrzehnte"], ["1990", "1990er"], ["1980", "1980er"], ["1970", "1970er"]]);
      await choose(page, "jahr", "1970");
      assert.deepEqual((await shown(page)).sort(), ["Prog Dreams", "Rocky Road"]);
      await choose(page, "jahr", "");

      assert.deepEqual(await options(page, "kaufjahr"), [["", "Alle Kaufjahre"], ["2021", "2021"], ["2019", "2019"]]);
      await choose(page, "kaufjahr", "2019");
      assert.deepEqual((await shown(page)).sort(), ["Prog Dreams", "Rocky Road"], "year first and day first alike");

      assert.equal(await page.isVisible("#btnFilterWeg"), true);
      await page.click("#btnFilterWeg");
      assert.equal(await page.isVisible("#btnFilterWeg"), false);
      assert.equal(await page.inputValue('#filterleiste select[data-feld="kaufjahr"]'), "");
      assert.equal((await shown(page)).length, 40);
    } finally {
      await context.close();
    }
  });

  test("toggles switch on and off, and the slot list follows the chosen shelf", async () => {
    const { page, context } = await openPage(main.port);
    try {
      for (const [feld, expected, tooltip] of [
        ["favorit", ["Rocky Road"], "Nur Favoriten"],
        ["verliehen", [HOSTILE_ALBUM, "Lent Out"], "Nur verliehen"],
        ["cover", ["With Cover"], "Nur mit Cover"],
      ]) {
        const button = `#filterleiste button[data-feld="${feld}"]`;
        assert.equal(await page.getAttribute(button, "title"), tooltip);
        await page.click(button);
        assert.deepEqual((await shown(page)).sort(), expected.sort(), feld);
        assert.match(await page.getAttribute(button, "class"), /\ban\b/);
        await page.click(button);
        assert.equal((await shown(page)).length, 40, `${feld} off again`);
      }

      await choose(page, "regal", "Regal A");
      assert.deepEqual(await options(page, "fach"), [["", "Alle Fächer"], ["2", "2"], ["10", "10"]]);
      await choose(page, "fach", "10");
      assert.deepEqual(await shown(page), ["Prog Dreams"]);

      // A slot the new shelf has stays chosen; one it lacks is dropped rather than left acting unseen.
      await choose(page, "regal", "Regal B");
      assert.equal(await page.inputValue('#filterleiste select[data-feld="fach"]'), "");
      assert.deepEqual((await shown(page)).sort(), ["Fairy Tales", "Hidden Track", "Lent Out"]);
      await choose(page, "fach", "3");
      await choose(page, "regal", "");
      assert.equal(await page.inputValue('#filterleiste select[data-feld="fach"]'), "3");
      assert.deepEqual((await shown(page)).sort(), ["Fairy Tales", "Lent Out", "Wert 3"]);
    } finally {
      await context.close();
    }
  });

  test("sort orders put missing years last, keep ties in list order and sort numbers naturally", async () => {
    const { page, context } = await openPage(main.port);
    try {
      const sameYear = [HOSTILE_ALBUM, ...WERT_PRICES.map((_, i) => `Wert ${i + 1}`),
        ...Array.from({ length: 19 }, (_, i) => `Filler ${i + 1}`)];

      await page.selectOption("#sortierung", "jahr_alt");
      let order = await shown(page);
      assert.equal(order[0], "Lent Out");
      assert.deepEqual(order.slice(-2), ["Note Album", "No Year"]);
      assert.deepEqual(order.filter((a) => sameYear.includes(a)), sameYear, "ties keep the server's order");

      await page.selectOption("#sortierung", "jahr_neu");
      order = await shown(page);
      assert.equal(order[0], "With Cover");
      assert.deepEqual(order.slice(-3), ["Lent Out", "Note Album", "No Year"]);

      await page.selectOption("#sortierung", "album");
      order = await shown(page);
      assert.ok(order.indexOf("Wert 2") < order.indexOf("Wert 10"));
      assert.ok(order.indexOf("Filler 9") < order.indexOf("Filler 10"));

      await page.selectOption("#sortierung", "bewertung");
      assert.deepEqual((await shown(page)).slice(0, 4), ["Prog Dreams", "Note Album", "Rocky Road", "Hidden Track"]);

      await page.selectOption("#sortierung", "preis_hoch");
      assert.deepEqual((await shown(page)).slice(0, 4), ["Fairy Tales", "Wert 11", "Wert 1", "Wert 2"]);

      await page.selectOption("#sortierung", "neu");
      assert.equal((await shown(page))[0], "Filler 19");
    } finally {
      await context.close();
    }
  });

  // Some screens patch single records in place; the view must not keep sorting or searching old values.
  test("a record changed in place is sorted and found by its new values", async () => {
    const { page, context } = await openPage(main.port);
    const id = [...albumOf].find(([, album]) => album === "Fairy Tales")[0];
    try {
      await page.selectOption("#sortierung", "album");
      assert.equal((await shown(page)).at(-1), "With Cover");
      await page.fill("#suche", "keller");
      await page.waitForFunction(() => document.getElementById("zaehler").textContent.startsWith("0 von"));
      await page.evaluate((key) => {
        const record = platten.find((p) => p.id === key);
        record.album = "Zzz Fairy Tales";
        record.notizen = "Umgezogen in den Keller";
        anzeigen();
      }, id);
      albumOf.set(id, "Zzz Fairy Tales");
      assert.deepEqual(await shown(page), ["Zzz Fairy Tales"]);
      // Later keystrokes search the texts made from the new values.
      await page.fill("#suche", "umgezogen");
      await page.waitForFunction(() => document.getElementById("zaehler").textContent.startsWith("1 von"));
      assert.deepEqual(await shown(page), ["Zzz Fairy Tales"]);
      await page.click("#sucheLeeren");
      assert.equal((await shown(page)).at(-1), "Zzz Fairy Tales");
    } finally {
      albumOf.set(id, "Fairy Tales");
      await context.close();
    }
  });

  test("a column heading sorts the table, a second click reverses, the sort selection drops it", async () => {
    const { page, context } = await openPage(main.port);
    try {
      await page.click("#ansichtTabelle");
      const heading = 'th[data-spalte="verkaufspreis"]';
      await page.click(heading);
      assert.equal(await page.textContent(heading), "Verkaufspreis ▲");
      let order = await shown(page);
      assert.ok(order.indexOf("Prog Dreams") < order.indexOf("Rocky Road"), "9,90 € before 24,90 €");
      assert.ok(order.indexOf("Wert 12") < order.indexOf("Prog Dreams"), "7,60 before 9,90 €");
      assert.deepEqual(order.slice(-2), ["Wert 11", "Fairy Tales"], "by price number, not by text");

      await page.click(heading);
      assert.equal(await page.textContent(heading), "Verkaufspreis ▼");
      order = await shown(page);
      assert.deepEqual(order.slice(0, 2), ["Fairy Tales", "Wert 11"]);
      assert.ok(order.indexOf("Rocky Road") < order.indexOf("Prog Dreams"));

      await page.click('th[data-spalte="fach"]');
      assert.equal(await page.textContent('th[data-spalte="fach"]'), "Fach ▲", "another column starts ascending");

      await page.selectOption("#sortierung", "album");
      assert.deepEqual(await page.$$eval("th[data-spalte]", (list) => list.filter((th) => /[▲▼]/.test(th.textContent)).length), 0);
      order = await shown(page);
      assert.deepEqual(order.slice(1, 4), ["Fairy Tales", "Filler 1", "Filler 2"]);
    } finally {
      await context.close();
    }
  });

  test("the shelf sort groups runs of one shelf under a heading, in tiles and in the table", async () => {
    const { page, context } = await openPage(main.port);
    try {
      await page.selectOption("#sortierung", "regal");
      const expected = ["Ohne Regal 2 Platten", "📍 Regal A 2 Platten", "📍 Regal B 3 Platten",
        "📍 Regal C 21 Platten", "📍 Regal W 12 Platten"];
      const headings = () => page.$$eval("#inhalt .gruppenkopf, #inhalt .gruppenzeile",
        (list) => list.map((h) => h.textContent.replace(/\s+/g, " ").trim()));
      assert.deepEqual(await headings(), expected);
      const groups = await page.$$eval("#inhalt .gruppe", (list) => list.map((g) => g.querySelectorAll(".kachel").length));
      assert.deepEqual(groups, [2, 2, 3, 21, 12]);
      const order = await shown(page);
      assert.deepEqual(order.slice(2, 4), ["Rocky Road", "Prog Dreams"], "slot 2 before slot 10");

      await page.click("#ansichtTabelle");
      assert.deepEqual(await headings(), expected);
      await page.click('th[data-spalte="album"]');
      assert.deepEqual(await headings(), [], "a column sort does not group");
    } finally {
      await context.close();
    }
  });

  test("record values with markup, quotes and script show as text in tiles, table and filters", async () => {
    const { page, context } = await openPage(main.port);
    try {
      const hostileId = [...albumOf].find(([, album]) => album === HOSTILE_ALBUM)[0];
      const tile = `#inhalt .kachel[data-id="${hostileId}"]`;
      assert.equal(await page.textContent(`${tile} .kacheltitel`), HOSTILE_ALBUM);
      assert.equal(await page.textContent(`${tile} .kachelkuenstler`), HOSTILE_ARTIST);
      assert.match(await page.textContent(`${tile} .band`), /F<b>9<\/b>/);
      assert.equal(await page.textContent(`${tile} .leihzeile`), `↗ Bei ${HOSTILE_LENDER}`);

      await page.click("#ansichtTabelle");
      const row = `#inhalt tr[data-id="${hostileId}"]`;
      const cells = await page.$$eval(`${row} td`, (list) => list.map((td) => td.textContent));
      assert.equal(cells[4], HOSTILE_ARTIST);
      assert.equal(cells[5], HOSTILE_ALBUM);
      assert.equal(await page.getAttribute(row, "title"), `Bei ${HOSTILE_LENDER}`);
      assert.ok((await options(page, "genre")).some(([value, text]) => value === "<i>g</i>" && text === "<i>g</i>"));

      const planted = await page.evaluate(() => ({
        pwned: window.__pwned,
        elements: document.querySelectorAll('#inhalt script, #inhalt img[src="x"], #inhalt svg[onload], #filterleiste i').length,
      }));
      assert.deepEqual(planted, { pwned: undefined, elements: 0 });
    } finally {
      await context.close();
    }
  });

  test("covers load lazily from the cover folder only and fall back to the icon", async () => {
    // Cover replies are held back until the markup has been checked, then refused.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const { page, context, requested } = await openPage(main.port, (p) =>
      p.route("**/cover/**", async (route) => { await held; await route.fulfill({ status: 404, body: "" }); }));
    try {
      const expected = { src: `cover/${encodeURIComponent(COVER_FILE)}`, loading: "lazy" };
      const image = (selector) => page.$eval(selector, (img) => ({ src: img.getAttribute("src"), loading: img.loading }));
      await page.click("#filterleiste button[data-feld=cover]");
      assert.deepEqual(await image("#inhalt .kachel img"), expected);
      await page.click("#ansichtTabelle");
      assert.deepEqual(await image("#inhalt td.bild img"), expected);

      release();
      await page.waitForSelector("#inhalt td.bild .leerbild");
      await page.click("#ansichtKacheln");
      await page.waitForSelector("#inhalt .kachel .ohnebild");
      assert.equal(await page.$$eval("#inhalt .kachel img", (list) => list.length), 0, "the broken image gave way");
      assert.ok(!requested.some((url) => url.startsWith(UNREACHABLE_COVER)), "cover_url is never loaded");
    } finally {
      await context.close();
    }
  });

  test("the view mode survives a reload", async () => {
    const { page, context } = await openPage(main.port);
    try {
      assert.equal(await page.getAttribute("#ansichtKacheln", "class"), "ansichtknopf aktiv");
      await page.click("#ansichtTabelle");
      assert.equal(await page.evaluate(() => localStorage.getItem("ansicht")), "tabelle");
      await page.reload();
      await page.waitForSelector("#inhalt table tbody tr[data-id]");
      assert.match(await page.getAttribute("#ansichtTabelle", "class"), /\baktiv\b/);
      assert.doesNotMatch(await page.getAttribute("#ansichtKacheln", "class"), /\baktiv\b/);
      assert.equal(await page.$$eval("#inhalt .kachel", (list) => list.length), 0);
    } finally {
      await context.close();
    }
  });

  // Last in this file: it changes the stored filter choice.
  test("the filter choice is saved to the settings; an empty choice gives the five defaults", async () => {
    const { page, context } = await openPage(main.port);
    const bar = () => page.$$eval("#filterleiste [data-feld]", (list) => list.map((e) => e.dataset.feld));
    const ticked = () => page.$$eval("#filterWahlListe input:checked", (list) => list.map((e) => e.value));
    try {
      await choose(page, "genre", "Rock");
      await page.click("#btnFilterWahl");
      assert.deepEqual(await ticked(), ["regal", "fach", "genre", "jahr", "kaufjahr", "bewertung", "favorit", "cover", "verliehen"]);

      // A failed save keeps the dialog open with its ticks.
      await page.route("**/api/config", (route) => route.fulfill({ status: 500, contentType: "application/json",
        body: JSON.stringify({ fehler: "Die Einstellungen konnten nicht gespeichert werden." }) }));
      await page.uncheck('#filterWahlListe input[value="genre"]');
      await page.click("#btnFilterSpeichern");
      await page.waitForSelector(".meldung.fehler");
      assert.equal(await page.textContent(".meldung.fehler"), "Die Einstellungen konnten nicht gespeichert werden.");
      assert.equal(await page.isVisible("#dlgFilter"), true);
      assert.equal((await ticked()).includes("genre"), false);
      await page.unroute("**/api/config");

      for (const box of await ticked()) await page.uncheck(`#filterWahlListe input[value="${box}"]`);
      await page.check('#filterWahlListe input[value="stil"]');
      await page.check('#filterWahlListe input[value="kuenstler"]');
      await page.click("#btnFilterSpeichern");
      await page.waitForSelector(".meldung.gut");
      assert.equal(await page.textContent(".meldung.gut"), "Filterauswahl gespeichert.");
      assert.equal(await page.isVisible("#dlgFilter"), false);
      assert.equal((await getJson(main.port, "/api/status")).json.filterfelder, "kuenstler,stil");
      assert.deepEqual(await bar(), ["kuenstler", "stil"]);
      assert.equal((await shown(page)).length, 40, "the genre filter left the bar and lost its effect");

      await page.click("#btnFilterWahl");
      await page.click("#btnFilterStandard");
      assert.deepEqual(await ticked(), ["regal", "fach", "genre", "bewertung", "favorit"]);
      for (const box of await ticked()) await page.uncheck(`#filterWahlListe input[value="${box}"]`);
      await page.click("#btnFilterSpeichern");
      await page.waitForSelector("#dlgFilter", { state: "hidden" });
      assert.equal((await getJson(main.port, "/api/status")).json.filterfelder, "");
      assert.deepEqual(await bar(), ["regal", "fach", "genre", "bewertung", "favorit"]);
    } finally {
      await context.close();
    }
  });
});

describe("an empty collection", () => {
  let run;
  before(async () => {
    const folder = tempFolder();
    writeSettings(folder, ["sprache = de"]);
    run = await start({ folder });
  });
  after(() => stop(run));

  test("shows the first-record button, and the Discogs line only while no access is stored", async () => {
    let { page, context } = await openPage(run.port);
    try {
      assert.equal(await page.textContent("#zaehler"), "0 Platten");
      assert.equal(await page.isVisible("#inhalt .leerzustand #leerKnopf"), true);
      assert.equal(await page.isVisible("#inhalt .leerzustand #leerToken"), true);
      await context.close();

      assert.equal((await post(run.port, "/api/config", { discogs_token: "abc123" })).status, 200);
      ({ page, context } = await openPage(run.port));
      assert.equal(await page.isVisible("#inhalt .leerzustand #leerKnopf"), true);
      assert.equal(await page.$("#leerToken"), null);
    } finally {
      await context.close();
    }
  });

  test("with one record the counter speaks of one record, also when the search finds none", async () => {
    assert.equal((await post(run.port, "/api/platten/speichern", { id: "", album: "Solo", verkaufspreis: "5" })).status, 200);
    const { page, context } = await openPage(run.port);
    try {
      for (const [sprache, all, none] of [["de", "1 Platte · 5,00 €", "0 von 1 Platte"], ["en", "1 record · 5,00 €", "0 of 1 record"]]) {
        await page.evaluate((s) => { spracheAnwenden(s); document.getElementById("suche").value = ""; anzeigen(); }, sprache);
        assert.equal(await counter(page), all);
        await page.evaluate(() => { document.getElementById("suche").value = "nichts dergleichen"; anzeigen(); });
        assert.equal(await counter(page), none);
      }
    } finally {
      await context.close();
    }
  });
});

// WCAG contrast of two colours given as rgb() texts.
function contrast(a, b) {
  const light = (text) => {
    const [r, g, bl] = text.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [light(a), light(b)].sort((m, n) => n - m);
  return (x + 0.05) / (y + 0.05);
}

describe("long names, odd prices and single records", () => {
  const LONG = {
    album: "Long Names", regal: "Wohnzimmerregal links neben dem Fenster (oben)", fach: "Fach 12 hinten links",
    position: "Position 7 von 30", kuenstler: "Die ausgesprochen langen Namen des Orchesters von Hinterwaldhausen",
    label: "Ein Label mit einem sehr langen Namen", katalognummer: "ABCD-1234567890-XYZ-LONG",
    genre: "Electronic, Experimental, Ambient, Drone", zustand_platte: "Near Mint (NM or M-) with notes",
    verkaufspreis: "1,234.50", preis_stand: "23.9.2026", bewertung: "5", favorit: "1",
    verliehen_an: "Maximilian-Alexander von Hohenzollern-Sigmaringen", rueckgabe_am: "2099-02-01",
  };
  const FIXTURE_LONG = [
    LONG,
    { album: "Bare Comma", kuenstler: "Kurz", regal: "B", fach: "1", position: "2", verkaufspreis: "24,9" },
    { album: "Own Currency", kuenstler: "Kurz", regal: "C", verkaufspreis: "USD 12" },
  ];
  let run;
  before(async () => {
    const folder = tempFolder();
    writeSettings(folder, ["sprache = de"]);
    run = await start({ folder });
    for (const fields of FIXTURE_LONG) {
      const reply = await post(run.port, "/api/platten/speichern", { id: "", ...fields });
      assert.equal(reply.status, 200, reply.text);
    }
  });
  after(() => stop(run));

  async function openAt(width, height, ansicht) {
    const context = await browser.newContext({ viewport: { width, height } });
    const page = await context.newPage();
    await page.addInitScript((modus) => localStorage.setItem("ansicht", modus), ansicht);
    await page.goto(`http://127.0.0.1:${run.port}/`);
    await page.waitForFunction(() => document.getElementById("zaehler").textContent !== "–");
    return { page, context };
  }

  test("table at 1280 px: the sale price is in view, and every cut cell shows its value as tooltip", async () => {
    const { page, context } = await openAt(1280, 860, "tabelle");
    try {
      const seen = await page.evaluate(() => {
        const frame = document.querySelector(".tabellenrahmen").getBoundingClientRect();
        const price = document.querySelector('th[data-spalte="verkaufspreis"]').getBoundingClientRect();
        const cut = [...document.querySelectorAll("#inhalt tr[data-id] td")].filter((td) => td.scrollWidth > td.clientWidth + 1);
        return {
          priceInView: price.left >= frame.left && price.right <= frame.right,
          scrolled: document.querySelector(".tabellenrahmen").scrollLeft,
          cut: cut.map((td) => [td.textContent.trim(), td.title]),
        };
      });
      assert.equal(seen.priceInView, true);
      assert.equal(seen.scrolled, 0);
      const cutValues = seen.cut.map(([, title]) => title);
      for (const field of ["regal", "kuenstler"]) assert.ok(cutValues.includes(LONG[field]), `${field} is cut and has its tooltip`);
      for (const [text, title] of seen.cut) assert.notEqual(title, "", `cut cell "${text}" has a tooltip`);
    } finally {
      await context.close();
    }
  });

  test("a price in our money format is written our way; any other is shown as stored", async () => {
    const { page, context } = await openAt(1280, 860, "kacheln");
    try {
      const prices = async (selector) => Object.fromEntries(await page.$$eval(selector, (list) => list.map((el) =>
        [platten.find((p) => p.id === el.closest("[data-id]").dataset.id).album, el.textContent.trim()])));
      const expected = { "Long Names": "1,234.50 23.09.26", "Bare Comma": "24,90 €", "Own Currency": "USD 12" };
      assert.deepEqual(await prices("#inhalt .kachel .preis"), expected);
      await page.click("#ansichtTabelle");
      assert.deepEqual(await prices("#inhalt tr[data-id] td.zahl"), expected);
    } finally {
      await context.close();
    }
  });

  test("tiles keep the lending date and the position in view at 1280 and 1920 px", async () => {
    for (const [width, height] of [[1280, 860], [1920, 1080]]) {
      const { page, context } = await openAt(width, height, "kacheln");
      try {
        const whole = await page.evaluate(() => {
          const tile = [...document.querySelectorAll("#inhalt .kachel")].find((k) => k.querySelector(".leihzeile"));
          const box = tile.getBoundingClientRect();
          const inView = (el) => {
            const r = el.getBoundingClientRect();
            return el.scrollWidth <= el.clientWidth + 1 && r.right <= box.right && r.width > 0;
          };
          return { date: inView(tile.querySelector(".leihdatum")), position: inView(tile.querySelector(".kachelort span:last-child")),
            dateText: tile.querySelector(".leihdatum").textContent, positionText: tile.querySelector(".kachelort span:last-child").textContent };
        });
        assert.deepEqual(whole, { date: true, position: true, dateText: "zurück bis 01.02.2099", positionText: "· Pos. Position 7 von 30" },
          `${width} px`);
      } finally {
        await context.close();
      }
    }
  });

  test("counts of one record are singular, in the counter and the shelf headings, in both languages", async () => {
    const { page, context } = await openAt(1280, 860, "kacheln");
    try {
      await page.selectOption("#sortierung", "regal");
      const headings = () => page.$$eval("#inhalt .gruppenkopf span", (list) => list.map((h) => h.textContent));
      assert.deepEqual(await headings(), ["1 Platte", "1 Platte", "1 Platte"]);
      await page.evaluate(() => spracheAnwenden("en"));
      await page.evaluate(() => anzeigen());
      assert.deepEqual(await headings(), ["1 record", "1 record", "1 record"]);
    } finally {
      await context.close();
    }
  });

  test("'Kein Cover' has a contrast of at least 4.5:1 in both themes", async () => {
    const { page, context } = await openAt(1280, 860, "kacheln");
    try {
      for (const theme of ["hell", "dunkel"]) {
        await page.evaluate((name) => themeSetzen(name), theme);
        const colours = await page.$eval("#inhalt .ohnebild", (el) => {
          const style = getComputedStyle(el);
          // The custom properties hold the gradient's two ends; a probe turns them into rgb().
          const probe = document.createElement("span");
          el.append(probe);
          const rgb = (value) => { probe.style.color = value; return getComputedStyle(probe).color; };
          const ends = [rgb(style.getPropertyValue("--ohnebild1")), rgb(style.getPropertyValue("--ohnebild2"))];
          probe.remove();
          return { text: style.color, ends, label: el.textContent };
        });
        assert.equal(colours.label, "Kein Cover");
        for (const end of colours.ends) {
          assert.ok(contrast(colours.text, end) >= 4.5, `${theme}: ${colours.text} on ${end} is ${contrast(colours.text, end).toFixed(2)}:1`);
        }
      }
    } finally {
      await context.close();
    }
  });
});

// Starts a drawing (a sort order chosen, or a button clicked) and gives the length of the element
// `of` at its first batch and once the drawing is complete, with the parts named by `unhide` laid
// out for real: the length the page's estimate stood in for.
function lengthsOfDrawing(page, { of, unhide, start }) {
  return page.evaluate(({ of, unhide, start }) => new Promise((resolve) => {
    let first = null;
    document.addEventListener("gezeichnet", function listen(e) {
      first ??= document.querySelector(of).scrollHeight;
      if (!e.detail.fertig) return;
      document.removeEventListener("gezeichnet", listen);
      const style = document.createElement("style");
      style.textContent = `${unhide} { content-visibility: visible !important; }`;
      document.head.append(style);
      requestAnimationFrame(() => setTimeout(() => {
        const real = document.querySelector(of).scrollHeight;
        style.remove();
        resolve({ first, real });
      }, 0));
    });
    if (start.click) {
      document.getElementById(start.click).click();
    } else {
      const sort = document.getElementById("sortierung");
      sort.value = start.sort;
      sort.dispatchEvent(new Event("change", { bubbles: true }));
    }
  }), { of, unhide, start });
}

describe("a collection of several grids of tiles", () => {
  let run;
  before(async () => {
    run = await startGenerated(1500);
  });
  after(() => stop(run));

  test("the page has about its whole length from the first batch on, ungrouped and grouped, and every tile is drawn", async () => {
    const { page, context } = await openPage(run.port);
    try {
      await page.waitForFunction(() => document.querySelectorAll("#inhalt .kachel").length === 1500);
      for (const order of ["kuenstler", "regal"]) {
        const heights = await lengthsOfDrawing(page, { of: "html", unhide: "#inhalt .kacheln, #inhalt .kachel", start: { sort: order } });
        const tiles = await page.$$eval("#inhalt .kachel", (list) => list.length);
        const grids = await page.$$eval("#inhalt .kacheln", (list) => list.length);
        assert.equal(tiles, 1500, order);
        assert.ok(grids > 2, `${order}: ${grids} grids`);
        assert.ok(heights.first > heights.real * 0.75 && heights.first < heights.real * 1.33,
          `${order}: page ${heights.first} px at the first batch, ${heights.real} px drawn and laid out`);
      }
    } finally {
      await context.close();
    }
  });

  test("the table's frame has about its whole length from the first batch on", async () => {
    const { page, context } = await openPage(run.port);
    try {
      await page.waitForFunction(() => document.querySelectorAll("#inhalt .kachel").length === 1500);
      const heights = await lengthsOfDrawing(page, { of: "#inhalt .tabellenrahmen", unhide: "#inhalt .tabellenblock",
        start: { click: "ansichtTabelle" } });
      assert.equal(await page.$$eval("#inhalt tr[data-id]", (list) => list.length), 1500);
      assert.ok(heights.first > heights.real * 0.75 && heights.first < heights.real * 1.33,
        `frame ${heights.first} px at the first batch, ${heights.real} px drawn and laid out`);
    } finally {
      await context.close();
    }
  });

  test("a resize to another column count while drawing leaves every tile drawn once, in order, in full grids", async () => {
    const { page, context } = await openPage(run.port);
    try {
      await page.waitForFunction(() => document.querySelectorAll("#inhalt .kachel").length === 1500);
      // A slowed browser draws for long enough that the resize comes between two batches.
      const cdp = await context.newCDPSession(page);
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: 8 });
      const done = page.evaluate(() => new Promise((resolve) => {
        const perGrid = [];
        document.addEventListener("gezeichnet", function listen(e) {
          perGrid.push(kachelnJeGitter);
          if (!e.detail.fertig) return;
          document.removeEventListener("gezeichnet", listen);
          // A frame later the resize observer has seen any last change of width.
          requestAnimationFrame(() => setTimeout(() => resolve([perGrid[0], perGrid.at(-1)]), 0));
        });
        const sort = document.getElementById("sortierung");
        sort.value = "album";
        sort.dispatchEvent(new Event("change", { bubbles: true }));
      }));
      // Past the first grid, so that the drawing goes on in a grid the resize has made anew.
      await page.waitForFunction(() => document.querySelectorAll("#inhalt .kachel").length > 700, null, { polling: 10 });
      await page.setViewportSize({ width: 1600, height: 860 }); // 7 columns: grids of 602 instead of 600
      const [before, after] = await done;
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
      assert.notEqual(before, after, "the column count changed between the first and the last batch");
      const result = await page.evaluate(() => {
        const grids = [...document.querySelectorAll("#inhalt .kacheln")];
        const counts = grids.map((g) => g.childElementCount);
        return {
          ids: [...document.querySelectorAll("#inhalt .kachel")].map((k) => k.dataset.id),
          expected: gefiltert().map((p) => p.id),
          counts, perGrid: kachelnJeGitter, waiting: document.querySelectorAll("#inhalt .wartet").length,
        };
      });
      assert.deepEqual(result.ids, result.expected);
      assert.equal(result.waiting, 0);
      assert.ok(result.counts.slice(0, -1).every((n) => n === result.perGrid) && result.counts.at(-1) <= result.perGrid,
        `grids of ${result.perGrid}: ${result.counts.join(" ")}`);
    } finally {
      await context.close();
    }
  });
});

describe("a collection larger than one batch", () => {
  let run;
  before(async () => {
    run = await startGenerated(400);
  });
  after(() => stop(run));

  test("draws 150 at a time, the first batch at once, and a newer drawing abandons the older", async () => {
    const { page, context } = await openPage(run.port);
    try {
      await page.waitForFunction(() => document.querySelectorAll("#inhalt .kachel").length === 400);
      const log = await page.evaluate(() => new Promise((resolve) => {
        const seen = [];
        document.addEventListener("gezeichnet", (e) => {
          seen.push({ ...e.detail, kacheln: document.querySelectorAll("#inhalt .kachel").length });
          if (e.detail.fertig) resolve(seen);
        });
        anzeigen();
        anzeigen();
      }));
      const [first, ...second] = log;
      assert.deepEqual([first.schub, first.fertig, first.kacheln], [0, false, 150]);
      assert.ok(second.every((s) => s.lauf === first.lauf + 1), "nothing more of the abandoned run");
      assert.deepEqual(second.map((s) => [s.schub, s.kacheln]), [[0, 150], [1, 300], [2, 400]]);
    } finally {
      await context.close();
    }
  });

  test("a table drawn in several batches gives every cut cell its tooltip, also after a search", async () => {
    const { page, context } = await openPage(run.port, (p) => p.addInitScript(() => localStorage.setItem("ansicht", "tabelle")));
    const cutWithoutTitle = () => page.evaluate(() => [...document.querySelectorAll("#inhalt tr[data-id] td")]
      .filter((td) => td.scrollWidth > td.clientWidth + 1)
      .map((td) => [td.textContent.trim(), td.title])
      .reduce((summary, [text, title]) => ({ cut: summary.cut + 1, bare: title ? summary.bare : [...summary.bare, text] }),
        { cut: 0, bare: [] }));
    try {
      await page.waitForFunction(() => document.querySelectorAll("#inhalt tr[data-id]").length === 400);
      // The first batch starts with its own rows' widths; the heading and every block end with those of the whole list.
      const widths = await page.evaluate(() => {
        const rahmen = document.querySelector("#inhalt .tabellenrahmen");
        const whole = spaltenVerteilen(spaltenMessen(rahmen, gefiltert()), rahmen.clientWidth).join(",");
        const first = spaltenVerteilen(spaltenMessen(rahmen, gefiltert().slice(0, SCHUB)), rahmen.clientWidth).join(",");
        const tables = [...rahmen.querySelectorAll("table")].map((t) => [...t.querySelectorAll("col")].map((c) => parseInt(c.style.width, 10)).join(","));
        return { whole, first, tables: [...new Set(tables)] };
      });
      assert.notEqual(widths.first, widths.whole, "the generated collection has wider values after its first batch");
      assert.deepEqual(widths.tables, [widths.whole]);
      const all = await cutWithoutTitle();
      assert.ok(all.cut > 0, "some cells of the generated collection are cut at 1280 px");
      assert.deepEqual(all.bare, []);
      await page.fill("#suche", "rock");
      await page.waitForFunction(() => /^\d+ von 400/.test(document.getElementById("zaehler").textContent));
      await page.waitForFunction(() => {
        const n = Number(document.getElementById("zaehler").textContent.split(" ")[0]);
        return document.querySelectorAll("#inhalt tr[data-id]").length === n;
      });
      assert.deepEqual((await cutWithoutTitle()).bare, []);
    } finally {
      await context.close();
    }
  });

  test("filter lists are filled once drawn or when reached for, offer every value and keep the chosen one", async () => {
    const { page, context } = await openPage(run.port);
    const regal = 'select[data-feld="regal"]';
    const offered = () => page.$eval(`#filterleiste ${regal}`, (list) => [...list.options].map((o) => o.value));
    try {
      await page.waitForFunction(() => document.querySelectorAll("#inhalt .kachel").length === 400);
      const shelves = await page.evaluate(() => [...new Set(platten.map((p) => p.regal.trim()).filter(Boolean))].sort(vergleich));
      await page.waitForFunction((sel) => document.querySelector(`#filterleiste ${sel}`).options.length > 2, regal);
      assert.deepEqual((await offered()).slice(1), shelves);
      // A load with a choice standing: the choice is offered at once, the lists are filled after the
      // last batch, and the choice stays chosen.
      const atEnd = await page.evaluate((value) => new Promise((resolve) => {
        filterWerte.regal = value;
        const seen = [];
        const list = () => [...document.querySelectorAll('#filterleiste select[data-feld="regal"] option')].map((o) => o.value);
        document.addEventListener("gezeichnet", function listen(e) {
          seen.push(list().length);
          if (!e.detail.fertig) return;
          document.removeEventListener("gezeichnet", listen);
          requestAnimationFrame(() => setTimeout(() => setTimeout(() => resolve({ seen, last: list() }), 0), 0));
        });
        filterFuellen();
        seen.push(list());
        anzeigen();
      }), shelves[1]);
      assert.deepEqual(atEnd.seen[0], ["", shelves[1]]);
      assert.ok(atEnd.seen.slice(1).every((n) => n === 2), "the lists wait for the drawing");
      assert.deepEqual(atEnd.last.slice(1), shelves);
      assert.equal(await page.inputValue(`#filterleiste ${regal}`), shelves[1]);
      // Reaching for the bar, by pointer or by keyboard, before the drawing is complete fills the lists at once.
      for (const how of ["pointer", "focus"]) {
        const early = await page.evaluate(({ sel, how }) => {
          const list = () => document.querySelector(`#filterleiste ${sel}`);
          filterWerte = {};
          filterFuellen();
          anzeigen();
          const before = list().options.length;
          if (how === "pointer") list().dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
          else list().focus();
          return { before, values: [...list().options].map((o) => o.value), drawn: document.querySelectorAll("#inhalt .kachel").length,
            focused: how !== "focus" || document.activeElement === list() };
        }, { sel: regal, how });
        assert.equal(early.before, 1, how);
        assert.equal(early.drawn, 150, `${how}: only the first batch is drawn`);
        assert.deepEqual(early.values.slice(1), shelves, how);
        assert.ok(early.focused, "the filled list keeps the focus");
        await page.waitForFunction(() => document.querySelectorAll("#inhalt .kachel").length === 400);
      }
    } finally {
      await context.close();
    }
  });

  test("grouped tiles reserve about the height their groups need, before the browser lays them out", async () => {
    const { page, context } = await openPage(run.port);
    try {
      await page.selectOption("#sortierung", "regal");
      await page.waitForFunction(() => document.querySelectorAll("#inhalt .kachel").length === 400);
      const [estimated, real, groups] = await page.evaluate(async () => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        await frame();
        const before = document.documentElement.scrollHeight;
        const style = document.createElement("style");
        style.textContent = "#inhalt .kacheln, #inhalt .kachel { content-visibility: visible !important; }";
        document.head.append(style);
        await frame();
        const after = document.documentElement.scrollHeight;
        style.remove();
        return [before, after, document.querySelectorAll("#inhalt .gruppe").length];
      });
      assert.ok(groups > 2);
      assert.ok(estimated > real * 0.75 && estimated < real * 1.33, `page ${estimated} px before layout, ${real} px laid out`);
    } finally {
      await context.close();
    }
  });

  test("batches fill the shelf groups in order", async () => {
    const { page, context } = await openPage(run.port);
    try {
      await page.selectOption("#sortierung", "regal");
      await page.waitForFunction(() => document.querySelectorAll("#inhalt .kachel").length === 400);
      const groups = await page.evaluate(() => [...document.querySelectorAll("#inhalt .gruppe")].map((g) => {
        const tiles = [...g.querySelectorAll(".kachel")];
        const shelves = new Set(tiles.map((k) => platten.find((p) => p.id === k.dataset.id).regal));
        return { heading: g.querySelector(".gruppenkopf").textContent, tiles: tiles.length, shelves: [...shelves] };
      }));
      assert.ok(groups.length > 2);
      for (const g of groups) {
        assert.equal(g.shelves.length, 1, "every tile sits under its own shelf");
        const title = g.shelves[0] ? `📍 ${g.shelves[0]}` : "Ohne Regal";
        assert.equal(g.heading, `${title} ${g.tiles} Platten`);
      }
    } finally {
      await context.close();
    }
  });
});
