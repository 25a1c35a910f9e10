// The CSV export endpoint against the real program: the file beside the database, its dialect,
// the formula guard, the delimiter setting, a failed write that keeps the previous file, an
// export that reads back byte for byte, and a file without a known column that is refused.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { dbPath, getJson, post, request, snapshot, sqlite, start, stop, tempFolder, writeSettings } from "./harness.mjs";

const BOM = "\uFEFF";

function exportFile(folder) {
  return path.join(folder, "Data", "korvanta-export.csv");
}

describe("exporting the collection", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("an empty collection gives the byte order mark and the header line only", async () => {
    const reply = await post(run.port, "/api/csv-export", "");
    assert.equal(reply.status, 200);
    assert.equal(reply.text, '{"ok":true,"datei":"korvanta-export.csv","anzahl":0}');
    const text = fs.readFileSync(exportFile(run.folder), "utf8");
    assert.ok(text.startsWith(`${BOM}ID;Künstler;Album;Jahr;`));
    assert.ok(text.endsWith(";Erfasst am;Geändert am\r\n"));
    assert.equal(text.split("\r\n").length, 2);
  });

  test("records are written in the dialect spreadsheets open, formulas defused", async () => {
    const saved = [
      { kuenstler: "Can", album: "Tago Mago", notizen: "Zeile eins\nmit \"Zitat\"" },
      { kuenstler: "=HYPERLINK(\"x\")", album: "a;b", kaufpreis: "-12,50", notizen: "@mention" },
    ];
    for (const fields of saved) assert.equal((await post(run.port, "/api/platten/speichern", fields)).status, 200);
    const reply = await post(run.port, "/api/csv-export", "");
    assert.equal(JSON.parse(reply.text).anzahl, 2);
    const lines = fs.readFileSync(exportFile(run.folder), "utf8").split("\r\n");
    assert.equal(lines.length, 4, "header, two records, nothing after the last CR LF");
    assert.ok(lines[1].startsWith('1;Can;Tago Mago;'));
    assert.ok(lines[1].includes(';"Zeile eins\nmit ""Zitat""";'));
    assert.ok(lines[2].startsWith(`2;"'=HYPERLINK(""x"")";"a;b";`));
    assert.ok(lines[2].includes(";-12,50;"), "a plain negative number stays a number");
    assert.ok(lines[2].includes(";'@mention;"));
    assert.ok(!fs.existsSync(`${exportFile(run.folder)}.tmp`));
  });

  test("only POST exports", async () => {
    const reply = await request(run.port, { target: "/api/csv-export" });
    assert.equal(reply.status, 404);
  });

  test("a failed write answers 500 and leaves the previous export", async () => {
    const before = fs.readFileSync(exportFile(run.folder));
    fs.mkdirSync(`${exportFile(run.folder)}.tmp`);
    try {
      const reply = await post(run.port, "/api/csv-export", "");
      assert.equal(reply.status, 500);
      assert.equal(reply.text, '{"fehler":"Der CSV-Auszug konnte nicht geschrieben werden."}');
      assert.deepEqual(fs.readFileSync(exportFile(run.folder)), before);
    } finally {
      fs.rmdirSync(`${exportFile(run.folder)}.tmp`);
    }
  });
});

describe("the delimiter setting", () => {
  for (const [setting, expected] of [["tab", "\t"], ["|", "|"], ["x", ";"], ["\"", ";"]]) {
    test(`trennzeichen ${JSON.stringify(setting)} writes ${JSON.stringify(expected)}`, async () => {
      const folder = tempFolder();
      writeSettings(folder, [`trennzeichen = ${setting}`]);
      const run = await start({ folder });
      try {
        assert.equal((await post(run.port, "/api/csv-export", "")).status, 200);
        const header = fs.readFileSync(exportFile(folder), "utf8").split("\r\n")[0];
        assert.ok(header.startsWith(`${BOM}ID${expected}Künstler${expected}Album${expected}Jahr`), header);
        assert.equal(header.split(expected).length, 35);
      } finally {
        await stop(run);
      }
    });
  }
});

