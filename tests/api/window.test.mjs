// The app window: which browser is started, with which command line, and how its process
// decides when the program ends. Stand-in browser scripts play the browser.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import {
  WINDOWS, fakePrograms, launch, request, sleep, start, stop, tempFolder, waitForExit, waitForPort, writeSettings,
} from "./harness.mjs";

// Under Wine the stand-ins are found through the registry's App Paths entries of Edge and Chrome
// (see the harness); Chromium has no Windows form, so Chrome plays its part there.
const CHROMIUM = WINDOWS ? "google-chrome" : "chromium";

// The profile beneath %LOCALAPPDATA%, which Wine sets from its prefix whatever the caller's
// environment says: as the program names it, or (onDisk) as this machine does.
function windowsProfile(asProgramNamesIt = false) {
  const user = os.userInfo().username;
  if (asProgramNamesIt) return `C:\\users\\${user}\\AppData\\Local\\Korvanta\\Fenster`;
  const prefix = process.env.WINEPREFIX ?? path.join(os.homedir(), ".wine");
  return path.join(prefix, "drive_c", "users", user, "AppData", "Local", "Korvanta", "Fenster");
}

function logOf(bin, name) {
  const file = path.join(bin, `${name}.log`);
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8").trim().split("\n") : null;
}

async function waitForLog(bin, name, ms = 5000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const log = logOf(bin, name);
    if (log) return log;
    await sleep(50);
  }
  return null;
}

describe("choosing and starting the browser", () => {
  test("the first candidate found wins, in the fixed order", async () => {
    const cases = WINDOWS ? [
      [["google-chrome", "microsoft-edge"], "microsoft-edge"],
      [["google-chrome"], "google-chrome"],
    ] : [
      [["chromium-browser", "google-chrome", "microsoft-edge-stable"], "microsoft-edge-stable"],
      [["chromium", "google-chrome-stable"], "google-chrome-stable"],
      [["chromium-browser", "chromium"], "chromium"],
      [["chromium-browser"], "chromium-browser"],
    ];
    for (const [installed, expected] of cases) {
      const bin = fakePrograms([...installed, "xdg-open"], { stay: 30 });
      const run = await start({ display: true, pathFirst: bin });
      try {
        assert.ok(await waitForLog(bin, expected), `${expected} started`);
        for (const other of installed.filter((n) => n !== expected)) assert.equal(logOf(bin, other), null, other);
      } finally { await stop(run); }
    }
  });

  test("the command line carries the address, our profile, the window size and the fixed switches", async () => {
    const bin = fakePrograms(["google-chrome", "xdg-open"], { stay: 30 });
    const folder = tempFolder();
    const dataHome = path.join(tempFolder(), "Jürgen's Daten");
    writeSettings(folder, ["fensterbreite = 1000", "fensterhoehe = 700"]);
    const run = await start({ folder, display: true, pathFirst: bin, extra: { XDG_DATA_HOME: dataHome } });
    try {
      const profile = WINDOWS ? windowsProfile() : path.join(dataHome, "Korvanta", "Fenster");
      assert.deepEqual(await waitForLog(bin, "google-chrome"), [
        `--app=http://127.0.0.1:${run.port}/`,
        `--user-data-dir=${WINDOWS ? windowsProfile(true) : profile}`,
        "--window-size=1000,700",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-mode",
        "--disable-features=Translate,TranslateUI",
      ]);
      assert.ok(fs.statSync(profile).isDirectory(), "the profile folder is created");
      assert.equal(logOf(bin, "xdg-open"), null, "the default browser is not needed");
    } finally { await stop(run); }
  });

  test("a second start opens another window on the running instance and ends with 0", async () => {
    const bin = fakePrograms([CHROMIUM, "xdg-open"], { stay: 30 });
    const first = await start({ display: true, pathFirst: bin });
    try {
      await waitForLog(bin, CHROMIUM);
      await request(first.port, { target: "/api/lebt" });
      const second = launch({ folder: first.folder, display: true, pathFirst: bin });
      assert.equal((await waitForExit(second, 5000))?.code, 0);
      await sleep(300);
      const apps = logOf(bin, CHROMIUM).filter((line) => line.startsWith("--app="));
      assert.deepEqual(apps, [`--app=http://127.0.0.1:${first.port}/`, `--app=http://127.0.0.1:${first.port}/`]);
      assert.equal(first.child.exitCode, null);
    } finally { await stop(first); }
  });
});

describe("how the window's process ends the program", () => {
  test("the goodbye ends it while the browser still runs", async () => {
    const bin = fakePrograms(["microsoft-edge"], { stay: 60 });
    const run = await start({ display: true, pathFirst: bin });
    try {
      await waitForLog(bin, "microsoft-edge");
      await request(run.port, { target: "/api/lebt" });
      await sleep(5000);
      assert.equal(run.child.exitCode, null, "heartbeats alone keep it running");
      await request(run.port, { method: "POST", target: "/api/tschuess", body: "x=1" });
      const ended = await waitForExit(run, 8000);
      assert.equal(ended?.code, 0);
    } finally { await stop(run); }
  });

  test("once the browser has exited, 60 quiet seconds end it", async () => {
    const bin = fakePrograms([CHROMIUM], { stay: 2 });
    const run = launch({ display: true, pathFirst: bin });
    try {
      const port = await waitForPort(run);
      await request(port, { target: "/api/lebt" });
      const lastRequest = Date.now();
      assert.equal(await waitForExit(run, 45000), null, "still running well inside the minute");
      const ended = await waitForExit(run, 25000);
      assert.equal(ended?.code, 0);
      const quiet = ended.at - lastRequest;
      assert.ok(quiet > 60000 && quiet < 64000, `ended after ${quiet} ms of silence`);
    } finally { await stop(run); }
  });
});
