// The statistics and inventory endpoints against the real program: the report's members and
// figures, and PDF files checked with qpdf, pdfinfo and pdftotext as a reader would see them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { dbPath, hostPath, post, request, sqlite, start, stop, tempFolder, writeSettings } from "./harness.mjs";

const STAT_MEMBERS = ["stand", "anzahl", "gesamt", "mit_wert", "mit_kauf", "wert_summe", "kauf_summe", "mit_cover",
  "favoriten", "ohne_standort", "jahr_min", "jahr_max", "verliehen_anzahl", "ueberfaellig", "bewertung",
  "jahrzehnte", "jahrzehnte_rest", "genres", "genres_rest", "stile", "stile_rest", "label", "label_rest", "zustand",
  "zustand_rest", "regale", "regale_rest", "haendler", "haendler_rest", "zugang", "zugang_rest", "teuerste", "verliehen"];

const HOSTILE = "Ä(ö)\\ü) \\\\( \r\nΩ Ж 😀 \u0085 ™ ‰ " + "x(\\)".repeat(497);

async function save(port, fields) {
  const reply = await post(port, "/api/platten/speichern", { id: "", ...fields });
  assert.equal(reply.status, 200, reply.text);
  return JSON.parse(reply.text);
}

function isoDay(offsetDays) {
  const d = new Date();
  d.setDate(d.getDate() + offsetDays);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

const text = (file) => execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
const info = (file) => execFileSync("pdfinfo", [file], { encoding: "utf8" });
const qpdfCheck = (file) => execFileSync("qpdf", ["--check", file], { encoding: "utf8" });
const pages = (file) => Number(/^Pages:\s+(\d+)/m.exec(info(file))[1]);

function listFiles(folder) {
  const listen = path.join(folder, "Listen");
  return fs.existsSync(listen) ? fs.readdirSync(listen) : [];
}

async function inventory(port, fields = {}) {
  const reply = await post(port, "/api/inventar", { auswahl: "", nur_mit_wert: "0", mit_notizen: "0", titel: "", besitzer: "", ...fields });
  const json = JSON.parse(reply.text);
  // The files are read here under this machine's names, also when the program runs under Wine.
  if (typeof json.datei === "string") json.datei = hostPath(json.datei);
  if (typeof json.ordner === "string") json.ordner = hostPath(json.ordner);
  return { status: reply.status, json };
}

describe("statistics", () => {
  let run;
  let ids;
  before(async () => {
    run = await start();
    ids = [];
    ids.push((await save(run.port, { kuenstler: "Can", album: "Tago Mago", jahr: "1971", genre: "Rock, Krautrock", verkaufspreis: "1.234.567,00 €",
      kaufpreis: "12,50", regal: "A", label: "United Artists", verliehen_an: "Uli", rueckgabe_am: isoDay(-1) })).id);
    ids.push((await save(run.port, { kuenstler: "Neu!", album: "Neu! 75", jahr: "1975", genre: "Rock", verkaufspreis: "0,505",
      kaufpreis: "-3", bewertung: "5", favorit: "1", verliehen_an: "Eva", rueckgabe_am: isoDay(0) })).id);
    ids.push((await save(run.port, { kuenstler: "Cluster", album: "Zuckerzeit", jahr: "3000", verkaufspreis: "-4", kaufdatum: "15.03.2015" })).id);
  });
  after(() => stop(run));

  test("the report holds every member in its order, with sums in cents and ties as the rules say", async () => {
    const reply = await post(run.port, "/api/statistik", { auswahl: "" });
    assert.equal(reply.status, 200);
    const report = JSON.parse(reply.text);
    assert.deepEqual(Object.keys(report), STAT_MEMBERS);
    assert.match(report.stand, /^\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/);
    assert.match(reply.text, /"wert_summe":1234567\.51,"kauf_summe":12\.50,/);
    assert.equal(report.anzahl, 3);
    assert.equal(report.mit_wert, 2);
    assert.equal(report.jahr_min, 1971);
    assert.equal(report.jahr_max, 1975);
    assert.equal(report.verliehen_anzahl, 2);
    assert.equal(report.ueberfaellig, 1);
    assert.deepEqual(report.verliehen.map((e) => [e.kuenstler, e.ueberfaellig]), [["Can", true], ["Neu!", false]]);
    assert.deepEqual(report.genres.map((g) => [g.name, g.anzahl]), [["Rock", 2], ["Krautrock", 1]]);
    assert.deepEqual(report.jahrzehnte.map((g) => g.name), ["1970"]);
    assert.deepEqual(report.zugang, [{ name: "2015", anzahl: 1, wert: 0 }]);
    assert.deepEqual(report.teuerste.map((e) => e.wert), [1234567, 0.51]);
    assert.deepEqual(report.bewertung.map((e) => e.anzahl), [1, 0, 0, 0, 0]);
  });

  test("a selection counts only its records; gesamt stays the whole collection", async () => {
    const report = JSON.parse((await post(run.port, "/api/statistik", { auswahl: `${ids[1]},${ids[2]}` })).text);
    assert.equal(report.anzahl, 2);
    assert.equal(report.gesamt, 3);
    assert.equal(report.wert_summe, 0.51);
    const none = JSON.parse((await post(run.port, "/api/statistik", { auswahl: "999" })).text);
    assert.equal(none.anzahl, 0);
    assert.deepEqual(none.teuerste, []);
  });

  test("only POST reaches the report", async () => {
    const reply = await request(run.port, { target: "/api/statistik" });
    assert.equal(reply.status, 404);
    assert.equal(reply.text, '{"fehler":"Unbekannte Adresse."}');
  });
});

describe("inventory list", () => {
  let run;
  before(async () => {
    run = await start();
    await save(run.port, { kuenstler: "Die Ärzte", album: "Debil", regal: "Wohnzimmer", fach: "2", position: "5",
      verkaufspreis: "12,50 €", kaufpreis: "10", preis_stand: "3.5.2024", zustand_platte: "Near Mint (NM)" });
    await save(run.port, { kuenstler: "Einstürzende Neubauten", album: "Kollaps", regal: "Wohnzimmer", fach: "10",
      verkaufspreis: "1.234,50", kaufpreis: "20" });
    await save(run.port, { kuenstler: "Can", album: "Tago Mago", fach: "3", position: "2", verkaufspreis: "0",
      verliehen_an: "Jürgen", verliehen_am: "2026-01-02", notizen: "Signiert – schön" });
  });
  after(() => stop(run));

  test("an empty selection answers 400 and writes nothing", async () => {
    const { status, json } = await inventory(run.port, { auswahl: "999" });
    assert.equal(status, 400);
    assert.equal(json.fehler, "Es gibt nichts zu drucken - die Auswahl ist leer.");
    assert.deepEqual(listFiles(run.folder), []);
  });

  test("the list holds every record's artist, album, place and value, the totals, umlauts and €", async () => {
    const { status, json } = await inventory(run.port, { titel: "  Versicherung 2026 – Müller  ", besitzer: "Jürgen Weiß", mit_notizen: "1" });
    assert.equal(status, 200);
    assert.deepEqual(Object.keys(json), ["ok", "anzahl", "datei", "ordner"]);
    assert.equal(json.anzahl, 3);
    assert.equal(json.ordner, path.join(run.folder, "Listen"));
    assert.match(path.basename(json.datei), /^Korvanta-Inventar_\d{4}-\d{2}-\d{2}_\d{4}\.pdf$/);
    assert.deepEqual(listFiles(run.folder), [path.basename(json.datei)], "no temporary file is left");

    qpdfCheck(json.datei);
    assert.match(info(json.datei), /Page size:\s+595 x 842 pts \(A4\)/);
    assert.match(info(json.datei), /^Title:\s+Versicherung 2026 – Müller$/m);
    const body = text(json.datei);
    for (const expected of ["Versicherung 2026 – Müller", "Sammlung von Jürgen Weiß", "3 Platten", "Die Ärzte", "Debil",
      "Einstürzende Neubauten", "Kollaps", "Can", "Tago Mago", "Wohnzimmer", "Fach 2 #5", "Fach 10", "Ohne Regal",
      "Fach 3 #2", "12,50 €", "1.234,50 €", "03.05.24", "NM", "Signiert – schön", "Derzeit verliehen", "Jürgen (seit 2026-01-02)",
      "www.discogs.com", "Zink Media, LLC"]) {
      assert.ok(body.includes(expected), `missing: ${expected}\n${body}`);
    }
    assert.match(body, /Platten insgesamt\s+3\n/);
    assert.match(body, /Summe Kaufpreise\s+30,00 €\n/);
    assert.match(body, /Summe Zeitwert\s+1\.247,00 €\n/);
    // Records without shelf come first; the shelf group closes with its count and subtotal.
    assert.ok(body.indexOf("Ohne Regal") < body.indexOf("Wohnzimmer"));
    assert.match(body, /2 Platten\s+1\.247,00 €/);
    assert.ok(body.indexOf("Fach 2 #5") < body.indexOf("Fach 10"));
  });

  test("only records with a value, in English", async () => {
    await post(run.port, "/api/sprache", { sprache: "en" });
    try {
      const { status, json } = await inventory(run.port, { nur_mit_wert: "1" });
      assert.equal(status, 200);
      assert.equal(json.anzahl, 2);
      assert.match(path.basename(json.datei), /^Korvanta-Inventory_/);
      const body = text(json.datei);
      assert.ok(body.includes("Inventory of the record collection"));
      assert.match(body, /Records in total\s+2\n/);
      assert.ok(!body.includes("Tago Mago"));
      const empty = await inventory(run.port, { auswahl: "999" });
      assert.equal(empty.json.fehler, "Nothing to print - the selection is empty.");
    } finally {
      await post(run.port, "/api/sprache", { sprache: "de" });
    }
  });

  test("hostile text in titles and records never breaks the file", async () => {
    await save(run.port, { kuenstler: HOSTILE, album: HOSTILE, regal: HOSTILE, fach: HOSTILE, position: HOSTILE,
      zustand_platte: `(${HOSTILE})`, verkaufspreis: HOSTILE, preis_stand: HOSTILE, notizen: HOSTILE, verliehen_an: HOSTILE,
      verliehen_am: HOSTILE });
    const { status, json } = await inventory(run.port, { titel: HOSTILE, besitzer: HOSTILE, mit_notizen: "1" });
    assert.equal(status, 200);
    const check = qpdfCheck(json.datei);
    assert.match(check, /No syntax or stream encoding errors/);
    const body = text(json.datei);
    assert.ok(body.includes("Ä(ö)\\ü)"), body.slice(0, 400));
    assert.ok(body.includes("Summe Zeitwert"));
    const title = /^Title:\s+(.*)$/m.exec(info(json.datei))[1];
    assert.ok(title.startsWith("Ä(ö)\\ü) \\\\("), title.slice(0, 40));
    assert.ok(info(json.datei).includes("Ω Ж 😀"), "the information title keeps letters the fonts lack");
  });

  test("a list that cannot be written answers 500 and leaves no file", async () => {
    const listen = path.join(run.folder, "Listen");
    fs.rmSync(listen, { recursive: true, force: true });
    fs.writeFileSync(listen, "in the way");
    try {
      const { status, json } = await inventory(run.port);
      assert.equal(status, 500);
      assert.equal(json.fehler, "Die Inventarliste konnte nicht geschrieben werden.");
      assert.equal(fs.readFileSync(listen, "utf8"), "in the way");
    } finally {
      fs.rmSync(listen, { force: true });
    }
  });

  test("only POST reaches the list", async () => {
    const reply = await request(run.port, { target: "/api/inventar" });
    assert.equal(reply.status, 404);
  });
});

// The page count the layout implies for groups of plain rows, no notes and no loans.
function expectedPages(groupSizes) {
  let y = 717;
  let count = 1;
  let open = false;
  const pageBreak = (withHeader) => {
    count++;
    y = 774;
    if (withHeader) y -= 19 + (open ? 13 : 0);
  };
  const closeGroup = () => {
    if (y - 16 < 72) pageBreak(true);
    y -= 18;
    open = false;
  };
  groupSizes.forEach((size, index) => {
    if (index > 0) closeGroup();
    if (y - 40 < 72) pageBreak(true);
    open = true;
    y -= 13;
    for (let i = 0; i < size; i++) {
      if (y - 13 < 72) pageBreak(true);
      y -= 12;
    }
  });
  closeGroup();
  if (y - 70 < 72) pageBreak(false);
  y -= 77;
  if (y - 52 < 72) pageBreak(false);
  return count;
}

describe("a collection of 5,000 records", () => {
  let run;
  before(async () => {
    const folder = tempFolder();
    run = await start({ folder });
    const rows = [];
    for (let i = 1; i <= 5000; i++) {
      const shelf = i <= 1700 ? "A" : i <= 4100 ? "B" : "C";
      rows.push(`(${i}, 'Künstler ${i}', 'Album ${i}', '${shelf}', '${i}', '${(i % 50) + 1},99 €')`);
    }
    const sql = `BEGIN; INSERT INTO platten (id, kuenstler, album, regal, fach, verkaufspreis) VALUES ${rows.join(",")}; COMMIT;`;
    const file = path.join(folder, "insert.sql");
    fs.writeFileSync(file, sql);
    execFileSync("sqlite3", [dbPath(folder)], { input: sql });
    const reload = await post(run.port, "/api/neu-laden");
    assert.equal(JSON.parse(reload.text).anzahl, 5000);
  });
  after(() => stop(run));

  test("gives the page count the layout implies and passes qpdf", async () => {
    const { status, json } = await inventory(run.port);
    assert.equal(status, 200);
    assert.equal(json.anzahl, 5000);
    qpdfCheck(json.datei);
    assert.equal(pages(json.datei), expectedPages([1700, 2400, 900]));
    const body = text(json.datei);
    assert.ok(body.includes("Künstler 4999"));
    assert.ok(body.includes("A (Fortsetzung)"));
    // 5,000 values of (i % 50) + 1 euros and 99 cents each.
    let cents = 0;
    for (let i = 1; i <= 5000; i++) cents += ((i % 50) + 1) * 100 + 99;
    const euros = String(Math.floor(cents / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
    assert.match(body, new RegExp(`Summe Zeitwert\\s+${euros.replace(/\./g, "\\.")},${String(cents % 100).padStart(2, "0")} €`));
  });
});
