// Start-up, single instance, hand-over and the ways a run ends, with the real program.
// Window paths run against stand-in programs on PATH and a DISPLAY that nobody serves; under Wine
// the stand-ins are entered in the prefix's registry (see the harness).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import {
  BIN, WINDOWS, answerMessageBox, dbPath, fakePrograms, hostPath, launch, portFile, post, request, runtimeFolder, sleep,
  sqlite, start, stop, tempFolder, unlessWine, waitForExit, waitForPort, windowsScreen, writeSettings,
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

// What the program told its terminal. Windows' C runtime writes a line end as CR LF in text mode.
function told(run) {
  return WINDOWS ? run.stderr.replaceAll("\r\n", "\n") : run.stderr;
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
        assert.equal(told(run), expected(run.port), `language "${sprache}"`);
      } finally { await stop(run); }
    }
  });

  test("a goodbye and four quiet seconds do not end a run without a window", async () => {
    const run = await start();
    try {
      await request(run.port, { target: "/api/tschuess" });
      await sleep(4500);
      assert.equal(run.child.exitCode, null);
    } finally { await stop(run); }
  });

  test("SIGTERM and SIGINT end a run without a window with 0", unlessWine(
    "a GUI-subsystem program has no console on Windows, so neither Ctrl+C nor a signal reaches it; "
    + "it ends by its page's goodbye, tested with a display"), async () => {
    for (const signal of ["SIGTERM", "SIGINT"]) {
      const run = await start();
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
      assert.equal(told(second), `Korvanta läuft bereits unter http://127.0.0.1:${first.port}/\n`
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

// Installed under Program Files (on Linux in /usr/bin) the program cannot write its own folder, so
// its data goes to Documents\Korvanta. A read-only bind mount keeps even root from writing there.
describe("a program folder it cannot write", () => {
  const user = os.userInfo().username;
  const prefix = process.env.WINEPREFIX ?? path.join(os.homedir(), ".wine");
  const prefixDocuments = path.join(prefix, "drive_c", "users", user, "Documents");
  const canMount = () => {
    if (process.getuid?.() !== 0) return false;
    const probe = tempFolder("korvanta-mount-");
    try {
      execFileSync("mount", ["--bind", probe, probe], { stdio: "ignore" });
      execFileSync("umount", [probe]);
      return true;
    } catch { return false; }
  };
  // Under Wine the Documents folder is a link in the prefix (to the home folder): pointed at a
  // temporary folder for the test and back afterwards.
  const why = !canMount() ? "needs root to mount the program folder read-only"
    : WINDOWS && !fs.lstatSync(prefixDocuments, { throwIfNoEntry: false })?.isSymbolicLink()
      ? "under Wine: the prefix's Documents folder is no link that the test can point elsewhere" : null;

  test("keeps the data in the Documents folder's Korvanta and leaves the program folder as it was",
    why ? { skip: why } : {}, async () => {
    const home = tempFolder("korvanta-home-");
    const documents = path.join(home, "Documents");
    fs.mkdirSync(documents);
    const folder = WINDOWS
      ? fs.mkdtempSync(path.join(prefix, "drive_c", "Program Files", "Korvanta-"))
      : tempFolder("korvanta-installed-");
    const program = path.join(folder, path.basename(BIN));
    fs.copyFileSync(BIN, program);
    fs.chmodSync(program, 0o755);
    const linkedBefore = WINDOWS ? fs.readlinkSync(prefixDocuments) : null;
    if (WINDOWS) {
      fs.unlinkSync(prefixDocuments);
      fs.symlinkSync(documents, prefixDocuments);
    }
    execFileSync("mount", ["--bind", folder, folder]);
    let run;
    try {
      execFileSync("mount", ["-o", "remount,bind,ro", folder]);
      run = launch({ folder, extra: { HOME: home } });
      run.folder = path.join(documents, "Korvanta");  // where the port file is to be found
      const port = await waitForPort(run);
      const status = JSON.parse((await request(port, { target: "/api/status" })).text);
      assert.equal(status.datenordner, WINDOWS ? `C:\\users\\${user}\\Documents\\Korvanta` : run.folder);
      assert.ok(fs.existsSync(path.join(run.folder, "Data", "korvanta.db")), "the collection is in Documents");
      assert.deepEqual(fs.readdirSync(folder), [path.basename(BIN)], "nothing is left in the program folder");
    } finally {
      await stop(run);
      execFileSync("umount", [folder]);
      fs.rmSync(folder, { recursive: true, force: true });
      if (WINDOWS) {
        fs.unlinkSync(prefixDocuments);
        fs.symlinkSync(linkedBefore, prefixDocuments);
      }
    }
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
        assert.equal(hostPath(status.datenordner), fs.realpathSync(folder));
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
      if (WINDOWS) {
        // No signal reaches a GUI program on Windows: a goodbye without a reload ends it.
        await request(run.port, { method: "POST", target: "/api/tschuess", body: "x=1" });
        assert.equal((await waitForExit(run, 9000))?.code, 0);
      } else {
        run.child.kill("SIGTERM");
        assert.equal((await waitForExit(run, 5000))?.code, 0);
      }
    } finally { await stop(run); }
  });

  test("with no request at all the default browser is opened after ten seconds, then the terminal is told",
    unlessWine("Windows shows the information box instead of telling a terminal; tested below"), async () => {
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

  // The information box, with the address in it; the stand-in user reads it and clicks OK.
  test("with no request at all the default browser is opened after ten seconds, then a box tells the address and OK ends the run",
    WINDOWS ? {} : { skip: "the Linux form tells the terminal, tested above" }, async (t) => {
    const screen = await windowsScreen();
    if (!screen) return t.skip("under Wine: a message box needs an X server, and Xvfb is not installed");
    const bin = fakePrograms(["xdg-open"]);
    const run = launch({ display: true, pathFirst: bin, extra: { DISPLAY: screen } });
    try {
      const port = await waitForPort(run);
      const log = path.join(bin, "xdg-open.log");
      const deadline = Date.now() + 16000;
      while (!loggedLine(log) && Date.now() < deadline) await sleep(100);
      assert.equal(loggedLine(log), `http://127.0.0.1:${port}/\n`);
      const text = await answerMessageBox(bin, "Korvanta", { DISPLAY: screen });
      if (text === null) {
        // Wine could not make the box on the test's X server (seen in some runs, never by hand):
        // the program must then have told stderr and gone on serving, as without a display.
        assert.match(run.stderr, /^Korvanta: Korvanta läuft, es konnte aber kein Fenster geöffnet werden\./);
        assert.equal(run.child.exitCode, null, "it keeps serving");
        return t.skip("under Wine the box could not be made on the test's X server; its text went to stderr");
      }
      assert.equal(text, "Korvanta läuft, es konnte aber kein Fenster geöffnet werden.\n\n"
        + `Bitte diese Adresse im Browser aufrufen:\nhttp://127.0.0.1:${port}/\n\nZum Beenden auf OK klicken.`);
      assert.equal((await waitForExit(run, 10000))?.code, 0);
      assert.equal(run.stderr, "");
    } finally { await stop(run); }
  });
});

// A program folder as a run leaves it (database, settings, and a port file naming that run's
// port), its collection holding count made-up records.
async function folderOfEarlierRun(count = 0) {
  const earlier = await start();
  await stop(earlier);
  if (count > 0) {
    sqlite(dbPath(earlier.folder), `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
      INSERT INTO platten (id, kuenstler, album, jahr, regal, fach, tracklist)
      SELECT i, 'Künstler ' || (i % 997), 'Album ' || i, 1950 + i % 70, 'Regal ' || (i % 40), i % 12,
        replace(hex(zeroblob(40)), '00', 'A1 Ein Titel' || char(10)) FROM n`);
  }
  return earlier.folder;
}

describe("two starts of one folder", () => {
  // The second start comes while the first still loads, before its port file names its port. It
  // must hand over to the first, never open the collection itself: two servers each write whole
  // rows from their own copy, so an edit made through one is undone by the other. A port file
  // from the earlier run must not be trusted meanwhile, even when another program answers there.
  test("a second start 0.3 s after the first on 50,000 records hands over to the first, and edits reach the file",
    async () => {
      const other = await start();
      try {
        for (const stale of ["left by the earlier run", "naming another program's port"]) {
          const folder = await folderOfEarlierRun(50000);
          if (stale === "naming another program's port") fs.writeFileSync(portFile(folder), String(other.port));
          const first = launch({ folder });
          await sleep(300);
          const second = launch({ folder });
          try {
            const port = await waitForPort(first);
            const ended = await waitForExit(second, 30000);
            assert.equal(ended?.code, 0, `${stale}: the second start ends`);
            // The address the second start handed over to is what its window shows: edit there.
            const named = Number(told(second).match(/127\.0\.0\.1:(\d+)\//)?.[1]);
            assert.equal((await post(named, "/api/platten/speichern", { id: "4711", regal: "Regal Neu" })).status, 200,
              `${stale}: the record is found at the address the second start named`);
            assert.equal((await post(port, "/api/platten/speichern", { id: "4711", fach: "99" })).status, 200);
            assert.equal(told(second), `Korvanta läuft bereits unter http://127.0.0.1:${port}/\n`
              + `Korvanta is already running at http://127.0.0.1:${port}/\n`, stale);
            assert.equal(first.child.exitCode, null, `${stale}: the first keeps serving`);
          } finally {
            await stop(second);
            await stop(first);
          }
          assert.equal(sqlite(dbPath(folder), "SELECT regal || '|' || fach FROM platten WHERE id = 4711"), "Regal Neu|99\n",
            stale);
        }
      } finally { await stop(other); }
    });
});

// A start that holds the lock and never serves (hung, or still busy): played by a process that
// takes the same lock and does nothing else. The lock is the program's flock beneath the runtime
// folder, named after the hash of the data folder.
describe("a second start while another holds the folder's lock", unlessWine(
  "the test takes the lock with flock, which is the Linux form; Windows uses a named mutex"), () => {
  function lockFile(folder) {
    let hash = 5381;
    for (const byte of Buffer.from(fs.realpathSync(folder), "utf8")) {
      hash = (Math.imul(hash, 33) + (byte >= 65 && byte <= 90 ? byte + 32 : byte)) >>> 0;
    }
    return path.join(runtimeFolder, `Korvanta_${hash.toString(16).padStart(8, "0")}.lock`);
  }

  async function holdLock(folder) {
    const holder = spawn("python3", ["-c",
      "import fcntl, sys, time\nf = open(sys.argv[1], 'a')\nfcntl.flock(f, fcntl.LOCK_EX)\nprint('held', flush=True)\n"
      + "time.sleep(120)", lockFile(folder)], { stdio: ["ignore", "pipe", "inherit"] });
    await new Promise((resolve) => holder.stdout.once("data", resolve));
    return holder;
  }

  // Every file beneath the folder with its size and modification time.
  function snapshot(folder) {
    return fs.readdirSync(folder, { recursive: true }).sort().map((name) => {
      const stat = fs.statSync(path.join(folder, name));
      return `${name} ${stat.size} ${stat.mtimeMs}`;
    });
  }

  test("ends after waiting with the message, in a box or on the terminal, and touches no file", async () => {
    const cases = [
      { display: false, stderr: "Korvanta wird bereits gestartet.\nKorvanta is starting already.\n", box: "" },
      { display: true, stderr: "",
        box: "--info\n--title=Korvanta\n--text=Korvanta wird bereits gestartet.\nBitte warten, bis sich das Fenster öffnet.\n" },
    ];
    await Promise.all(cases.map(async ({ display, stderr, box }) => {
      const folder = await folderOfEarlierRun(3);
      const before = snapshot(folder);
      const bin = fakePrograms(["zenity", "xdg-open"]);
      const holder = await holdLock(folder);
      try {
        const second = launch({ folder, display, pathFirst: bin });
        const ended = await waitForExit(second, 40000);
        assert.equal(ended?.code, 0, `display ${display}: it ends`);
        assert.equal(second.stderr, stderr, `display ${display}`);
        assert.equal(fs.readFileSync(path.join(bin, "zenity.log"), { encoding: "utf8", flag: "a+" }), box);
        assert.ok(!fs.existsSync(path.join(bin, "xdg-open.log")), "nothing is opened");
        assert.deepEqual(snapshot(folder), before, "the data folder is left as it was");
      } finally { holder.kill("SIGKILL"); }
    }));
  });

  test("a holder that ends before it serves leaves the start to the waiting one", async () => {
    const folder = await folderOfEarlierRun(3);
    const holder = await holdLock(folder);
    const run = launch({ folder });
    try {
      await sleep(1000);
      holder.kill("SIGKILL");
      const port = await waitForPort(run);
      const records = JSON.parse((await request(port, { target: "/api/platten" })).text).platten;
      assert.equal(records.length, 3, "it serves the folder's collection itself");
    } finally {
      holder.kill("SIGKILL");
      await stop(run);
    }
  });
});
