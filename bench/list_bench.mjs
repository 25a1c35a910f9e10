// Times how fast the collection reaches the page, each figure next to a reference measured in the
// same run: start-up and the record list against a `sqlite3 -json` dump of the same file, the
// resident set against the list's size, and many concurrent readers against plain memory copying.
//
// Usage: node bench/list_bench.mjs [DATABASE]
//   DATABASE      a file made by scripts/make-collection.py; without it 50,000 records are generated.
//   KORVANTA_BIN  the program to start (default build/korvanta).
//   READERS       concurrent readers for the wrk phase (default 500); READER_RECORDS records in
//                 that phase's own collection (default 5000), since every open reply holds a copy.
// Needs python3, curl, the sqlite3 shell and, for the readers phase, wrk (skipped when missing).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const BIN = path.resolve(process.env.KORVANTA_BIN ?? "build/korvanta");
const GENERATOR = fileURLToPath(new URL("../scripts/make-collection.py", import.meta.url));
const READERS = Number(process.env.READERS ?? 500);
const READER_RECORDS = Number(process.env.READER_RECORDS ?? 5000);
const STARTS = 3;
const LIST_RUNS = 5;
const REFERENCE_RUNS = 3;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => performance.now();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const tempFolder = (prefix) => fs.mkdtempSync(path.join(os.tmpdir(), prefix));

