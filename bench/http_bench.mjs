// Starts the real program on a large generated collection and times start-up, the record list
// and one record save, each next to the sqlite3 shell dumping the same database as JSON.
//
// Usage: node bench/http_bench.mjs [DATABASE]
//   DATABASE  a file made by scripts/make-collection.py; without it 50,000 records are generated.
//   KORVANTA_BIN  the program to start (default /work/main/build/korvanta).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const BIN = process.env.KORVANTA_BIN ?? "/work/main/build/korvanta";
const GENERATOR = fileURLToPath(new URL("../scripts/make-collection.py", import.meta.url));
const STARTS = 3;
const LIST_RUNS = 5;
const SAVE_RUNS = 5;
const REFERENCE_RUNS = 3;
const SAVE_BODY = "id=25000&notizen=Bench";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => performance.now();

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function tempFolder(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// One request on its own connection; the reply is complete when the server closes or when
// Content-Length bytes of body have arrived.
function request(port, method, target, body = "") {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    const chunks = [];
    let received = 0;
    let expected = -1;
    let settled = false;
    const finish = () => {
      if (settled) return;
      settled = true;
      socket.destroy();
      const bytes = Buffer.concat(chunks);
      const end = bytes.indexOf("\r\n\r\n");
      if (end < 0) return reject(new Error(`no HTTP reply to ${method} ${target}`));
      const status = Number(bytes.subarray(9, 12).toString("latin1"));
      resolve({ status, body: bytes.subarray(end + 4) });
    };
    socket.on("data", (chunk) => {
      chunks.push(chunk);
      received += chunk.length;
      if (expected < 0) {
        const head = Buffer.concat(chunks);
        const end = head.indexOf("\r\n\r\n");
        if (end >= 0) {
          const match = head.subarray(0, end).toString("latin1").match(/\r\ncontent-length:\s*(\d+)/i);
          if (match) expected = end + 4 + Number(match[1]);
        }
      }
      if (expected >= 0 && received >= expected) finish();
    });
    socket.on("end", finish);
    socket.on("close", finish);
    socket.on("error", (error) => { if (!settled) { settled = true; reject(error); } });
    socket.once("connect", () => {
      const payload = Buffer.from(body, "utf8");
      let head = `${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n`;
      if (method === "POST") {
        head += `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${payload.length}\r\n`;
      }
      socket.write(Buffer.concat([Buffer.from(head + "\r\n", "latin1"), payload]));
    });
  });
}

function environment(runtimeFolder) {
  const env = { ...process.env, XDG_RUNTIME_DIR: runtimeFolder };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;  // without a display the program serves without opening a window
  return env;
}

