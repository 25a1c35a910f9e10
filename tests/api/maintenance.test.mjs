// The maintenance functions through the API: emptying the cover folder, the reset, the delivery
// clean-up behind its password, and that only the program's own files are ever deleted.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { WINDOWS, damagedCollection, dbPath, getJson, post, programPath, request, sqlite, start, stop, tempFolder, writeSettings } from "./harness.mjs";

const PASSWORD = "Plattenkiste 1977";
const SHA = crypto.createHash("sha256").update(PASSWORD, "utf8").digest("hex");
const STAMP = "2025-02-03_0405";

async function save(port, fields) {
  const reply = await post(port, "/api/platten/speichern", { id: "", ...fields });
  assert.equal(reply.status, 200, reply.text);
  return JSON.parse(reply.text);
}

async function records(port) {
  return (await getJson(port, "/api/platten")).json.platten;
}

function files(folder) {
  return fs.existsSync(folder) ? fs.readdirSync(folder).sort() : [];
}

function write(file, text = "x") {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// A collection of two records with covers, a CSV export, one backup and an inventory list,
// plus files of the user's own that must survive: every clean-up starts from this.
async function filledProgram(settingsLines = [], { backup = true } = {}) {
  const folder = tempFolder();
  writeSettings(folder, ["sprache = en", "port = 8790", "zweitsicherung = /nirgends/usb", "backups_behalten = 7",
    `master_passwort_sha256 = ${SHA.toUpperCase()}`, ...settingsLines]);
  const run = await start({ folder });
  try {
    const covers = path.join(folder, "Photos");
    write(path.join(covers, "1_can-tago-mago.jpg"));
    write(path.join(covers, "2_neu-zuckerzeit.PNG"));
    write(path.join(covers, "liesmich.txt"), "mine");
    fs.mkdirSync(path.join(covers, "Unterordner.jpg"), { recursive: true });
    await save(run.port, { kuenstler: "Can", album: "Tago Mago", cover_datei: "1_can-tago-mago.jpg" });
    await save(run.port, { kuenstler: "Cluster", album: "Zuckerzeit", cover_datei: "2_neu-zuckerzeit.PNG" });
    assert.equal((await post(run.port, "/api/csv-export")).status, 200);
    if (backup) assert.equal((await post(run.port, "/api/backup", { anlass: "test" })).status, 200);
    write(path.join(folder, "Listen", `Korvanta-Inventar_${STAMP}.pdf`));
    write(path.join(folder, "Listen", "Meine Liste.pdf"), "mine");
    write(path.join(folder, "Backups", "Urlaub.db"), "mine");
  } catch (error) {
    // The caller never gets the program to stop: left running, it would keep the test file from ending.
    await stop(run);
    throw error;
  }
  return run;
}

function settingsFile(folder) {
  return fs.readFileSync(path.join(folder, "Data", "korvanta.ini"), "utf8");
}

describe("the dispatch of /api/master/", () => {
  test("anything but POST is refused with 405, an unknown name with 404, and nothing changes", async () => {
    const run = await filledProgram();
    try {
      for (const target of ["/api/master/zuruecksetzen", "/api/master/auslieferung", "/api/master/photos-leeren", "/api/master/"]) {
        const reply = await request(run.port, { target });
        assert.equal(reply.status, 405, target);
        assert.equal(reply.text, '{"fehler":"Form submission required."}');
      }
      const unknown = await post(run.port, "/api/master/alles-weg");
      assert.equal(unknown.status, 404);
      assert.equal(unknown.text, '{"fehler":"Unknown maintenance function."}');
      assert.equal((await records(run.port)).length, 2);
      assert.deepEqual(files(path.join(run.folder, "Photos")),
        ["1_can-tago-mago.jpg", "2_neu-zuckerzeit.PNG", "Unterordner.jpg", "liesmich.txt"]);
    } finally {
      await stop(run);
    }
  });
});

describe("emptying the cover folder", () => {
  test("an empty folder gives 0 and an empty collection stays unwritten", async () => {
    const run = await start();
    try {
      const before = fs.statSync(dbPath(run.folder)).mtimeMs;
      const bytes = fs.readFileSync(dbPath(run.folder));
      const reply = await post(run.port, "/api/master/photos-leeren");
      assert.equal(reply.status, 200);
      assert.equal(reply.text, '{"ok":true,"geloescht":0}');
      assert.equal(fs.statSync(dbPath(run.folder)).mtimeMs, before);
      assert.ok(fs.readFileSync(dbPath(run.folder)).equals(bytes));
    } finally {
      await stop(run);
    }
  });

  test("deletes the images only, empties every cover reference, and spares a link to the database", async () => {
    const run = await filledProgram();
    try {
      // A hard link to the database under an image name must not take the collection with it.
      fs.linkSync(dbPath(run.folder), path.join(run.folder, "Photos", "falle.jpg"));
      const reply = await post(run.port, "/api/master/photos-leeren");
      assert.equal(reply.text, '{"ok":true,"geloescht":2}');
      assert.deepEqual(files(path.join(run.folder, "Photos")), ["Unterordner.jpg", "falle.jpg", "liesmich.txt"]);
      assert.deepEqual((await records(run.port)).map((r) => r.cover_datei), ["", ""]);
      assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten WHERE cover_datei <> '';").trim(), "0");
      assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "2");
    } finally {
      await stop(run);
    }
  });
});

