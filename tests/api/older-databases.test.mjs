// Databases of earlier versions, whose tables lack columns or side tables, reach the program in
// three ways: found in Data/ at start, restored from the backup folder, and taken over as the
// legacy database at start. Each way must read every value as stored, leave a file whose indexes
// hold every row, and let records be edited and deleted afterwards.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { dbPath, getJson, post, sqlite, start, stop, tempFolder } from "./harness.mjs";

const FIELDS = ["id", "kuenstler", "album", "jahr", "label", "katalognummer", "format", "genre", "stil", "land",
  "regal", "fach", "position", "zustand_platte", "zustand_cover", "kaufpreis", "kaufdatum", "haendler",
  "cover_datei", "cover_url", "discogs_id", "discogs_url", "tracklist", "notizen", "verkaufspreis", "preis_stand",
  "angebote", "bewertung", "favorit", "verliehen_an", "verliehen_am", "rueckgabe_am", "discogs_instanz",
  "erfasst_am", "geaendert_am"];
const COLUMNS = FIELDS.slice(1);
// The cover name stays empty: a name without its file would be dropped at load.
const STORED = COLUMNS.filter((name) => name !== "cover_datei");
const IDS = [2, 3, 5];

// Quotes, umlauts and a line break, so that a value read back is the stored one and nothing else.
const valueOf = (column, id) => `${column} ${id} "Zitat" 'Hochkomma' Düül\nzweite Zeile`;
const sqlText = (text) => `'${text.replaceAll("'", "''")}'`;

const SCHEMAS = [
  { name: "an early table: a few plain columns, no index, no side tables",
    columns: ["kuenstler", "album", "jahr", "notizen"], plainColumns: true, sideTables: false },
  { name: "without regal and fach", columns: COLUMNS.filter((c) => c !== "regal" && c !== "fach"), sideTables: true },
  { name: "without the newest columns",
    columns: COLUMNS.filter((c) => !["verkaufspreis", "preis_stand", "angebote", "discogs_instanz"].includes(c)),
    sideTables: true },
  { name: "without the side tables", columns: COLUMNS, sideTables: false },
];

function writeOldDatabase(file, schema) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const declaration = schema.plainColumns ? "TEXT" : "TEXT NOT NULL DEFAULT ''";
  const filled = schema.columns.filter((c) => STORED.includes(c));
  let sql = `CREATE TABLE platten (id INTEGER PRIMARY KEY${schema.columns.map((c) => `, "${c}" ${declaration}`).join("")});`;
  if (schema.columns.includes("regal") && schema.columns.includes("fach")) {
    sql += `CREATE INDEX platten_regal ON platten ("regal", "fach");`;
  }
  for (const id of IDS) {
    sql += `INSERT INTO platten (id${filled.map((c) => `, "${c}"`).join("")}) `
      + `VALUES (${id}${filled.map((c) => `, ${sqlText(valueOf(c, id))}`).join("")});`;
  }
  if (schema.sideTables) {
    sql += "CREATE TABLE zusatzspalten (nr INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
      + "CREATE TABLE zusatzwerte (platte INTEGER NOT NULL, spalte INTEGER NOT NULL, wert TEXT NOT NULL DEFAULT '',"
      + " PRIMARY KEY (platte, spalte));"
      + "INSERT INTO zusatzspalten VALUES (0, 'Matrix');"
      + "INSERT INTO zusatzwerte VALUES (2, 0, 'A1 / B1');";
  }
  sqlite(file, sql);
}

// What the list must show: every stored value as it was, every column the table lacked empty.
function expectedRecords(schema) {
  return IDS.map((id) => Object.fromEntries(FIELDS.map((field) => {
    if (field === "id") return [field, String(id)];
    return [field, schema.columns.includes(field) && STORED.includes(field) ? valueOf(field, id) : ""];
  })));
}

// The three ways an older file reaches the program; each returns the running program.
const WAYS = [
  { name: "found at start",
    async open(schema) {
      const folder = tempFolder();
      writeOldDatabase(dbPath(folder), schema);
      return start({ folder });
    } },
  { name: "restored from the backup folder",
    async open(schema) {
      const run = await start();
      const current = await post(run.port, "/api/platten/speichern", { id: "", album: "Aktuell" });
      assert.equal(current.status, 200, current.text);
      writeOldDatabase(path.join(run.folder, "Backups", "alt.db"), schema);
      const restored = await post(run.port, "/api/backup/wiederherstellen", { datei: "alt.db" });
      assert.equal(restored.status, 200, restored.text);
      assert.equal(JSON.parse(restored.text).anzahl, IDS.length);
      return run;
    } },
  { name: "taken over as the legacy database",
    async open(schema) {
      const folder = tempFolder();
      const legacy = path.join(folder, "Data", "murelo.db");
      writeOldDatabase(legacy, schema);
      const run = await start({ folder });
      assert.ok(!fs.existsSync(legacy), "the legacy file is taken over");
      return run;
    } },
];

