// Starts the real program in a temporary program folder and talks raw HTTP to it.
// Shared by the black-box tests; each test gets its own folder and its own process.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const BIN = process.env.KORVANTA_BIN ?? path.resolve("build/korvanta");

// The Windows build (korvanta.exe) runs under Wine: started as "wine <program>", it sees this
// machine's folders beneath the drive Z:, and a session without a screen is asked for by a switch.
export const WINDOWS = BIN.toLowerCase().endsWith(".exe");

// A path of this machine as the program sees it: Z:\tmp\... under Wine, unchanged on Linux.
export function programPath(unixPath) {
  return WINDOWS ? "Z:" + unixPath.replaceAll("/", "\\") : unixPath;
}

// A path the program gave back, as this machine names it: Z:\tmp\... under Wine becomes /tmp/....
export function hostPath(programGiven) {
  return WINDOWS && /^Z:\\/i.test(programGiven) ? programGiven.slice(2).replaceAll("\\", "/") : programGiven;
}

// A program found on this process's PATH as it stood at load, before a test replaced it.
const startPath = process.env.PATH ?? "";
const onPath = (name) => startPath.split(":").map((dir) => path.join(dir, name)).find((file) => fs.existsSync(file));

// Wine found once, before a test replaces PATH with its stand-in programs.
const WINE = WINDOWS ? onPath("wine") ?? "wine" : null;

// A test option that skips a case which Wine cannot show or which has no Windows form; the
// reason is printed with the skip. Runs everywhere else.
export function unlessWine(reason) {
  return WINDOWS ? { skip: `under Wine: ${reason}` } : {};
}