// Starts the program and returns it once the port it wrote answers an HTTP request.
async function startProgram(folder, runtimeFolder) {
  const portFile = path.join(folder, "Data", "korvanta.port");
  fs.rmSync(portFile, { force: true });  // a port left by the previous start would be read too early
  const startedAt = now();
  const child = spawn(path.join(folder, "korvanta"), [], {
    cwd: folder, env: environment(runtimeFolder), stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const deadline = startedAt + 120000;
  while (now() < deadline) {
    if (child.exitCode !== null) throw new Error(`the program ended early (${child.exitCode}):\n${stderr}`);
    let port = 0;
    try { port = Number(fs.readFileSync(portFile, "utf8")); } catch { /* not written yet */ }
    if (port > 0) {
      try {
        await request(port, "GET", "/api/status");
        return { child, exited, port, startupMs: now() - startedAt };
      } catch { /* not listening yet */ }
    }
    await sleep(5);
  }
  child.kill("SIGKILL");
  throw new Error(`no answer within 120 s:\n${stderr}`);
}

async function stopProgram(program) {
  if (program.child.exitCode === null && program.child.signalCode === null) program.child.kill("SIGTERM");
  const timeout = sleep(10000).then(() => "timeout");
  if ((await Promise.race([program.exited, timeout])) === "timeout") {
    program.child.kill("SIGKILL");
    await program.exited;
  }
}

function spawnTimed(command, args) {
  return new Promise((resolve, reject) => {
    const devNull = fs.openSync("/dev/null", "w");
    const startedAt = now();
    const child = spawn(command, args, { stdio: ["ignore", devNull, "inherit"] });
    child.on("error", reject);
    child.on("exit", (code) => {
      const ms = now() - startedAt;
      fs.closeSync(devNull);
      if (code !== 0) reject(new Error(`${command} ended with ${code}`));
      else resolve(ms);
    });
  });
}

function format(name, ms, referenceMs, extra = "") {
  const ratio = referenceMs > 0 ? (ms / referenceMs).toFixed(2) : "-";
  return `${name.padEnd(24)} ${ms.toFixed(1).padStart(9)} ms   reference ${referenceMs.toFixed(1).padStart(9)} ms   ` +
    `ratio ${ratio.padStart(6)}${extra}`;
}

async function main() {
  if (!fs.existsSync(BIN)) throw new Error(`no program at ${BIN} (set KORVANTA_BIN)`);
  const sqliteShell = spawnSync("sqlite3", ["-version"]);
  if (sqliteShell.error) throw new Error("the sqlite3 command-line shell is missing (apt-get install sqlite3)");

  const folder = tempFolder("korvanta-bench-");
  const runtimeFolder = tempFolder("korvanta-bench-run-");
  let generatedFolder = null;
  let program = null;
  try {
    let source = process.argv[2];
    if (!source) {
      generatedFolder = tempFolder("korvanta-bench-db-");
      source = path.join(generatedFolder, "collection.db");
      const made = spawnSync("python3", [GENERATOR, "--count", "50000", "--out", source], { stdio: "inherit" });
      if (made.status !== 0) throw new Error("generating the collection failed");
    }
    fs.mkdirSync(path.join(folder, "Data"), { recursive: true });
    const database = path.join(folder, "Data", "korvanta.db");
    fs.copyFileSync(source, database);
    fs.copyFileSync(BIN, path.join(folder, "korvanta"));
    fs.chmodSync(path.join(folder, "korvanta"), 0o755);

    const startups = [];
    for (let run = 0; run < STARTS; run++) {
      if (program) await stopProgram(program);
      program = await startProgram(folder, runtimeFolder);
      startups.push(program.startupMs);
    }

    const listTimes = [];
    let listBytes = 0;
    let listStatus = 0;
    let listCount = -1;
    for (let run = 0; run < LIST_RUNS; run++) {
      const startedAt = now();
      const reply = await request(program.port, "GET", "/api/platten");
      listTimes.push(now() - startedAt);
      listStatus = reply.status;
      listBytes = reply.body.length;
      if (run === 0 && reply.status === 200) listCount = JSON.parse(reply.body.toString("utf8")).platten.length;
    }

    const saveTimes = [];
    let saveStatus = 0;
    for (let run = 0; run < SAVE_RUNS; run++) {
      const startedAt = now();
      const reply = await request(program.port, "POST", "/api/platten/speichern", SAVE_BODY);
      saveTimes.push(now() - startedAt);
      saveStatus = reply.status;
    }
    await stopProgram(program);
    program = null;

    // The shell's own JSON dump of the same file: process start, query and JSON writing.
    const referenceTimes = [];
    for (let run = 0; run < REFERENCE_RUNS; run++) {
      referenceTimes.push(await spawnTimed("sqlite3", ["-json", database, "SELECT * FROM platten"]));
    }
    const referenceBytes = spawnSync("sqlite3", ["-json", database, "SELECT * FROM platten"],
      { maxBuffer: 1 << 30 }).stdout.length;
    const reference = median(referenceTimes);

    const records = spawnSync("sqlite3", [database, "SELECT COUNT(*) FROM platten"]).stdout.toString().trim();
    console.log(`http_bench: ${records} records, ${(fs.statSync(database).size / 1e6).toFixed(1)} MB database, ` +
      `reference = sqlite3 -json dump (${(referenceBytes / 1e6).toFixed(1)} MB)`);
    console.log(format("startup", median(startups), reference));
    if (listStatus === 200) {
      console.log(format("GET /api/platten", median(listTimes), reference,
        `   ${(listBytes / 1e6).toFixed(1)} MB, ${listCount} records`));
    } else {
      console.log(`GET /api/platten         not available (HTTP ${listStatus})`);
    }
    if (saveStatus === 200) {
      console.log(format("POST speichern", median(saveTimes), reference));
    } else {
      console.log(`POST speichern           not available (HTTP ${saveStatus})`);
    }
  } finally {
    if (program) await stopProgram(program);
    fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(runtimeFolder, { recursive: true, force: true });
    if (generatedFolder) fs.rmSync(generatedFolder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`http_bench: ${error.message}`);
  process.exit(1);
});
