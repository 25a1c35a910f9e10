// Start-up, single instance, hand-over and the ways a run ends, with the real program.
// Window paths run against stand-in programs on PATH and a DISPLAY that nobody serves.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import {
  fakePrograms, launch, request, sleep, start, stop, tempFolder, waitForExit, waitForPort, writeSettings,
} from "./harness.mjs";

// The stand-in programs create their log before they write the line, so wait for the whole line.
function loggedLine(log) {
  try {
    const text = fs.readFileSync(log, "utf8");
    return text.endsWith("\n") ? text : "";
  } catch {
    return "";
  }
}

describe("without a display", () => {
  test("the address goes to stderr at once, the port file is written, nothing else is left", async () => {
    const folder = tempFolder();
    fs.writeFileSync(path.join(folder, "murelo.port"), "8123");
    const run = await start({ folder });
    try {
      assert.equal(fs.readFileSync(path.join(folder, "Data", "korvanta.port"), "utf8"), String(run.port));
      assert.ok(!fs.existsSync(path.join(folder, "murelo.port")), "the legacy port file is deleted");
      assert.ok(!fs.existsSync(path.join(folder, "schreibprobe.tmp")), "the write probe is removed");
    } finally { await stop(run); }
  });

  // A terminal cannot be clicked: the address and how to stop, in the chosen language, and in
  // both before the user chose one.
  test("the terminal is told the address and to stop with Ctrl+C in the chosen language", async () => {
    const german = (port) => `Korvanta läuft unter http://127.0.0.1:${port}/\n`
      + "Diese Adresse im Browser öffnen; beenden mit Strg+C.\n";
    const english = (port) => `Korvanta is running at http://127.0.0.1:${port}/\n`
      + "Open this address in a browser; stop with Ctrl+C.\n";
    for (const [sprache, expected] of [["", (p) => german(p) + english(p)], ["de", german], ["en", english]]) {
      const folder = tempFolder();
      if (sprache) writeSettings(folder, [`sprache = ${sprache}`]);
      const run = await start({ folder });
      try {
        await sleep(100);
        assert.equal(run.stderr, expected(run.port), `language "${sprache}"`);
      } finally { await stop(run); }
    }
  });

  test("a goodbye and four quiet seconds do not end it; SIGTERM and SIGINT end it with 0", async () => {
    for (const signal of ["SIGTERM", "SIGINT"]) {
      const run = await start();
      await request(run.port, { target: "/api/tschuess" });
      await sleep(4500);
      assert.equal(run.child.exitCode, null, "a goodbye does not end a run without a window");
      run.child.kill(signal);
      const ended = await waitForExit(run, 5000);
      assert.equal(ended?.code, 0, signal);
    }
  });

  test("a second start of the same folder tells the running address and ends with 0", async () => {
    const first = await start();
    try {
      const second = launch({ folder: first.folder });
      const ended = await waitForExit(second, 5000);
      assert.equal(ended?.code, 0);
      assert.equal(second.stderr, `Korvanta läuft bereits unter http://127.0.0.1:${first.port}/\n`
        + `Korvanta is already running at http://127.0.0.1:${first.port}/\n`);
      assert.equal(first.child.exitCode, null, "the first instance keeps running");
      assert.equal((await request(first.port, { target: "/api/lebt" })).status, 200);
    } finally { await stop(first); }
  });

  test("a port file left by a crashed run does not stop a normal start", async () => {
    const crashed = await start();
    await stop(crashed);  // killed: the lock dies with it, the port file stays
    fs.writeFileSync(path.join(crashed.folder, "Data", "korvanta.port"), "9");
    const run = await start({ folder: crashed.folder });
    try {
      assert.equal(fs.readFileSync(path.join(crashed.folder, "Data", "korvanta.port"), "utf8"), String(run.port));
    } finally { await stop(run); }
  });
});