describe("the reset", () => {
  test("backs up, empties collection and covers, deletes the export and resets only the listed settings", async () => {
    const run = await filledProgram();
    try {
      const reply = await post(run.port, "/api/master/zuruecksetzen");
      assert.equal(reply.status, 200, reply.text);
      assert.equal(reply.text, '{"ok":true}');
      const backup = files(path.join(run.folder, "Backups")).find((name) => name.endsWith("-vor-zuruecksetzen.db"));
      assert.ok(backup, files(path.join(run.folder, "Backups")).join());
      assert.equal(sqlite(path.join(run.folder, "Backups", backup), "SELECT COUNT(*) FROM platten;").trim(), "2");
      assert.deepEqual(await records(run.port), []);
      assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "0");
      assert.deepEqual(files(path.join(run.folder, "Photos")), ["Unterordner.jpg", "liesmich.txt"]);
      assert.ok(!fs.existsSync(path.join(run.folder, "Data", "korvanta-export.csv")));
      const status = (await getJson(run.port, "/api/status")).json;
      assert.equal(status.port, 8777);
      assert.equal(status.sprache, "");
      assert.equal(status.backups_behalten, 30);
      assert.equal(status.zweitsicherung, "/nirgends/usb");
      assert.match(settingsFile(run.folder), new RegExp(`master_passwort_sha256 = ${SHA.toUpperCase()}`));
      assert.match(settingsFile(run.folder), /\nport = 8777\r/);
      // Backups other than its own, and the lists, are no business of the reset.
      assert.ok(files(path.join(run.folder, "Backups")).some((name) => name.endsWith("-test.db")));
      assert.ok(fs.existsSync(path.join(run.folder, "Listen", `Korvanta-Inventar_${STAMP}.pdf`)));
    } finally {
      await stop(run);
    }
  });
});

