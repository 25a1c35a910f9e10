// Backups through the API: making, listing, restoring (.db and .csv), deleting, refused names,
// the start backup, and rotation that leaves the data folder's own files alone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { dbPath, getJson, post, sqlite, start, stop, tempFolder, unlessWine, writeSettings } from "./harness.mjs";

const NOT_FOUND = '{"fehler":"Backup-Datei nicht gefunden."}';

async function save(port, album) {
  const reply = await post(port, "/api/platten/speichern", { id: "", kuenstler: "Testband", album });
  assert.equal(reply.status, 200, reply.text);
  return JSON.parse(reply.text);
}

async function albums(port) {
  return (await getJson(port, "/api/platten")).json.platten.map((r) => r.album);
}

function backupFolder(run) {
  return path.join(run.folder, "Backups");
}

// Every file beneath the program folder with its size and time, to show that nothing changed.
function snapshot(folder) {
  const seen = {};
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (!entry.name.endsWith(".port")) {
        const info = fs.statSync(full);
        seen[path.relative(folder, full)] = `${info.size}:${info.mtimeMs}`;
      }
    }
  };
  walk(folder);
  return seen;
}

describe("making, listing, restoring and deleting", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("a backup is listed with kind, count and size, newest first", async () => {
    await save(run.port, "Eins");
    await save(run.port, "Zwei");
    const made = await post(run.port, "/api/backup", { anlass: "  " });
    assert.equal(made.status, 200, made.text);
    const { datei } = JSON.parse(made.text);
    assert.match(datei, /^korvanta_\d{4}-\d{2}-\d{2}_\d{4}\.db$/);
    const second = JSON.parse((await post(run.port, "/api/backup", { anlass: "Vor dem Ändern!" })).text).datei;
    assert.match(second, /^korvanta_\d{4}-\d{2}-\d{2}_\d{4}(-2)?-vor-dem-andern\.db$/);

    const { json } = await getJson(run.port, "/api/backups");
    assert.deepEqual(json.backups.map((b) => b.datei), [second, datei]);
    const entry = json.backups[1];
    assert.equal(entry.platten, 2);
    assert.equal(entry.art, "db");
    assert.equal(entry.groesse, fs.statSync(path.join(backupFolder(run), datei)).size);
    assert.match(entry.zeitpunkt, /^\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/);
  });

  test("a restore brings the backup's collection back and makes a backup before it", async () => {
    const { datei } = JSON.parse((await post(run.port, "/api/backup", { anlass: "" })).text);
    await save(run.port, "Drei");
    assert.deepEqual(await albums(run.port), ["Eins", "Zwei", "Drei"]);

    const reply = await post(run.port, "/api/backup/wiederherstellen", { datei });
    assert.equal(reply.status, 200, reply.text);
    const body = JSON.parse(reply.text);
    assert.equal(body.ok, true);
    assert.equal(body.anzahl, 2);
    assert.match(body.sicherung, /-vor-wiederherstellung\.db$/);
    assert.deepEqual(await albums(run.port), ["Eins", "Zwei"]);
    assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "2");
    assert.equal(sqlite(path.join(backupFolder(run), body.sicherung), "SELECT COUNT(*) FROM platten;").trim(), "3");
    const status = (await getJson(run.port, "/api/status")).json;
    assert.equal(status.anzahl, 2);
  });

  test("a backup is deleted by name; a second delete finds nothing", async () => {
    const { datei } = JSON.parse((await post(run.port, "/api/backup", { anlass: "weg" })).text);
    assert.equal((await post(run.port, "/api/backup/loeschen", { datei })).text, '{"ok":true}');
    assert.ok(!fs.existsSync(path.join(backupFolder(run), datei)));
    const again = await post(run.port, "/api/backup/loeschen", { datei });
    assert.equal(again.status, 400);
    assert.equal(again.text, NOT_FOUND);
  });

  test("names that leave the backup folder or are no backups are refused and touch nothing", async () => {
    // Bait outside the backup folder that a careless join would reach.
    fs.writeFileSync(path.join(run.folder, "draussen.db"), "bait");
    fs.copyFileSync(dbPath(run.folder), path.join(run.folder, "Data", "kopie.db"));
    const names = ["../draussen.db", "..", "../Data/korvanta.db", "..\\draussen.db", "/etc/passwd", `${run.folder}/draussen.db`,
      "Backups/../../draussen.db", "a/b.db", "x.txt", "korvanta.ini", "", "x\u0000.db", "%2e%2e/draussen.db", "C:draussen.db",
      "korvanta_2026-01-01_1000.db.123-0.part"];
    const before = snapshot(run.folder);
    const collection = await albums(run.port);
    for (const datei of names) {
      for (const target of ["/api/backup/wiederherstellen", "/api/backup/loeschen"]) {
        const reply = await post(run.port, target, { datei });
        assert.equal(reply.status, 400, `${target} ${JSON.stringify(datei)}`);
        assert.equal(reply.text, NOT_FOUND, `${target} ${JSON.stringify(datei)}`);
      }
    }
    assert.deepEqual(snapshot(run.folder), before);
    assert.deepEqual(await albums(run.port), collection);
  });

  test("a damaged backup is refused before the backup ahead of the restore is made", async () => {
    const broken = path.join(backupFolder(run), "korvanta_2020-01-01_0000-kaputt.db");
    const good = fs.readFileSync(dbPath(run.folder));
    const bytes = Buffer.from(good);
    for (let i = 100; i < bytes.length; i++) bytes[i] = (i * 7) & 0xff;
    fs.writeFileSync(broken, bytes);
    fs.writeFileSync(path.join(backupFolder(run), "fremd.db"), "SQLite format 3\u0000 but nothing else");
    const before = snapshot(run.folder);
    for (const datei of [path.basename(broken), "fremd.db"]) {
      const reply = await post(run.port, "/api/backup/wiederherstellen", { datei });
      assert.equal(reply.status, 400);
      assert.ok(JSON.parse(reply.text).fehler.length > 0);
    }
    assert.deepEqual(snapshot(run.folder), before);
  });

  test("a CSV backup of an earlier version is listed with its record count and restores", async () => {
    const name = "korvanta_2020-01-01_0000-vor-umstellung.csv";
    const csv = "ID;Künstler;Album;Notizen\r\n5;Alt;Erste;\"zwei\r\nZeilen\"\r\n05;Alt;Zweite;\r\n7;Alt;Dritte;x\r\n";
    fs.writeFileSync(path.join(backupFolder(run), name), csv);
    const listed = (await getJson(run.port, "/api/backups")).json.backups.find((b) => b.datei === name);
    assert.equal(listed.art, "csv");
    assert.equal(listed.platten, 3);

    const reply = await post(run.port, "/api/backup/wiederherstellen", { datei: name });
    assert.equal(reply.status, 200, reply.text);
    const body = JSON.parse(reply.text);
    assert.equal(body.anzahl, 3);
    assert.match(body.sicherung, /-vor-wiederherstellung\.db$/);
    const records = (await getJson(run.port, "/api/platten")).json.platten;
    assert.deepEqual(records.map((r) => r.album).sort(), ["Dritte", "Erste", "Zweite"]);
    assert.match(records.find((r) => r.album === "Erste").notizen, /^zwei\r?\nZeilen$/);
    // The colliding ids 5 and 05 did not overwrite each other.
    assert.equal(new Set(records.map((r) => r.id)).size, 3);
    assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "3");
    assert.ok(fs.existsSync(path.join(backupFolder(run), name)));
  });

  test("named pipes are not listed; a link to a backup elsewhere is listed but not read",
    unlessWine("named pipes and symbolic links are made with Linux tools"), async () => {
      const made = JSON.parse((await post(run.port, "/api/backup", { anlass: "" })).text).datei;
      const outside = path.join(tempFolder(), "fremd.db");
      fs.copyFileSync(path.join(backupFolder(run), made), outside);
      const link = "korvanta_2020-01-01_0000-verweis.db";
      const pipes = ["korvanta_2020-01-01_0000.db", "rohr.csv"];
      fs.symlinkSync(outside, path.join(backupFolder(run), link));
      execFileSync("mkfifo", pipes.map((name) => path.join(backupFolder(run), name)));
      try {
        // Opening a pipe waits for a writer that never comes: the old list never answered.
        const listed = (await getJson(run.port, "/api/backups")).json.backups;
        const byName = Object.fromEntries(listed.map((b) => [b.datei, b]));
        for (const name of pipes) assert.ok(!(name in byName), name);
        assert.equal(byName[link].platten, -1);
        assert.equal(byName[link].art, "db");
        assert.equal(byName[made].platten, (await albums(run.port)).length);
      } finally {
        for (const name of [link, ...pipes]) fs.rmSync(path.join(backupFolder(run), name));
      }
    });

  test("wrong methods end at the unknown address", async () => {
    for (const target of ["/api/backup", "/api/backup/wiederherstellen", "/api/backup/loeschen"]) {
      const { status } = await getJson(run.port, target);
      assert.equal(status, 404, target);
    }
  });
});