// One request on its own connection; complete when Content-Length bytes of body have arrived.
function get(port, target) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    const chunks = [];
    let received = 0;
    let expected = -1;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      socket.destroy();
      const bytes = Buffer.concat(chunks);
      const end = bytes.indexOf("\r\n\r\n");
      if (end < 0) return reject(new Error(`no reply to ${target}`));
      resolve({ status: Number(bytes.subarray(9, 12).toString("latin1")), body: bytes.subarray(end + 4) });
    };
    socket.on("data", (chunk) => {
      chunks.push(chunk);
      received += chunk.length;
      if (expected < 0) {
        const head = Buffer.concat(chunks);
        const end = head.indexOf("\r\n\r\n");
        const match = end >= 0 && head.subarray(0, end).toString("latin1").match(/\r\ncontent-length:\s*(\d+)/i);
        if (match) expected = end + 4 + Number(match[1]);
      }
      if (expected >= 0 && received >= expected) finish();
    });
    socket.on("close", finish);
    socket.on("error", (error) => { if (!done) { done = true; reject(error); } });
    socket.once("connect", () => socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`));
  });
}

function makeCollection(count, file) {
  const made = spawnSync("python3", [GENERATOR, "--count", String(count), "--out", file], { stdio: "ignore" });
  if (made.status !== 0) throw new Error("generating the collection failed");
}

// A program folder holding a copy of the program and of the database.
function programFolder(database) {
  const folder = tempFolder("korvanta-listbench-");
  fs.mkdirSync(path.join(folder, "Data"), { recursive: true });
  fs.copyFileSync(database, path.join(folder, "Data", "korvanta.db"));
  fs.copyFileSync(BIN, path.join(folder, "korvanta"));
  fs.chmodSync(path.join(folder, "korvanta"), 0o755);
  return folder;
}

async function startProgram(folder, runtimeFolder) {
  const portFile = path.join(folder, "Data", "korvanta.port");
  fs.rmSync(portFile, { force: true });
  const env = { ...process.env, XDG_RUNTIME_DIR: runtimeFolder };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const startedAt = now();
  const child = spawn(path.join(folder, "korvanta"), [], { cwd: folder, env, stdio: ["ignore", "ignore", "ignore"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  while (now() - startedAt < 120000) {
    if (child.exitCode !== null) throw new Error(`the program ended early (${child.exitCode})`);
    let port = 0;
    try { port = Number(fs.readFileSync(portFile, "utf8")); } catch { /* not yet written */ }
    if (port > 0) {
      try {
        await get(port, "/api/status");
        return { child, exited, port, startupMs: now() - startedAt, startupCpuMs: processorMs(child.pid) };
      } catch { /* not yet listening */ }
    }
    await sleep(5);
  }
  child.kill("SIGKILL");
  throw new Error("no answer within 120 s");
}

async function stopProgram(program) {
  if (program.child.exitCode === null) program.child.kill("SIGTERM");
  const timeout = sleep(10000).then(() => "timeout");
  if ((await Promise.race([program.exited, timeout])) === "timeout") {
    program.child.kill("SIGKILL");
    await program.exited;
  }
}

// Processor time (user and system) a process has used so far, from /proc; on a busy machine
// it varies far less than the elapsed time.
function processorMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
  // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
  return { rss: kb("VmRSS") * 1024, peak: kb("VmHWM") * 1024 };
}

// A command's run time with its output thrown away, process start included.
function timedRun(command, args) {
  return new Promise((resolve, reject) => {
    const devNull = fs.openSync("/dev/null", "w");
    const startedAt = now();
    const child = spawn(command, args, { stdio: ["ignore", devNull, "inherit"] });
    child.on("error", reject);
    child.on("exit", (code) => {
      fs.closeSync(devNull);
      if (code !== 0) reject(new Error(`${command} ended with ${code}`));
      else resolve(now() - startedAt);
    });
  });
}

const timedDump = (database) => timedRun("sqlite3", ["-json", database, "SELECT * FROM platten"]);
// The dump's processor time, read from the waiting shell's counts of its finished children.
function dumpProcessorMs(database) {
  const out = spawnSync("sh", ["-c", 'sqlite3 -json "$1" "SELECT * FROM platten" >/dev/null && cat /proc/$$/stat', "sh", database],
    { encoding: "utf8" });
  const fields = (out.stdout ?? "").replace(/^.*\) /, "").split(" ");
  // cutime and cstime are the 16th and 17th fields.
  return (Number(fields[13]) + Number(fields[14])) * 10;
}
// curl rather than this script reads the list, so the figure is the program's and not the reader's.
const timedList = (port) => timedRun("curl", ["-sf", "-o", "/dev/null", `http://127.0.0.1:${port}/api/platten`]);

// Plain copying of a buffer the size of one reply: the ceiling of any server on this machine.
function copyBandwidth(bytes) {
  const from = Buffer.alloc(bytes, 1);
  const to = Buffer.alloc(bytes);
  let copied = 0;
  const startedAt = now();
  while (now() - startedAt < 1000) {
    from.copy(to);
    copied += bytes;
  }
  return copied / ((now() - startedAt) / 1000);
}

function line(name, value, unit, reference, referenceUnit, ratio, extra = "") {
  return `${name.padEnd(26)} ${value.padStart(10)} ${unit.padEnd(5)} reference ${reference.padStart(10)} ${referenceUnit.padEnd(5)}` +
    ` ratio ${ratio.toFixed(2).padStart(6)}${extra}`;
}

async function readersPhase(runtimeFolder, generatedFolder) {
  if (spawnSync("wrk", ["--version"]).error) return "readers: wrk is missing (apt-get install wrk), phase skipped";
  const database = path.join(generatedFolder, "readers.db");
  makeCollection(READER_RECORDS, database);
  const folder = programFolder(database);
  const program = await startProgram(folder, runtimeFolder);
  try {
    const bytes = (await get(program.port, "/api/platten")).body.length;
    const wrk = spawnSync("wrk", ["-t2", `-c${READERS}`, "-d20s", "--latency", "--timeout", "60s",
      `http://127.0.0.1:${program.port}/api/platten`], { encoding: "utf8" });
    const out = wrk.stdout ?? "";
    const rate = Number(out.match(/Requests\/sec:\s+([\d.]+)/)?.[1] ?? 0);
    // Bytes read, whole replies or not: with hundreds of replies under way at once, few may end
    // within the run although the data flows.
    const transfer = out.match(/Transfer\/sec:\s+([\d.]+)(\w+)/);
    const unit = { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3 };
    const flow = transfer ? Number(transfer[1]) * (unit[transfer[2]] ?? 1) : rate * bytes;
    const p50 = out.match(/\s50%\s+(\S+)/)?.[1] ?? "?";
    const p99 = out.match(/\s99%\s+(\S+)/)?.[1] ?? "?";
    const errors = out.match(/Socket errors:.*|Non-2xx.*/g)?.join("; ") ?? "";
    const { peak } = memoryOf(program.child.pid);
    const reference = copyBandwidth(bytes);
    return line(`${READERS} readers (${READER_RECORDS} rec)`, (flow / 1e6).toFixed(0), "MB/s",
      (reference / 1e6).toFixed(0), "MB/s", flow / reference,
      `   ${rate.toFixed(1)} req/s, p50 ${p50}, p99 ${p99}, peak RSS ${(peak / 1e6).toFixed(0)} MB${errors ? `, ${errors}` : ""}`);
  } finally {
    await stopProgram(program);
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

async function main() {
  if (!fs.existsSync(BIN)) throw new Error(`no program at ${BIN} (set KORVANTA_BIN)`);
  if (spawnSync("sqlite3", ["-version"]).error) throw new Error("the sqlite3 shell is missing (apt-get install sqlite3)");
  const runtimeFolder = tempFolder("korvanta-listbench-run-");
  const generatedFolder = tempFolder("korvanta-listbench-db-");
  let folder = null;
  let program = null;
  try {
    let source = process.argv[2];
    if (!source) {
      source = path.join(generatedFolder, "collection.db");
      makeCollection(50000, source);
    }
    folder = programFolder(source);
    const database = path.join(folder, "Data", "korvanta.db");

    const dumps = [];
    for (let run = 0; run < REFERENCE_RUNS; run++) dumps.push(await timedDump(database));
    const dump = median(dumps);
    const dumpCpus = [];
    for (let run = 0; run < REFERENCE_RUNS; run++) dumpCpus.push(dumpProcessorMs(database));
    const dumpCpu = median(dumpCpus);

    const startups = [];
    const startupCpus = [];
    for (let run = 0; run < STARTS; run++) {
      if (program) await stopProgram(program);
      program = await startProgram(folder, runtimeFolder);
      startups.push(program.startupMs);
      startupCpus.push(program.startupCpuMs);
    }
    const times = [];
    for (let run = 0; run <= LIST_RUNS; run++) times.push(await timedList(program.port));
    const reply = await get(program.port, "/api/platten");
    if (reply.status !== 200) throw new Error(`the list answered ${reply.status}`);
    const bytes = reply.body.length;
    const memory = memoryOf(program.child.pid);
    await stopProgram(program);
    program = null;

    const records = spawnSync("sqlite3", [database, "SELECT COUNT(*) FROM platten"]).stdout.toString().trim();
    console.log(`list_bench: ${records} records, list ${(bytes / 1e6).toFixed(1)} MB, ` +
      `reference = sqlite3 -json dump (${dump.toFixed(0)} ms), ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}`);
    console.log(line("start-up to first answer", median(startups).toFixed(0), "ms", dump.toFixed(0), "ms", median(startups) / dump));
    console.log(line("  its processor time", median(startupCpus).toFixed(0), "ms", dumpCpu.toFixed(0), "ms",
      median(startupCpus) / dumpCpu, "   (program to its first answer vs the dump, user + system)"));
    console.log(line("first GET /api/platten", times[0].toFixed(0), "ms", dump.toFixed(0), "ms", times[0] / dump));
    console.log(line("GET /api/platten", median(times.slice(1)).toFixed(0), "ms", dump.toFixed(0), "ms",
      median(times.slice(1)) / dump));
    console.log(line("resident set", (memory.rss / 1e6).toFixed(0), "MB", (bytes / 1e6).toFixed(0), "MB", memory.rss / bytes,
      `   (reference: the list's size; peak ${(memory.peak / 1e6).toFixed(0)} MB)`));
    console.log(await readersPhase(runtimeFolder, generatedFolder));
  } finally {
    if (program) await stopProgram(program);
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(runtimeFolder, { recursive: true, force: true });
    fs.rmSync(generatedFolder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`list_bench: ${error.message}`);
  process.exit(1);
});