describe("the delivery clean-up", () => {
  test("a wrong, an empty or a right password without the setting is refused after the pause; others are not held up", async () => {
    const run = await filledProgram();
    const unset = await start();
    try {
      for (const [port, passwort] of [[run.port, "falsch"], [run.port, ""], [run.port, PASSWORD.toLowerCase()], [unset.port, PASSWORD]]) {
        const started = Date.now();
        const reply = await post(port, "/api/master/auslieferung", { passwort });
        assert.equal(reply.status, 403, passwort);
        assert.match(reply.text, /"fehler":"(Wrong master password\.|Falsches Master-Passwort\.)"/);
        assert.ok(Date.now() - started >= 550, `answered after ${Date.now() - started} ms`);
      }
      // While one guess waits, other requests are answered: the pause holds no lock.
      const order = [];
      const guess = post(run.port, "/api/master/auslieferung", { passwort: "nochmal falsch" }).then(() => order.push("guess"));
      await new Promise((resolve) => setTimeout(resolve, 100));
      await getJson(run.port, "/api/status").then(() => order.push("status"));
      await guess;
      assert.deepEqual(order, ["status", "guess"]);
      assert.equal((await records(run.port)).length, 2);
      assert.equal(files(path.join(run.folder, "Photos")).length, 4);
      assert.equal(files(path.join(run.folder, "Backups")).filter((n) => n.startsWith("korvanta_")).length, 1);
    } finally {
      await stop(run);
      await stop(unset);
    }
  });

  test("the right password deletes covers, backups, lists, export and legacy files, and leaves a new empty database", async () => {
    const run = await filledProgram();
    const root = run.folder;
    try {
      // Files of earlier versions that the next start would take over or move into the backups.
      const legacy = [path.join(root, "schallplatten.csv"), path.join(root, "schallplatten.ini"), path.join(root, "murelo.csv.bak"),
        path.join(root, "Data", "murelo.ini"), path.join(root, "Data", "murelo.db"), path.join(root, "Data", "murelo.csv.uebernommen"),
        path.join(root, "Backups", "murelo.csv.bak-2")];
      for (const file of legacy) write(file, "Nordlicht;Kalte Sonne");
      const backupsBefore = files(path.join(root, "Backups")).filter((n) => n.startsWith("korvanta_"));

      const reply = await post(run.port, "/api/master/auslieferung", { passwort: PASSWORD });
      assert.equal(reply.status, 200, reply.text);
      // Two covers, the test backup and the backup made just before.
      assert.equal(backupsBefore.length, 1);
      assert.equal(reply.text, '{"ok":true,"geloescht":4}');
      assert.deepEqual(files(path.join(root, "Backups")), ["Urlaub.db"]);
      assert.deepEqual(files(path.join(root, "Photos")), ["Unterordner.jpg", "liesmich.txt"]);
      assert.deepEqual(files(path.join(root, "Listen")), ["Meine Liste.pdf"]);
      for (const file of legacy) assert.ok(!fs.existsSync(file), file);
      assert.deepEqual(files(path.join(root, "Data")), ["korvanta.db", "korvanta.ini", "korvanta.port"]);
      assert.equal(sqlite(dbPath(root), "SELECT COUNT(*) FROM platten;").trim(), "0");
      assert.deepEqual(await records(run.port), []);
      const status = (await getJson(run.port, "/api/status")).json;
      assert.equal(status.sprache, "");
      assert.equal(status.port, 8777);
      assert.equal(status.zweitsicherung, "/nirgends/usb");
      assert.equal(status.datenbank_ok, true);
    } finally {
      await stop(run);
    }
  });
});

describe("folder settings pointed at the data folder by hand", () => {
  test("the reset and the clean-up delete nothing but the program's own files there", async () => {
    const run = await filledProgram(["cover_ordner = Data", "backup_ordner = Data"]);
    const data = path.join(run.folder, "Data");
    try {
      write(path.join(data, "1_can-tago-mago.jpg"));
      write(path.join(data, "Notizen.txt"), "mine");
      write(path.join(data, "korvanta_alt.db"), "mine");
      const program = path.join(run.folder, WINDOWS ? "korvanta.exe" : "korvanta");
      const reset = await post(run.port, "/api/master/zuruecksetzen");
      assert.equal(reset.status, 200, reset.text);
      assert.ok(!fs.existsSync(path.join(data, "1_can-tago-mago.jpg")));
      assert.ok(fs.existsSync(path.join(data, "korvanta.ini")) && fs.existsSync(path.join(data, "korvanta.port")));

      const cleanup = await post(run.port, "/api/master/auslieferung", { passwort: PASSWORD });
      assert.equal(cleanup.status, 200, cleanup.text);
      const left = files(data);
      assert.deepEqual(left, ["Notizen.txt", "korvanta.db", "korvanta.ini", "korvanta.port", "korvanta_alt.db"]);
      assert.ok(fs.existsSync(program));
      assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "0");
    } finally {
      await stop(run);
    }
  });
});

describe("a backup that cannot be made", () => {
  test("stops the reset and the clean-up before anything is deleted, with an error reply", async () => {
    const blocker = path.join(tempFolder(), "eine-datei");
    fs.writeFileSync(blocker, "no folder");
    const run = await filledProgram([`backup_ordner = ${programPath(path.join(blocker, "Backups"))}`], { backup: false });
    try {
      for (const [target, fields] of [["/api/master/zuruecksetzen", { x: "1" }], ["/api/master/auslieferung", { passwort: PASSWORD }]]) {
        const reply = await post(run.port, target, fields);
        assert.equal(reply.status, 500, target);
        assert.equal(JSON.parse(reply.text).fehler, "The backup beforehand failed. Nothing was deleted.");
      }
      assert.equal((await records(run.port)).length, 2);
      assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "2");
      assert.equal(files(path.join(run.folder, "Photos")).length, 4);
      assert.ok(fs.existsSync(path.join(run.folder, "Data", "korvanta-export.csv")));
      assert.ok(fs.existsSync(path.join(run.folder, "Listen", `Korvanta-Inventar_${STAMP}.pdf`)));
      assert.equal((await getJson(run.port, "/api/status")).json.port, 8790);
    } finally {
      await stop(run);
    }
  });
});

