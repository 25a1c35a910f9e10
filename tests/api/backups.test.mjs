// Backups through the API: making, listing, restoring (.db and .csv), deleting, refused names,
// the start backup, and rotation that leaves the data folder's own files alone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { WINDOWS, canMountTmpfs, damagedCollection, dbPath, getJson, post, snapshot, sqlite, start, stop, tempFolder, unlessWine, writeSettings } from "./harness.mjs";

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

// Each failure of a backup or restore says what went wrong, in the language the page uses.
async function failureText(port, target, fields) {
  const reply = await post(port, target, fields);
  assert.equal(reply.status, 400, `${target} ${reply.text}`);
  return JSON.parse(reply.text).fehler;
}

async function expectTexts(port, cases) {
  for (const sprache of ["de", "en"]) {
    assert.equal((await post(port, "/api/config", { sprache })).status, 200);
    for (const [target, fields, texts] of cases) {
      assert.equal(await failureText(port, target, fields), texts[sprache], `${sprache} ${target} ${JSON.stringify(fields)}`);
    }
  }
}

test("a CSV backup restores over a damaged database, whose file is kept byte for byte", async () => {
  const { folder, bytes } = await damagedCollection({ count: 40 });
  const name = "korvanta_2020-01-01_0000-vor-umstellung.csv";
  fs.writeFileSync(path.join(folder, "Backups", name), "ID;Künstler;Album\r\n1;Alt;Erste\r\n2;Alt;Zweite\r\n");
  const run = await start({ folder });
  try {
    const reply = await post(run.port, "/api/backup/wiederherstellen", { datei: name });
    assert.equal(reply.status, 200, reply.text);
    const body = JSON.parse(reply.text);
    assert.equal(body.anzahl, 2);
    assert.match(body.sicherung, /-beschaedigt\.db$/);
    assert.ok(fs.readFileSync(path.join(folder, "Backups", body.sicherung)).equals(bytes));
    assert.deepEqual(await albums(run.port), ["Erste", "Zweite"]);
    assert.equal((await getJson(run.port, "/api/status")).json.datenbank_ok, true);
    assert.equal(sqlite(dbPath(folder), "PRAGMA quick_check; SELECT album FROM platten ORDER BY id;"), "ok\nErste\nZweite\n");
  } finally {
    await stop(run);
  }
});

describe("failure texts", () => {
  test("a damaged database, a damaged backup, a file that is no collection and a missing one each say so", async () => {
    const { folder, bytes } = await damagedCollection({ count: 40 });
    const backups = path.join(folder, "Backups");
    fs.writeFileSync(path.join(backups, "korvanta_2020-01-01_0000-kaputt.db"), bytes);
    fs.writeFileSync(path.join(backups, "fremd.db"), "SQLite format 3\u0000 but nothing else");
    sqlite(path.join(backups, "andere.db"), "CREATE TABLE kunden (name TEXT);");
    const foreign = {
      de: "Die Datei ist keine Sammlung dieses Programms.",
      en: "The file is not a collection of this program.",
    };
    const run = await start({ folder });
    try {
      await expectTexts(run.port, [
        ["/api/backup", { anlass: "" }, {
          de: "Die Datenbank ist beschädigt und wird nicht gesichert. Stelle die Sammlung aus einem Backup wieder her.",
          en: "The database is damaged and is not backed up. Restore the collection from a backup.",
        }],
        ["/api/backup/wiederherstellen", { datei: "korvanta_2020-01-01_0000-kaputt.db" },
          { de: "Die Backup-Datei ist beschädigt.", en: "The backup file is damaged." }],
        ["/api/backup/wiederherstellen", { datei: "fremd.db" }, foreign],
        ["/api/backup/wiederherstellen", { datei: "andere.db" }, foreign],
        ["/api/backup/wiederherstellen", { datei: "fehlt.db" }, { de: "Backup-Datei nicht gefunden.", en: "Backup file not found." }],
      ]);
      // None of these refusals made a backup.
      assert.deepEqual(fs.readdirSync(backups).sort(),
        ["andere.db", "fremd.db", "korvanta_2020-01-01_0000-kaputt.db", "korvanta_2020-01-01_1000.db"]);
    } finally {
      await stop(run);
    }
  });

  test("a full disk under the backups or under the database says that no space is left",
    WINDOWS ? unlessWine("the settings name the small disks by their Linux paths")
      : { skip: canMountTmpfs() ? false : "needs root to mount a small tmpfs" }, async () => {
      const dataDisk = tempFolder("korvanta-disk-");
      const backupDisk = tempFolder("korvanta-disk-");
      for (const disk of [dataDisk, backupDisk]) execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m", "tmpfs", disk]);
      let run;
      try {
        const folder = tempFolder();
        writeSettings(folder, [`db_pfad = ${dataDisk}/korvanta.db`, `backup_ordner = ${backupDisk}`]);
        run = await start({ folder });
        for (const album of ["Eins", "Zwei"]) await save(run.port, album);
        const { datei } = JSON.parse((await post(run.port, "/api/backup", { anlass: "" })).text);
        const fill = (disk) => {
          try { execFileSync("dd", ["if=/dev/zero", `of=${disk}/filler`, "bs=4096"], { stdio: "ignore" }); } catch { /* full */ }
        };
        fill(backupDisk);
        await expectTexts(run.port, [
          ["/api/backup", { anlass: "" }, {
            de: "Auf dem Laufwerk des Backup-Ordners ist kein Platz mehr frei.",
            en: "There is no space left on the backup folder's drive.",
          }],
          ["/api/backup/wiederherstellen", { datei }, {
            de: "Für das Backup vor der Wiederherstellung ist kein Platz mehr frei; es wurde nichts geändert.",
            en: "There is no space left for the backup before the restore; nothing was changed.",
          }],
        ]);
        fs.rmSync(`${backupDisk}/filler`);
        fill(dataDisk);
        assert.equal(await failureText(run.port, "/api/backup/wiederherstellen", { datei }),
          "There is no space left on the database's drive; the collection is unchanged.");
        assert.deepEqual(await albums(run.port), ["Eins", "Zwei"]);
        assert.equal(sqlite(`${dataDisk}/korvanta.db`, "SELECT COUNT(*) FROM platten;").trim(), "2");
      } finally {
        await stop(run);
        for (const disk of [dataDisk, backupDisk]) execFileSync("umount", [disk]);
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
