// What a collector must be able to trust: a save answered with 200 is on disk, whatever
// happens to the process afterwards, and a save the disk cannot take is reported, not lost.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  WINDOWS, canMountTmpfs, dbPath, getJson, launch, post, sleep, sqlite, start, stop, tempFolder, waitForPort, writeSettings,
} from "./harness.mjs";

// Under Wine a start takes seconds and a save several times as long as on Linux: fewer rounds,
// each with a longer stream of saves before the kill.
const KILLS = WINDOWS ? 8 : 30;
const STREAM_MS = WINDOWS ? [300, 900] : [40, 300];

// Keeps `lanes` saves in flight until told to stop; records every one answered with 200.
function saveStream(port, marker, lanes, answered) {
  let running = true;
  let n = 0;
  const lane = async () => {
    while (running) {
      const note = `${marker}-${n++}`;
      try {
        const reply = await post(port, "/api/platten/speichern", { id: "", notizen: note, album: "Stresstest ÄÖÜ" });
        if (reply?.status === 200) answered.push({ id: JSON.parse(reply.text).id, note });
      } catch { return; }
    }
  };
  const lanesDone = Promise.all(Array.from({ length: lanes }, lane));
  return { stop: () => { running = false; return lanesDone; } };
}

test(`SIGKILL at random moments loses no answered save and never damages the database (${KILLS} kills)`, async () => {
  const folder = tempFolder();
  const answered = [];
  for (let round = 0; round < KILLS; round++) {
    const run = launch({ folder });
    const port = await waitForPort(run);
    const stream = saveStream(port, `r${round}`, 3, answered);
    await sleep(STREAM_MS[0] + Math.floor(Math.random() * STREAM_MS[1]));
    run.child.kill("SIGKILL");
    await run.exited;
    await stream.stop();
    assert.equal(sqlite(dbPath(folder), "PRAGMA integrity_check;").trim(), "ok", `round ${round}`);
  }
  assert.ok(answered.length > KILLS, `only ${answered.length} saves were answered`);
  const stored = new Map(sqlite(dbPath(folder), "SELECT id, notizen FROM platten;").trim().split("\n")
    .map((line) => line.split("|")));
  const missing = answered.filter(({ id, note }) => stored.get(id) !== note);
  assert.deepEqual(missing, [], "every save answered with 200 is in the database");
  const run = await start({ folder });
  try {
    const { json } = await getJson(run.port, "/api/platten");
    assert.equal(json.platten.length, stored.size, "the restarted program loads every stored record");
  } finally { await stop(run); }
});


test("a full disk makes saves answer 500 and leaves the database as it was",
  { skip: canMountTmpfs() ? false : "needs root to mount a small tmpfs" }, async () => {
    const disk = tempFolder("korvanta-disk-");
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m", "tmpfs", disk]);
    let run;
    try {
      const folder = tempFolder();
      writeSettings(folder, [`db_pfad = ${disk}/korvanta.db`]);
      run = await start({ folder });
      for (const album of ["Eins", "Zwei"]) {
        assert.equal((await post(run.port, "/api/platten/speichern", { id: "", album })).status, 200);
      }
      const before = sqlite(`${disk}/korvanta.db`, "SELECT * FROM platten ORDER BY id;");
      // Fill what is left of the disk.
      const filler = path.join(disk, "filler");
      try { execFileSync("dd", ["if=/dev/zero", `of=${filler}`, "bs=4096"], { stdio: "ignore" }); } catch { /* full */ }

      const big = "x".repeat(200000);
      for (const fields of [{ id: "", notizen: big }, { id: "1", notizen: big }]) {
        const reply = await post(run.port, "/api/platten/speichern", fields);
        assert.equal(reply.status, 500, JSON.stringify(Object.keys(fields)));
        assert.equal(reply.text, '{"fehler":"Die Änderung konnte nicht gespeichert werden."}');
      }
      assert.equal(sqlite(`${disk}/korvanta.db`, "SELECT * FROM platten ORDER BY id;"), before);
      assert.equal(sqlite(`${disk}/korvanta.db`, "PRAGMA integrity_check;").trim(), "ok");

      fs.rmSync(filler);
      const reload = await post(run.port, "/api/neu-laden");
      assert.equal(JSON.parse(reload.text).anzahl, 2, "memory returns to what is stored");
      assert.equal((await post(run.port, "/api/platten/speichern", { id: "1", notizen: "wieder Platz" })).status, 200);
    } finally {
      await stop(run);
      execFileSync("umount", [disk]);
    }
  });

// A power cut right after a rename may leave the new name with no content unless the file was
// on the disk before it, and the old content back unless the folder was synced after it. The
// program runs under strace, which logs the order of those calls.
function straceUnavailable() {
  if (WINDOWS) return "strace watches Linux programs";
  try {
    execFileSync("strace", ["-qq", "-o", "/dev/null", "--", "true"], { stdio: "pipe" });
    return false;
  } catch (error) {
    return `strace cannot trace here: ${String(error.stderr || error.message).trim()}`;
  }
}

test("the settings file and the CSV export are synced before their rename, and their folder after it",
  { skip: straceUnavailable() }, async () => {
    const folder = fs.realpathSync(tempFolder());
    const log = path.join(tempFolder(), "strace.log");
    const run = launch({
      folder,
      wrap: ["strace", "-f", "-y", "-qq", "-o", log, "-e", "trace=execve,fsync,fdatasync,rename,renameat,renameat2", "--"],
    });
    const calls = () => fs.readFileSync(log, "utf8").split("\n");
    try {
      const port = await waitForPort(run, 30000);
      assert.equal((await post(port, "/api/config", { filterfelder: "regal,fach" })).status, 200);
      assert.equal((await post(port, "/api/csv-export")).status, 200);
    } finally {
      // Killing strace would leave the program running on its own: the program goes first.
      const main = Number(calls().find((line) => line.includes("execve("))?.split(" ")[0]);
      if (main > 0) process.kill(main, "SIGKILL");
      await stop(run);
    }
    const lines = calls();
    for (const file of [path.join(folder, "Data", "korvanta.ini"), path.join(folder, "Data", "korvanta-export.csv")]) {
      const renames = lines.flatMap((line, at) =>
        (/ rename/.test(line) && line.includes(`"${file}.tmp"`) && line.includes(`"${file}"`) ? [at] : []));
      assert.ok(renames.length > 0, `no rename of ${file}.tmp`);
      let from = 0;
      renames.forEach((at, n) => {
        const before = lines.slice(from, at);
        const after = lines.slice(at + 1, renames[n + 1] ?? lines.length);
        assert.ok(before.some((line) => /f(data)?sync\(/.test(line) && line.includes(`<${file}.tmp>`)),
          `${file}.tmp renamed without a sync before`);
        assert.ok(after.some((line) => /f(data)?sync\(/.test(line) && line.includes(`<${path.dirname(file)}>`)),
          `${path.dirname(file)} not synced after the rename`);
        from = at + 1;
      });
    }
  });