export function tempFolder(prefix = "korvanta-test-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A folder of stand-in programs. Each logs its arguments, one per line, to <name>.log in the
// folder; then it exits, or with { stay: seconds } it keeps running that long (a browser window).
export function fakePrograms(names, { stay = 0 } = {}) {
  const folder = tempFolder("korvanta-bin-");
  if (WINDOWS) return windowsStandIns(folder, names, stay);
  for (const name of names) {
    const log = path.join(folder, `${name}.log`);
    const after = stay > 0 ? `exec /bin/sleep ${stay}` : "exit 0";
    fs.writeFileSync(path.join(folder, name),
      `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> '${log}'\n${after}\n`, { mode: 0o755 });
  }
  return folder;
}

// Under Wine a stand-in is test_stand_in.exe (built beside korvanta.exe) copied under the name,
// with <name>.stay holding its seconds; it logs as the Linux ones do. The program finds them the
// Windows way (registerStandIns): a browser through its App Paths entry, the default browser as
// the handler of http addresses. Names without a Windows form (chromium) are left out.
const WINDOWS_BROWSER_KEYS = { "microsoft-edge": "msedge.exe", "google-chrome": "chrome.exe" };
const WINDOWS_OPENER = "xdg-open";

function windowsStandIns(folder, names, stay) {
  const standIn = path.join(path.dirname(BIN), "test_stand_in.exe");
  for (const name of names) {
    if (!(name in WINDOWS_BROWSER_KEYS) && name !== WINDOWS_OPENER) continue;
    fs.copyFileSync(standIn, path.join(folder, `${name}.exe`));
    if (stay > 0) fs.writeFileSync(path.join(folder, `${name}.stay`), String(stay));
  }
  return folder;
}

// Points the registry of this file's Wine prefix at the stand-ins of folder: each browser's App
// Paths entry when its stand-in is there (removed otherwise), and the http handler always at
// the folder's opener, so without one opening an address fails as it does without xdg-open.
let registeredFolder = null;
function registerStandIns(folder) {
  if (registeredFolder === folder) return;
  const quote = (text) => text.replaceAll("\\", "\\\\").replaceAll('"', '\\"');
  const appPaths = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  const lines = ["REGEDIT4", ""];
  for (const [name, key] of Object.entries(WINDOWS_BROWSER_KEYS)) {
    lines.push(`[-${appPaths}${key}]`);
    const standIn = path.join(folder, `${name}.exe`);
    if (fs.existsSync(standIn)) lines.push(`[${appPaths}${key}]`, `@="${quote(programPath(standIn))}"`);
  }
  const opener = programPath(path.join(folder, `${WINDOWS_OPENER}.exe`));
  lines.push("[HKEY_LOCAL_MACHINE\\Software\\Classes\\http\\shell\\open\\command]",
    `@="${quote(`"${opener}" "%1"`)}"`, "");
  const file = path.join(folder, "stand-ins.reg");
  fs.writeFileSync(file, lines.join("\r\n"));
  execFileSync(WINE, ["reg", "import", programPath(file)], { stdio: "ignore" });
  registeredFolder = folder;
}

// Under Wine: an X server of this test file's own (Xvfb, on a free display number) for the cases
// where Wine must really show a window; null when Xvfb is not installed. It ends with the file.
let xServer = null;
export async function windowsScreen() {
  if (xServer) return xServer.display;
  const xvfb = onPath("Xvfb");
  if (!xvfb) return null;
  const server = spawn(xvfb, ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const number = await new Promise((resolve) => {
    let text = "";
    server.stdio[3].on("data", (chunk) => { text += chunk; if (text.includes("\n")) resolve(text.trim()); });
    server.once("exit", () => resolve(null));
  });
  if (number === null) return null;
  server.stdio[3].destroy();
  server.unref();
  process.once("exit", () => server.kill());
  xServer = { server, display: `:${number}` };
  return xServer.display;
}

// Under Wine: plays the user at a message box with this caption (waits up to 30 s for it), clicks
// OK and gives back the box's text, or null when no box came.
export async function answerMessageBox(folder, caption, env = {}) {
  const answerer = path.join(folder, "answer-box.exe");
  fs.copyFileSync(path.join(path.dirname(BIN), "test_stand_in.exe"), answerer);
  const child = spawn(WINE, [answerer, caption], { env: { ...process.env, ...env }, stdio: "ignore" });
  const code = await new Promise((resolve) => child.on("exit", resolve));
  if (code !== 0) return null;
  return fs.readFileSync(path.join(folder, "answer-box.log"), "utf8").replace(/\n$/, "");
}

// One runtime folder for the whole test file, so two starts of one folder meet at one lock,
// and one config folder, so the token key never lands in the real home folder.
export const runtimeFolder = tempFolder("korvanta-run-");
const configFolder = tempFolder("korvanta-config-");
const dataHomeFolder = tempFolder("korvanta-datahome-");

function environment({ display = false, pathFirst = null, extra = {} } = {}) {
  const env = { ...process.env, ...extra };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (display) {
    // With a display the program looks for browsers, zenity and xdg-open on PATH: it finds
    // only the stand-ins, never a real browser of this machine.
    env.DISPLAY = extra.DISPLAY ?? ":97";
    env.PATH = pathFirst ?? tempFolder("korvanta-bin-");
  } else if (pathFirst) {
    env.PATH = `${pathFirst}:${env.PATH}`;
  }
  if (WINDOWS && !display) env.KORVANTA_TEST_HEADLESS = "1";
  env.XDG_RUNTIME_DIR = runtimeFolder;
  env.XDG_CONFIG_HOME = extra.XDG_CONFIG_HOME ?? configFolder;
  env.XDG_DATA_HOME = extra.XDG_DATA_HOME ?? dataHomeFolder;
  return env;
}

// Copies the program into folder (a new temporary one by default) and starts it there. wrap
// (Linux only) puts command words before the program's path, to start it under strace or in a
// namespace of its own; the last of them must exec the program, so a kill reaches it.
export function launch({ folder = tempFolder(), wrap = null, ...options } = {}) {
  const program = path.join(folder, WINDOWS ? "korvanta.exe" : "korvanta");
  if (!fs.existsSync(program)) fs.copyFileSync(BIN, program);
  // A program the test placed itself may sit in a read-only folder: its mode stays as it is then.
  if ((fs.statSync(program).mode & 0o111) === 0) fs.chmodSync(program, 0o755);
  const portFileBefore = portFileIdentity(folder);
  const [command, args] = WINDOWS ? [WINE, [program]] : wrap ? [wrap[0], [...wrap.slice(1), program]] : [program, []];
  const env = environment(options);
  if (WINDOWS && options.display) registerStandIns(env.PATH.split(":")[0]);
  const child = spawn(command, args, { cwd: folder, env, stdio: ["ignore", "pipe", "pipe"] });
  const run = { child, folder, stderr: "", stdout: "", startedAt: Date.now(), portFileBefore };
  child.stderr.on("data", (chunk) => { run.stderr += chunk; });
  child.stdout.on("data", (chunk) => { run.stdout += chunk; });
  run.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, at: Date.now() })));
  return run;
}