// Puts a CSV file into the backup folder and restores it, the way a CSV is read in.
async function restoreCsv(run, name, bytes) {
  fs.mkdirSync(path.join(run.folder, "Backups"), { recursive: true });
  fs.writeFileSync(path.join(run.folder, "Backups", name), bytes);
  return post(run.port, "/api/backup/wiederherstellen", { datei: name });
}

async function records(port) {
  return (await getJson(port, "/api/platten")).json.platten;
}

function extraColumns(folder) {
  return sqlite(dbPath(folder), "SELECT nr || '=' || quote(name) FROM zusatzspalten ORDER BY nr;");
}

function extraValues(folder) {
  return sqlite(dbPath(folder), "SELECT platte || '/' || spalte || '=' || quote(wert) FROM zusatzwerte ORDER BY platte, spalte;");
}

const sqlText = (text) => `'${text.replaceAll("'", "''")}'`;

describe("an export reads back byte for byte", () => {
  // Extra column names: the rival delimiters (enough commas to outnumber the semicolons between
  // the headings), quotes, line breaks of every kind, umlauts and every delimiter the setting allows.
  const headings = [
    "Lager, Kiste, Fach",
    ...Array.from({ length: 16 }, (_, i) => `Ablage ${i + 1}: Haus, Raum, Regal, Kiste, Fach, Reihe, Platz`),
    "Lager; Kiste", "Kiste|Fach", "Kiste\tFach", "Zustand \"Hülle\"",
    "Notiz\nLF", "Notiz\rCR", "Notiz\r\nCRLF", "Größe ÄÖÜ äöü ß",
    "Zeichen !#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "'Merker'",
  ];
  const values = [
    "Lager; Kiste, Fach | Ablage\tB",
    "Sie sagte \"Hallo\" und \"\"ging\"\"", "\"",
    "Zeile 1\nZeile 2", "Zeile 1\rZeile 2", "Zeile 1\r\nZeile 2", "innen  \r\n  eingerückt",
    "  vorn und hinten  ", "Mötley Crüe – Größe ÄÖÜ ß €",
    "!#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "=1+2", "-Rest", "'", "'=x",
  ];
  // Tab first from the settings file (the form cannot set it), then every other one the setting takes.
  const delimiters = ["\t"];
  for (let code = 0x21; code <= 0x7e; code++) {
    const c = String.fromCharCode(code);
    if (!/[A-Za-z0-9"]/.test(c)) delimiters.push(c);
  }

  let run;
  let seeded;
  let seedBackup;
  before(async () => {
    const folder = tempFolder();
    writeSettings(folder, ["trennzeichen = tab"]);
    run = await start({ folder });
    for (const [i, value] of values.entries()) {
      const reply = await post(run.port, "/api/platten/speichern", { id: "", kuenstler: value, album: `Album ${i}`, notizen: value });
      assert.equal(reply.status, 200, reply.text);
    }
    // Extra columns come only from a file or the database. Their values are trimmed, as the save
    // above trims the record fields and the reader trims every field; each column gets every kind
    // of value, the last column too.
    const sql = ["BEGIN;"];
    for (const [j, name] of headings.entries()) sql.push(`INSERT INTO zusatzspalten (nr, name) VALUES (${j}, ${sqlText(name)});`);
    for (let i = 0; i < values.length; i++) {
      for (let j = 0; j < headings.length; j++) {
        sql.push(`INSERT INTO zusatzwerte (platte, spalte, wert) VALUES (${i + 1}, ${j}, ${sqlText(values[(i + j) % values.length].trim())});`);
      }
    }
    sql.push("COMMIT;");
    sqlite(dbPath(folder), sql.join("\n"));
    assert.equal((await post(run.port, "/api/neu-laden")).status, 200);
    seeded = { records: await records(run.port), columns: extraColumns(folder), values: extraValues(folder) };
    assert.equal(seeded.records.length, values.length);
    assert.equal(sqlite(dbPath(folder), "SELECT COUNT(*) FROM zusatzspalten;").trim(), String(headings.length));
    // Each case starts from this copy, so one delimiter's damage never shows under the next; its
    // name is outside the backup pattern, so the rotation never takes it away.
    const made = JSON.parse((await post(run.port, "/api/backup", { anlass: "vorlage" })).text).datei;
    seedBackup = "vorlage.db";
    fs.renameSync(path.join(folder, "Backups", made), path.join(folder, "Backups", seedBackup));
  });
  after(() => stop(run));

  for (const [i, delimiter] of delimiters.entries()) {
    test(`export, restore, export with the delimiter ${JSON.stringify(delimiter)}`, async () => {
      assert.equal((await post(run.port, "/api/backup/wiederherstellen", { datei: seedBackup })).status, 200);
      if (delimiter !== "\t") {
        const status = JSON.parse((await post(run.port, "/api/config", { trennzeichen: delimiter })).text);
        assert.equal(status.trennzeichen, delimiter);
      }
      assert.equal((await post(run.port, "/api/csv-export", "")).status, 200);
      const first = fs.readFileSync(exportFile(run.folder));
      assert.ok(first.toString("utf8").startsWith(`${BOM}ID${delimiter}Künstler${delimiter}`), "the export uses the delimiter");

      const reply = await restoreCsv(run, `rueck-${i}.csv`, first);
      assert.equal(reply.status, 200, reply.text);
      assert.equal(JSON.parse(reply.text).anzahl, values.length);
      assert.deepEqual(await records(run.port), seeded.records);
      assert.equal(extraColumns(run.folder), seeded.columns);
      assert.equal(extraValues(run.folder), seeded.values);

      assert.equal((await post(run.port, "/api/csv-export", "")).status, 200);
      assert.equal(fs.readFileSync(exportFile(run.folder)).toString("latin1"), first.toString("latin1"));
    });
  }
});


describe("a file whose header names no known column", () => {
  const REFUSED_DE = "Die Kopfzeile der CSV-Datei nennt keine bekannte Spalte (etwa Künstler oder Album); es wurde nichts geändert.";
  const REFUSED_EN = "The header line of the CSV file names no known column (such as Künstler or Album); nothing was changed.";
  const files = [
    ["only unknown headings", "Band;Platte\r\nCan;Tago Mago\r\n"],
    ["the whole header in one quoted heading", "\"ID;Künstler;Album\"\r\n\"1;Can;Tago Mago\"\r\n"],
    ["an empty file", ""],
  ];

  let run;
  before(async () => {
    run = await start();
    for (const album of ["Tago Mago", "Ege Bamyasi"]) {
      assert.equal((await post(run.port, "/api/platten/speichern", { id: "", kuenstler: "Can", album })).status, 200);
    }
    fs.mkdirSync(path.join(run.folder, "Backups"), { recursive: true });
  });
  after(() => stop(run));

  for (const [i, [name, content]] of files.entries()) {
    test(`is refused and changes nothing: ${name}`, async () => {
      const file = `fremd-${i}.csv`;
      fs.writeFileSync(path.join(run.folder, "Backups", file), content);
      const before = { files: snapshot(run.folder), records: await records(run.port) };
      const reply = await post(run.port, "/api/backup/wiederherstellen", { datei: file });
      assert.equal(reply.status, 400);
      assert.deepEqual(JSON.parse(reply.text), { fehler: REFUSED_DE });
      assert.deepEqual(await records(run.port), before.records);
      assert.deepEqual(snapshot(run.folder), before.files, "no backup before a restore, no database write");
    });
  }

  test("the refusal is worded in English for an English interface", async () => {
    assert.equal((await post(run.port, "/api/sprache", { sprache: "en" })).status, 200);
    try {
      const reply = await post(run.port, "/api/backup/wiederherstellen", { datei: "fremd-0.csv" });
      assert.equal(reply.status, 400);
      assert.deepEqual(JSON.parse(reply.text), { fehler: REFUSED_EN });
    } finally {
      await post(run.port, "/api/sprache", { sprache: "de" });
    }
  });
});
