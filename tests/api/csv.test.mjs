// The CSV export endpoint against the real program: the file beside the database, its dialect,
// the formula guard, the delimiter setting, and a failed write that keeps the previous file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { post, request, start, stop, tempFolder, writeSettings } from "./harness.mjs";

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