export function portFile(folder) {
  return path.join(folder, "Data", "korvanta.port");
}

// What tells one writing of the port file from another, or null when there is none. The
// program writes the file at every start, so a file still as it was before the start was left
// by an earlier run, and its port may by now belong to another Korvanta on this machine (a
// developer's own, or a parallel test's).
function portFileIdentity(folder) {
  try {
    const stat = fs.statSync(portFile(folder), { bigint: true });
    return `${stat.ino}:${stat.mtimeNs}:${stat.ctimeNs}:${fs.readFileSync(portFile(folder), "latin1")}`;
  } catch { return null; }
}

// Waits until the program wrote its port file and answers on that port. The port is read only
// from a file written since this run's start; no request is sent, since a request counts as
// the page's first one.
// Under Wine the first start in a fresh prefix also starts its wineserver, which takes longer.
export async function waitForPort(run, timeoutMs = WINDOWS ? 60000 : 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (run.child.exitCode !== null) throw new Error(`program ended early: ${run.child.exitCode}\n${run.stderr}`);
    const identity = portFileIdentity(run.folder);
    if (identity !== null && identity !== run.portFileBefore) {
      let port = 0;
      try { port = Number(fs.readFileSync(portFile(run.folder), "utf8")); } catch { /* replaced meanwhile */ }
      if (port > 0 && (await portAnswers(port))) return port;
    }
    await sleep(50);
  }
  throw new Error(`no port file of this run within ${timeoutMs} ms\n${run.stderr}`);
}

export async function start(options = {}) {
  const run = launch(options);
  run.port = await waitForPort(run);
  return run;
}

// Kills the program if it still runs and waits until it is gone.
export async function stop(run) {
  if (!run) return;
  if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill("SIGKILL");
  await run.exited;
}

export function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });
}

// Sends the pieces with a pause between them and collects everything until the server closes.
export function exchange(port, pieces, { pauseMs = 30, timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    const received = [];
    let closedBy = "server";
    const timer = setTimeout(() => { closedBy = "timeout"; socket.destroy(); }, timeoutMs);
    socket.on("data", (chunk) => received.push(chunk));
    socket.on("error", () => { closedBy = "reset"; });
    socket.on("close", () => { clearTimeout(timer); resolve({ bytes: Buffer.concat(received), closedBy }); });
    socket.once("connect", async () => {
      try {
        for (let i = 0; i < pieces.length; i++) {
          if (i > 0) await sleep(pauseMs);
          if (socket.destroyed) return;
          await new Promise((done) => socket.write(pieces[i], done));
        }
      } catch (error) { reject(error); }
    });
  });
}

export function parseReply(bytes) {
  const end = bytes.indexOf("\r\n\r\n");
  if (end < 0) return null;
  const lines = bytes.subarray(0, end).toString("latin1").split("\r\n");
  const [, status, reason] = lines[0].match(/^HTTP\/1\.1 (\d+) (.*)$/) ?? [];
  const headers = lines.slice(1).map((line) => {
    const colon = line.indexOf(":");
    return [line.slice(0, colon), line.slice(colon + 1).trim()];
  });
  const body = bytes.subarray(end + 4);
  return { statusLine: lines[0], status: Number(status), reason, headers, header: (name) =>
    headers.find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1], body, text: body.toString("utf8") };
}