describe("the start backup and rotation", () => {
  test("a start with records makes a start backup; rotation in the data folder spares its files", async () => {
    const folder = tempFolder();
    let run = await start({ folder });
    await save(run.port, "Eins");
    await stop(run);
    const data = path.join(folder, "Data");
    writeSettings(folder, [`backup_ordner = ${data}`, "backups_behalten = 1"]);
    fs.writeFileSync(path.join(data, "korvanta-export.csv"), "ID;Album\n1;x\n");
    run = await start({ folder });
    try {
      const starts = fs.readdirSync(data).filter((n) => n.endsWith("-start.db"));
      assert.equal(starts.length, 1);
      for (let i = 0; i < 3; i++) assert.equal((await post(run.port, "/api/backup", { anlass: "" })).status, 200);
      const names = fs.readdirSync(data);
      for (const kept of ["korvanta.db", "korvanta.ini", "korvanta-export.csv"]) assert.ok(names.includes(kept), kept);
      assert.equal(names.filter((n) => n.startsWith("korvanta_")).length, 1);
      assert.equal((await post(run.port, "/api/backup/loeschen", { datei: "korvanta.db" })).status, 400);
      assert.equal((await post(run.port, "/api/backup/wiederherstellen", { datei: "korvanta.db" })).status, 400);
      assert.deepEqual(await albums(run.port), ["Eins"]);
    } finally {
      await stop(run);
    }
  });

  test("a start with an empty collection makes no start backup", async () => {
    const run = await start();
    try {
      const folder = backupFolder(run);
      assert.ok(!fs.existsSync(folder) || fs.readdirSync(folder).length === 0);
    } finally {
      await stop(run);
    }
  });
});
