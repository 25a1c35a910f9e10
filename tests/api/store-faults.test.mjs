// The database under trouble: another process holding the file, a damaged file, a failed save.
// The program must never show less than the file holds and then write that back.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import { describe, test } from "node:test";
import { dbPath, getJson, launch, post, request, sqlite, start, stop, tempFolder, unlessWine, waitForPort } from "./harness.mjs";

async function list(port) {
  return (await getJson(port, "/api/platten")).json.platten;
}

// A second process with an exclusive lock on the file, as a sync tool or a second program might
// hold it; released by calling the returned function.
async function holdExclusively(file) {
  const shell = spawn("sqlite3", [file], { stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  const held = new Promise((resolve) => {
    shell.stdout.on("data", (chunk) => {
      output += chunk;
      if (output.includes("gesperrt")) resolve();
    });
  });
  shell.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'gesperrt';\n");
  await held;
  // Safe to call again from a finally block, so a failed check never leaves the file locked.
  const ended = new Promise((resolve) => shell.on("exit", resolve));
  let releasing = null;
  return () => {
    if (!releasing) {
      shell.stdin.end("COMMIT;\n.quit\n");
      releasing = ended;
    }
    return releasing;
  };
}

async function collectionOf(albums) {
  const run = await start();
  for (const album of albums) await post(run.port, "/api/platten/speichern", { id: "", album });
  await stop(run);
  return run.folder;
}

describe("a database another process holds at start", () => {
  test("shows the refusal, keeps the file and recovers with a reload", async () => {
    const folder = await collectionOf(["A", "B"]);
    const release = await holdExclusively(dbPath(folder));
    const run = launch({ folder });
    try {
      // Opening and loading each wait out the busy time-out.
      run.port = await waitForPort(run, 60000);
      let status = (await getJson(run.port, "/api/status")).json;
      assert.equal(status.anzahl, 0);
      assert.equal(status.datenbank_ok, false);
      assert.match(status.datenbank_meldung, /nicht vollständig gelesen/);
      const keys = Object.keys(status);
      assert.deepEqual(keys.slice(-3), ["datenbank_ok", "datenbank_meldung", "abgleich_laeuft"]);

      const save = await post(run.port, "/api/platten/speichern", { id: "", album: "Neu" });
      assert.equal(save.status, 500);
      assert.equal(JSON.parse(save.text).fehler, status.datenbank_meldung);
      await release();
      // Free again, but memory is not the file's content until a reload succeeds.
      assert.equal((await post(run.port, "/api/platten/speichern", { id: "", album: "Neu" })).status, 500);
      assert.equal((await post(run.port, "/api/platten/loeschen", { id: "1" })).status, 500);
      assert.equal(sqlite(dbPath(folder), "SELECT id, album FROM platten ORDER BY id;"), "1|A\n2|B\n");

      assert.equal((await post(run.port, "/api/neu-laden")).text, '{"ok":true,"anzahl":2}');
      status = (await getJson(run.port, "/api/status")).json;
      assert.equal(status.datenbank_ok, true);
      assert.equal(status.datenbank_meldung, "");
      const made = JSON.parse((await post(run.port, "/api/platten/speichern", { id: "", album: "Neu" })).text);
      assert.equal(made.id, "3", "a new record never takes over a stored id");
      assert.equal(sqlite(dbPath(folder), "SELECT id, album FROM platten ORDER BY id;"), "1|A\n2|B\n3|Neu\n");
    } finally {
      await release();
      await stop(run);
    }
  });
});

test("a damaged database is reported and never written", async () => {
  const folder = await collectionOf([]);
  sqlite(dbPath(folder), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
    + "INSERT INTO platten (id, album, notizen) SELECT i, 'Album ' || i, printf('%.300c', 'x') FROM n;");
  const bytes = fs.readFileSync(dbPath(folder));
  for (let i = 10 * 4096; i < 13 * 4096; i++) bytes[i] = (0xa5 ^ (i * 7)) & 0xff;
  fs.writeFileSync(dbPath(folder), bytes);

  const run = await start({ folder });
  try {
    const status = (await getJson(run.port, "/api/status")).json;
    assert.equal(status.datenbank_ok, false);
    assert.match(status.datenbank_meldung, /beschädigt/);
    assert.equal((await post(run.port, "/api/platten/speichern", { id: "", album: "Neu" })).status, 500);
    assert.equal((await post(run.port, "/api/platten/loeschen", { id: "1" })).status, 500);
    await request(run.port, { target: "/api/platten" });
    await post(run.port, "/api/neu-laden");
    assert.ok(fs.readFileSync(dbPath(folder)).equals(bytes), "the damaged file is left exactly as it was");
  } finally {
    await stop(run);
  }
});

test("a save the database refuses is undone in memory", async () => {
  const run = await start();
  try {
    await post(run.port, "/api/platten/speichern", { id: "", album: "A" });
    const release = await holdExclusively(dbPath(run.folder));
    try {
      const changed = await post(run.port, "/api/platten/speichern", { id: "1", album: "B" });
      assert.equal(changed.status, 500);
      const added = await post(run.port, "/api/platten/speichern", { id: "", album: "C" });
      assert.equal(added.status, 500);
      assert.deepEqual((await list(run.port)).map((r) => `${r.id}${r.album}`), ["1A"]);
    } finally {
      await release();
    }
    const status = (await getJson(run.port, "/api/status")).json;
    assert.equal(status.anzahl, 1);
    assert.equal(status.datenbank_ok, true, "a failed write says nothing about what was read");
  } finally {
    await stop(run);
  }
});

test("a delete the database refuses is reported and keeps the record in memory and in the file", async () => {
  const run = await start();
  try {
    for (const album of ["A", "B"]) await post(run.port, "/api/platten/speichern", { id: "", album });
    const release = await holdExclusively(dbPath(run.folder));
    try {
      const refused = await post(run.port, "/api/platten/loeschen", { id: "1" });
      assert.equal(refused.status, 500);
      assert.equal(JSON.parse(refused.text).fehler, "Die Änderung konnte nicht gespeichert werden.");
      assert.deepEqual((await list(run.port)).map((r) => r.id), ["1", "2"]);
    } finally {
      await release();
    }
    assert.equal(sqlite(dbPath(run.folder), "SELECT id FROM platten ORDER BY id;"), "1\n2\n");
    assert.equal((await getJson(run.port, "/api/status")).json.datenbank_ok, true);
    // Once the file is free the same deletion goes through.
    assert.equal((await post(run.port, "/api/platten/loeschen", { id: "1" })).status, 200);
    assert.deepEqual((await list(run.port)).map((r) => r.id), ["2"]);
    assert.equal(sqlite(dbPath(run.folder), "SELECT id FROM platten ORDER BY id;"), "2\n");
  } finally {
    await stop(run);
  }
});

test("a token that cannot be protected is not reported as stored, and the reply says why",
  unlessWine("the system's data protection needs no key file, so it cannot be made to fail from outside"), async () => {
  const blocked = tempFolder();
  fs.writeFileSync(`${blocked}/datei`, "x");
  const run = await start({ extra: { XDG_CONFIG_HOME: `${blocked}/datei/config` } });
  try {
    const reply = await post(run.port, "/api/config", { discogs_token: "GeheimesToken123", backups_behalten: "9" });
    assert.equal(reply.status, 500);
    assert.match(JSON.parse(reply.text).fehler, /Discogs-Token wurde nicht übernommen/);
    const status = (await getJson(run.port, "/api/status")).json;
    assert.equal(status.token_gesetzt, false);
    assert.equal(status.backups_behalten, 9, "the other settings are taken");
    const discogs = await request(run.port, { target: "/api/discogs/ich" });
    assert.equal(discogs.status, 400, "no token is used that the file does not hold");
  } finally {
    await stop(run);
  }
});