// One request with the headers given (Host is added unless given), the reply parsed.
export async function request(port, { method = "GET", target = "/", headers = {}, body = null, host } = {}) {
  const lines = [`${method} ${target} HTTP/1.1`];
  if (host !== null) lines.push(`Host: ${host ?? `127.0.0.1:${port}`}`);
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  const payload = body === null ? Buffer.alloc(0) : Buffer.from(body);
  if (body !== null) lines.push(`Content-Length: ${payload.length}`);
  const head = Buffer.from(lines.join("\r\n") + "\r\n\r\n", "latin1");
  const { bytes } = await exchange(port, [Buffer.concat([head, payload])]);
  return parseReply(bytes);
}

// A form-encoded POST; fields is an object or a ready body text.
export function post(port, target, fields = { x: "1" }) {
  const body = typeof fields === "string" ? fields : new URLSearchParams(fields).toString();
  return request(port, { method: "POST", target, body });
}

export async function getJson(port, target) {
  const reply = await request(port, { target });
  return { status: reply.status, json: JSON.parse(reply.text), reply };
}

// Runs SQL on a database file with the sqlite3 shell and returns its output.
export function sqlite(dbPath, sql, args = []) {
  return execFileSync("sqlite3", [...args, dbPath, sql], { encoding: "utf8" });
}

export function dbPath(folder) {
  return path.join(folder, "Data", "korvanta.db");
}

// Writes Data/korvanta.ini before a start; lines is an array of "key = value" texts.
export function writeSettings(folder, lines) {
  fs.mkdirSync(path.join(folder, "Data"), { recursive: true });
  fs.writeFileSync(path.join(folder, "Data", "korvanta.ini"), lines.map((l) => l + "\r\n").join(""));
}

// The run's end, or null when it still runs after timeoutMs. The timer goes with the answer, so
// a long bound does not keep the test file alive after its last test.
export async function waitForExit(run, timeoutMs) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), timeoutMs); });
  try {
    return await Promise.race([run.exited, late]);
  } finally { clearTimeout(timer); }
}

// A program folder whose database holds count records, with a copy of that good state under a
// backup name in Backups, after which three pages of the database are overwritten with noise as
// a failing disk leaves them. Gives back the folder, the backup's name and the damaged bytes.
export async function damagedCollection({ count = 400, settings = [] } = {}) {
  const folder = tempFolder();
  if (settings.length) writeSettings(folder, settings);
  await stop(await start({ folder }));
  sqlite(dbPath(folder), `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count}) `
    + "INSERT INTO platten (id, album, notizen) SELECT i, 'Album ' || i, printf('%.300c', 'x') FROM n;");
  const good = "korvanta_2020-01-01_1000.db";
  fs.mkdirSync(path.join(folder, "Backups"), { recursive: true });
  fs.copyFileSync(dbPath(folder), path.join(folder, "Backups", good));
  const bytes = fs.readFileSync(dbPath(folder));
  for (let i = 10 * 4096; i < 13 * 4096; i++) bytes[i] = (0xa5 ^ (i * 7)) & 0xff;
  fs.writeFileSync(dbPath(folder), bytes);
  return { folder, good, bytes };
}

// Whether this process may mount a small tmpfs (root, or a user namespace of its own with its
// own mounts), the way a full disk is made.
export function canMountTmpfs() {
  if (process.getuid?.() !== 0) return false;
  const probe = tempFolder("korvanta-mount-");
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", probe], { stdio: "ignore" });
    execFileSync("umount", [probe]);
    return true;
  } catch { return false; }
}

// Every file beneath the program folder with its size and time, to show that nothing changed.
export function snapshot(folder) {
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