function integrity(folder) {
  return sqlite(dbPath(folder), "PRAGMA integrity_check;").trim();
}

for (const way of WAYS) {
  describe(`an older database ${way.name}`, () => {
    for (const schema of SCHEMAS) {
      test(schema.name, async () => {
        const run = await way.open(schema);
        try {
          const listed = (await getJson(run.port, "/api/platten")).json.platten;
          assert.deepEqual(listed, expectedRecords(schema));
          assert.equal(integrity(run.folder), "ok");
          assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM pragma_table_info('platten');").trim(),
            String(FIELDS.length));

          const edit = await post(run.port, "/api/platten/speichern",
            { id: "2", regal: "Regal 7", fach: "Fach 3", preis_stand: "2024-05-01" });
          assert.equal(edit.status, 200, edit.text);
          assert.equal(sqlite(dbPath(run.folder), "SELECT regal, fach, preis_stand, kuenstler FROM platten WHERE id = 2;"),
            `Regal 7|Fach 3|2024-05-01|${schema.columns.includes("kuenstler") ? valueOf("kuenstler", 2) : ""}\n`);
          if (schema.sideTables) {
            assert.equal(sqlite(dbPath(run.folder), "SELECT wert FROM zusatzwerte WHERE platte = 2;"), "A1 / B1\n",
              "the extra value was read and written back with its record");
          }

          const removed = await post(run.port, "/api/platten/loeschen", { id: "3" });
          assert.equal(removed.status, 200, removed.text);
          assert.equal(sqlite(dbPath(run.folder), "SELECT group_concat(id) FROM (SELECT id FROM platten ORDER BY id);"), "2,5\n");
          assert.deepEqual((await getJson(run.port, "/api/platten")).json.platten.map((r) => r.id), ["2", "5"]);
          assert.equal(integrity(run.folder), "ok", "the shelf index holds the edited rows");
        } finally {
          await stop(run);
        }
      });
    }
  });
}

// Earlier versions built the shelf index before adding the columns it names, so it holds text
// constants rather than shelves: every later write to those rows failed. Such a file is mended
// once, at the first start that can write it.
test("a shelf index built on text constants by an earlier version is rebuilt at start", async () => {
  const folder = tempFolder();
  const file = dbPath(folder);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const columns = COLUMNS.filter((c) => c !== "regal" && c !== "fach");
  let sql = `CREATE TABLE platten (id INTEGER PRIMARY KEY${columns.map((c) => `, "${c}" TEXT NOT NULL DEFAULT ''`).join("")});`;
  for (const id of IDS) sql += `INSERT INTO platten (id, kuenstler) VALUES (${id}, ${sqlText(valueOf("kuenstler", id))});`;
  // The old order: the index first, read as constants where the columns did not exist yet.
  sql += `CREATE INDEX platten_regal ON platten ("regal", "fach");`;
  sql += `ALTER TABLE platten ADD COLUMN "regal" TEXT NOT NULL DEFAULT '';`;
  sql += `ALTER TABLE platten ADD COLUMN "fach" TEXT NOT NULL DEFAULT '';`;
  sqlite(file, sql, ["-cmd", ".dbconfig dqs_ddl on", "-cmd", ".dbconfig dqs_dml on"]);
  assert.notEqual(integrity(folder), "ok", "the fixture holds the index as earlier versions left it");

  const run = await start({ folder });
  try {
    assert.equal(integrity(folder), "ok");
    const edit = await post(run.port, "/api/platten/speichern", { id: "2", regal: "Flur", fach: "3" });
    assert.equal(edit.status, 200, edit.text);
    const removed = await post(run.port, "/api/platten/loeschen", { id: "3" });
    assert.equal(removed.status, 200, removed.text);
    assert.equal(sqlite(file, "SELECT group_concat(id || ':' || regal, ',') FROM (SELECT * FROM platten ORDER BY id);"),
      "2:Flur,5:\n");
    assert.equal(integrity(folder), "ok");
  } finally {
    await stop(run);
  }
});