describe("a damaged database", () => {
  // Starts on a damaged 400-record file, runs the step, and checks what every such step must
  // leave: an empty, sound collection and the damaged file kept byte for byte as a backup.
  async function afterStepOnDamagedFile(target, fields, check) {
    const { folder, bytes } = await damagedCollection({ settings: ["sprache = de", `master_passwort_sha256 = ${SHA}`] });
    const backups = path.join(folder, "Backups");
    // An older raw copy: only the newest of its kind is spared by rotation.
    const older = "korvanta_2019-01-01_1000-beschaedigt.db";
    write(path.join(backups, older), "alt");
    fs.utimesSync(path.join(backups, older), new Date("2019-01-01"), new Date("2019-01-01"));
    const run = await start({ folder });
    try {
      assert.equal((await getJson(run.port, "/api/status")).json.datenbank_ok, false);
      const reply = await post(run.port, target, fields);
      assert.equal(reply.status, 200, reply.text);
      const copies = files(backups).filter((name) => name.endsWith("-beschaedigt.db") && name !== older);
      assert.equal(copies.length, 1, files(backups).join());
      assert.ok(fs.readFileSync(path.join(backups, copies[0])).equals(bytes), "the raw copy is the damaged file");
      const status = (await getJson(run.port, "/api/status")).json;
      assert.equal(status.datenbank_ok, true);
      assert.equal(status.anzahl, 0);
      assert.equal(sqlite(dbPath(folder), "PRAGMA quick_check; SELECT COUNT(*) FROM platten;"), "ok\n0\n");
      await check(run, copies[0], older);
    } finally {
      await stop(run);
    }
  }

  test("the reset keeps the damaged file as the newest raw copy, which rotation then spares", async () => {
    await afterStepOnDamagedFile("/api/master/zuruecksetzen", { x: "1" }, async (run, copy) => {
      assert.equal((await post(run.port, "/api/config", { backups_behalten: "1" })).status, 200);
      const made = JSON.parse((await post(run.port, "/api/backup", { anlass: "" })).text).datei;
      assert.deepEqual(files(path.join(run.folder, "Backups")), [copy, made].sort());
    });
  });

  test("the delivery clean-up deletes every backup but the raw copy it made", async () => {
    await afterStepOnDamagedFile("/api/master/auslieferung", { passwort: PASSWORD }, async (run, copy) => {
      assert.deepEqual(files(path.join(run.folder, "Backups")), [copy]);
    });
  });
});

// Root deletes through any folder permission; only the immutable flag holds a file in place.
// Windows refuses to delete a read-only file, and Wine reads that attribute from the mode.
function makeUndeletable(file) {
  if (WINDOWS) {
    fs.chmodSync(file, 0o444);
    return () => fs.chmodSync(file, 0o644);
  }
  if (process.getuid?.() === 0) {
    try {
      execFileSync("chattr", ["+i", file], { stdio: "ignore" });
      return () => execFileSync("chattr", ["-i", file], { stdio: "ignore" });
    } catch { return null; }
  }
  fs.chmodSync(path.dirname(file), 0o555);
  return () => fs.chmodSync(path.dirname(file), 0o755);
}

describe("a file that cannot be deleted", () => {
  test("is reported as a failure, never as ok", async (t) => {
    const run = await filledProgram();
    const stuck = path.join(run.folder, "Photos", "1_can-tago-mago.jpg");
    const release = makeUndeletable(stuck);
    if (!release) {
      await stop(run);
      t.skip("no way to make a file undeletable here");
      return;
    }
    try {
      const reply = await post(run.port, "/api/master/photos-leeren");
      assert.equal(reply.status, 500);
      assert.match(JSON.parse(reply.text).fehler, /^1 files could not be deleted \(1 deleted\), for example: .*1_can-tago-mago\.jpg$/);
    } finally {
      release();
      await stop(run);
    }
  });
});