describe("tests talk to their own program", () => {
  // The harness must not trust a port file: this one names the port of another running program.
  test("a stale port file naming another program's port is not taken for this run's port", async () => {
    const other = await start();
    const folder = tempFolder();
    fs.mkdirSync(path.join(folder, "Data"));
    fs.writeFileSync(path.join(folder, "Data", "korvanta.port"), String(other.port));
    try {
      const run = launch({ folder });
      try {
        const port = await waitForPort(run);
        assert.notEqual(port, other.port);
        const status = JSON.parse((await request(port, { target: "/api/status" })).text);
        assert.equal(status.datenordner, fs.realpathSync(folder));
      } finally { await stop(run); }
    } finally { await stop(other); }
  });
});

describe("with a display", () => {
  test("a second start opens the running address in the default browser and ends with 0", async () => {
    const bin = fakePrograms(["xdg-open"]);
    const first = await start({ display: true, pathFirst: bin });
    try {
      await request(first.port, { target: "/api/lebt" });
      const second = launch({ folder: first.folder, display: true, pathFirst: bin });
      const ended = await waitForExit(second, 5000);
      assert.equal(ended?.code, 0);
      const log = path.join(bin, "xdg-open.log");
      const deadline = Date.now() + 5000;  // the stand-in runs on after the second start ended
      while (!loggedLine(log) && Date.now() < deadline) await sleep(50);
      const opened = fs.readFileSync(log, "utf8").trim().split("\n");
      assert.deepEqual(opened, [`http://127.0.0.1:${first.port}/`]);
      assert.equal(first.child.exitCode, null);
    } finally { await stop(first); }
  });

  test("goodbye and more than three quiet seconds end the run with 0", async () => {
    const run = await start({ display: true, pathFirst: fakePrograms(["xdg-open"]) });
    await request(run.port, { target: "/api/lebt" });
    const saidAt = Date.now();
    await request(run.port, { method: "POST", target: "/api/tschuess", body: "x=1" });
    const ended = await waitForExit(run, 9000);
    assert.equal(ended?.code, 0);
    assert.ok(ended.at - saidAt >= 3000, `ended ${ended.at - saidAt} ms after the goodbye`);
  });

  test("a request within a second of the goodbye (a reload) keeps it running", async () => {
    const run = await start({ display: true, pathFirst: fakePrograms(["xdg-open"]) });
    try {
      await request(run.port, { target: "/api/lebt" });
      await request(run.port, { target: "/api/tschuess" });
      await sleep(500);
      await request(run.port, { target: "/" });
      await sleep(5500);
      assert.equal(run.child.exitCode, null);
      assert.equal((await request(run.port, { target: "/api/lebt" })).status, 200);
      run.child.kill("SIGTERM");
      assert.equal((await waitForExit(run, 5000))?.code, 0);
    } finally { await stop(run); }
  });

  test("with no request at all the default browser is opened after ten seconds, then the terminal is told", async () => {
    const bin = fakePrograms(["xdg-open"]);  // no zenity: a message box cannot be shown
    const run = launch({ display: true, pathFirst: bin });
    try {
      const port = await waitForPort(run);
      await sleep(9000);
      assert.ok(!fs.existsSync(path.join(bin, "xdg-open.log")), "not before ten seconds");
      const log = path.join(bin, "xdg-open.log");
      const opened = Date.now() + 6000;  // a busy machine may take a while to start the stand-in
      while (!loggedLine(log) && Date.now() < opened) await sleep(100);
      assert.equal(loggedLine(log), `http://127.0.0.1:${port}/\n`);
      assert.equal(run.stderr, "");
      const deadline = Date.now() + 12000;
      while (!run.stderr && Date.now() < deadline) await sleep(200);
      assert.match(run.stderr, new RegExp(`^Korvanta läuft unter http://127\\.0\\.0\\.1:${port}/\n.*Strg\\+C`));
      assert.doesNotMatch(run.stderr, /OK/);
      assert.equal(run.child.exitCode, null, "it keeps serving");
    } finally { await stop(run); }
  });
});
