// Files of earlier versions taken over by the real program at start: the CSV collection with its
// safety copy, the old token, two starts in a row, and a start whose store fails.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { dbPath, getJson, launch, sleep, sqlite, start, stop, tempFolder, unlessWine, waitForPort } from "./harness.mjs";

async function records(port) {
  return (await getJson(port, "/api/platten")).json.platten;
}

function backups(folder) {
  const dir = path.join(folder, "Backups");
  return fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [];
}

function filesBeneath(folder) {
  return fs.readdirSync(folder, { recursive: true })
    // The port file and database backups of each start are not the takeover's business.
    .filter((name) => fs.statSync(path.join(folder, name)).isFile() && !name.endsWith("korvanta.port")
      && !(name.startsWith("Backups") && name.endsWith(".db")))
    .sort();
}

test("a legacy collection and token are taken over once; the second start changes nothing", async () => {
  const folder = tempFolder();
  // No byte order mark and Windows-1252 bytes, as the oldest versions wrote.
  fs.writeFileSync(path.join(folder, "schallplatten.csv"),
    Buffer.from("Interpret;Titel;Jahr;Lieblingsplatte\r\nM\xf6tley Cr\xfce;Dr. Feelgood;1989;ja\r\nCan;Tago Mago;1971;\r\n", "latin1"));
  fs.writeFileSync(path.join(folder, "schallplatten.ini"), "sprache=en\ndiscogs_token = geheim \n");
  fs.writeFileSync(path.join(folder, "murelo.csv.tmp"), "halb geschrieben");

  let run = await start({ folder });
  let list;
  try {
    list = await records(run.port);
    assert.deepEqual(list.map((r) => [r.id, r.kuenstler, r.album, r.jahr]),
      [["1", "Mötley Crüe", "Dr. Feelgood", "1989"], ["2", "Can", "Tago Mago", "1971"]]);
    assert.equal((await getJson(run.port, "/api/status")).json.token_gesetzt, true);
    assert.equal(sqlite(dbPath(folder), "SELECT name FROM zusatzspalten;").trim(), "Lieblingsplatte");
  } finally {
    await stop(run);
  }
  assert.ok(!fs.existsSync(path.join(folder, "schallplatten.csv")));
  const kept = backups(folder);
  assert.equal(kept.filter((name) => /^korvanta_\d{4}-\d{2}-\d{2}_\d{4}-vor-umstellung\.csv$/.test(name)).length, 1, kept.join());
  assert.ok(kept.includes("murelo.csv.tmp"), "the leftover is kept in the backup folder");

  const before = filesBeneath(folder);
  run = await start({ folder });
  try {
    assert.deepEqual(await records(run.port), list);
  } finally {
    await stop(run);
  }
  assert.deepEqual(filesBeneath(folder), before);
});

test("a start whose store fails keeps the legacy file and an empty collection; the next start takes it over", async () => {
  const folder = tempFolder();
  const legacy = path.join(folder, "murelo.csv");
  // First start creates the database; then another process holds its write lock.
  let run = await start({ folder });
  await stop(run);
  const locker = spawn("sqlite3", [dbPath(folder)], { stdio: ["pipe", "ignore", "ignore"] });
  locker.stdin.write("BEGIN IMMEDIATE;\nINSERT INTO platten (id, album) VALUES (99, 'fremd');\n");
  await sleep(500);
  fs.writeFileSync(legacy, "ID;Album\r\n7;Neu\r\n");
  try {
    run = await start({ folder });
    assert.deepEqual(await records(run.port), []);
    assert.equal(fs.readFileSync(legacy, "utf8"), "ID;Album\r\n7;Neu\r\n");
    await stop(run);
  } finally {
    locker.stdin.end("ROLLBACK;\n");
    await new Promise((resolve) => locker.on("exit", resolve));
  }
  run = await start({ folder });
  try {
    assert.deepEqual((await records(run.port)).map((r) => [r.id, r.album]), [["7", "Neu"]]);
    assert.ok(!fs.existsSync(legacy));
  } finally {
    await stop(run);
  }
});

test("named pipes under the names of earlier versions' files neither hold up the start nor are taken over",
  unlessWine("named pipes are made with a Linux tool"), async () => {
    const folder = tempFolder();
    fs.mkdirSync(path.join(folder, "Data"));
    // Each would be read (or moved to where it is read) at start; a pipe's open waits for a writer.
    const pipes = ["murelo.csv", "murelo.csv.bak", "schallplatten.ini", path.join("Data", "murelo.ini"),
      path.join("Data", "murelo.db")];
    execFileSync("mkfifo", pipes.map((name) => path.join(folder, name)));
    const run = launch({ folder });
    try {
      run.port = await waitForPort(run);
      assert.deepEqual(await records(run.port), []);
      for (const name of pipes) assert.ok(fs.lstatSync(path.join(folder, name)).isFIFO(), name);
    } finally {
      await stop(run);
    }
  });
