#!/usr/bin/env bash
# The server under load: wrk with 500 connections against the record list and the heartbeat of a
# program holding a generated collection, while writer processes save and delete records. Then
# checks that the database holds exactly what the acknowledged writes imply, and reports requests
# per second, latency percentiles and peak memory, next to references measured in the same run
# (the sqlite3 shell dumping the same file as JSON, and the size of the list reply).
#
# How to run (from any folder):
#   bench/load.sh                               uses build/korvanta
#   KORVANTA_BIN=/path/korvanta bench/load.sh   another build
#   COUNT=20000 SECONDS_EACH=20 CONNECTIONS=500 WRITERS=4 bench/load.sh
# Needs wrk (apt-get install wrk), python3 and the sqlite3 shell. With the defaults (50,000 records,
# 30 s per address) it takes about two minutes and, with one reply copy per connection, may need
# several GB of memory; the temporary files are removed at the end.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${KORVANTA_BIN:-$repo/build/korvanta}"
count="${COUNT:-50000}"
seconds_each="${SECONDS_EACH:-30}"
connections="${CONNECTIONS:-500}"
writers="${WRITERS:-4}"
wrk_threads="${WRK_THREADS:-2}"

for tool in wrk python3 sqlite3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install $tool)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "no program at $bin (build it first)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/korvanta-load-XXXXXX")"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program keeps its data beside itself, so it runs from a copy in the temporary folder.
program="$work/program"
mkdir -p "$program/Data"
cp "$bin" "$program/korvanta"
python3 "$repo/scripts/make-collection.py" --count "$count" --out "$program/Data/korvanta.db" >/dev/null 2>&1
printf 'backup_beim_start = 0\r\n' >"$program/Data/korvanta.ini"
db="$program/Data/korvanta.db"

# Reference: the sqlite3 shell writing the whole table as JSON, best of three.
reference_seconds="$(python3 - "$db" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    start = time.perf_counter()
    subprocess.run(["sqlite3", "-json", sys.argv[1], "SELECT * FROM platten"], stdout=subprocess.DEVNULL, check=True)
    took = time.perf_counter() - start
    best = took if best is None or took < best else best
print(f"{best:.4f}")
PY
)"

env -u DISPLAY -u WAYLAND_DISPLAY "$program/korvanta" 2>"$work/program.log" &
pid=$!
for _ in $(seq 1 600); do
  [ -s "$program/Data/korvanta.port" ] && break
  sleep 0.1
done
port="$(cat "$program/Data/korvanta.port" 2>/dev/null || true)"
[ -n "$port" ] || { echo "the program did not start:" >&2; cat "$work/program.log" >&2; exit 1; }
base="http://127.0.0.1:$port"
list_bytes="$(python3 -c "
import http.client, sys
c = http.client.HTTPConnection('127.0.0.1', $port, timeout=120)
c.request('GET', '/api/platten')
print(len(c.getresponse().read()))")"

# Each writer creates records, changes some of its own and deletes others, and writes down every
# write the server acknowledged with 200; a write without an answer is written down as unknown.
cat >"$work/writer.py" <<'PY'
import http.client, json, sys, time, urllib.parse
port, number, until, out = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
log = {"created": {}, "deleted": [], "unknown_creates": 0, "unknown_ids": [], "requests": 0, "latencies": []}

def post(path, fields):
    body = urllib.parse.urlencode(fields)
    start = time.perf_counter()
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        c.request("POST", path, body, {"Content-Type": "application/x-www-form-urlencoded"})
        reply = c.getresponse()
        data = reply.read()
        log["latencies"].append(time.perf_counter() - start)
        return reply.status, data
    except OSError:
        return None, b""
    finally:
        log["requests"] += 1

step = 0
mine = []
while time.time() < until:
    step += 1
    if step % 3 == 0 and mine:
        record_id = mine.pop(0)
        status, _ = post("/api/platten/loeschen", {"id": record_id})
        if status == 200:
            log["deleted"].append(record_id)
            del log["created"][record_id]
        else:
            log["unknown_ids"].append(record_id)
    elif step % 3 == 1 and mine:
        record_id = mine[-1]
        album = f"Fassung {step}"
        status, _ = post("/api/platten/speichern", {"id": record_id, "album": album})
        if status == 200:
            log["created"][record_id] = album
        else:
            log["unknown_ids"].append(record_id)
    else:
        album = f"Neu {step}"
        status, data = post("/api/platten/speichern",
                            {"id": "", "kuenstler": f"Last-Schreiber {number}", "album": album, "notizen": f"load-{number}"})
        if status == 200:
            record_id = json.loads(data)["id"]
            log["created"][record_id] = album
            mine.append(record_id)
        else:
            log["unknown_creates"] += 1
json.dump(log, open(out, "w"))
PY

until_time="$(python3 -c "import time; print(time.time() + 2 * $seconds_each + 2)")"
writer_pids=()
for n in $(seq 1 "$writers"); do
  python3 "$work/writer.py" "$port" "$n" "$until_time" "$work/writer-$n.json" &
  writer_pids+=($!)
done

run_wrk() {  # address
  wrk -t "$wrk_threads" -c "$connections" -d "${seconds_each}s" --timeout 60s --latency "$base$1" >"$work/wrk-${1//\//_}.txt" 2>&1 || true
}
# The heartbeat first: connections wrk leaves behind at the end of a run still wait in the listen
# queue and are served one by one, so a list run would hold up whatever follows it.
run_wrk /api/lebt
run_wrk /api/platten
for writer in "${writer_pids[@]}"; do wait "$writer"; done

peak_kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

python3 - "$work" "$db" "$count" "$writers" "$reference_seconds" "$list_bytes" "$peak_kb" <<'PY'
import glob, json, os, re, sqlite3, sys
work, db, count, writers, reference, list_bytes, peak_kb = sys.argv[1:]
count, writers, reference, list_bytes, peak_kb = int(count), int(writers), float(reference), int(list_bytes), int(peak_kb)

def wrk_figures(name):
    text = open(os.path.join(work, name)).read()
    rps = re.search(r"Requests/sec:\s+([\d.]+)", text)
    units = {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}
    pct = {}
    for p, value, unit in re.findall(r"^\s+(50|75|90|99)%\s+([\d.]+)(us|ms|s|m)\s*$", text, re.M):
        pct[p] = float(value) * units[unit]
    errors = re.search(r"Socket errors: (.*)", text)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    return (float(rps.group(1)) if rps else 0.0), pct, (errors.group(1) if errors else "none"), (int(non2xx.group(1)) if non2xx else 0)

ok = True
conn = sqlite3.connect(db)
rows = {str(r[0]): (r[1], r[2], r[3]) for r in conn.execute("SELECT id, kuenstler, album, notizen FROM platten")}
expected, deleted, unknown_ids, unknown_creates, write_requests, latencies = {}, set(), set(), 0, 0, []
for n in range(1, writers + 1):
    log = json.load(open(os.path.join(work, f"writer-{n}.json")))
    expected.update(log["created"])
    deleted.update(log["deleted"])
    unknown_ids.update(log["unknown_ids"])
    unknown_creates += log["unknown_creates"]
    write_requests += log["requests"]
    latencies += log["latencies"]
problems = []
original = [i for i, r in rows.items() if not r[2].startswith("load-")]
if len(original) != count:
    problems.append(f"{len(original)} generated records instead of {count}")
written = {i: r for i, r in rows.items() if r[2].startswith("load-")}
for record_id, album in expected.items():
    if record_id not in written and record_id not in unknown_ids:
        problems.append(f"acknowledged record {record_id} is missing")
    elif written[record_id][1] != album and record_id not in unknown_ids:
        problems.append(f"record {record_id} holds {written[record_id][1]!r}, acknowledged {album!r}")
for record_id in deleted:
    if record_id in written and record_id not in expected and record_id not in unknown_ids:
        problems.append(f"deleted record {record_id} is still there")
extra = [i for i in written if i not in expected and i not in unknown_ids]
if len(extra) > unknown_creates:
    problems.append(f"{len(extra)} records nobody acknowledged (only {unknown_creates} creates went unanswered)")
if len(set(rows)) != len(rows):
    problems.append("duplicate ids")

print(f"load: {count} records, list reply {list_bytes / 1e6:.1f} MB, reference: sqlite3 -json dump {reference * 1000:.0f} ms")
for name, label in (("wrk-_api_lebt.txt", "GET /api/lebt   "), ("wrk-_api_platten.txt", "GET /api/platten")):
    rps, pct, errors, non2xx = wrk_figures(name)
    line = "  ".join(f"p{p} {pct[p] * 1000:.0f} ms" for p in ("50", "90", "99") if p in pct)
    ratio = f" = {pct['50'] / reference:.1f} x dump" if "50" in pct and "platten" in name else ""
    print(f"{label}: {rps:9.1f} req/s  {line}{ratio}  (socket errors: {errors}; non-2xx: {non2xx})")
    if rps == 0:
        print(open(os.path.join(work, name)).read())
latencies.sort()
median = f"median {latencies[len(latencies) // 2] * 1000:.0f} ms" if latencies else "no write answered"
print(f"writes: {write_requests} requests by {writers} writers, {len(expected)} records kept, {len(deleted)} deleted, "
      f"{unknown_creates + len(unknown_ids)} unanswered; {median}")
print(f"peak memory (VmHWM): {peak_kb / 1024:.0f} MB = {peak_kb * 1024 / max(list_bytes, 1):.1f} x the list reply")
if problems:
    print("database check FAILED:")
    for p in problems[:20]:
        print("  " + p)
    sys.exit(1)
print("database check: the file holds exactly what the acknowledged writes imply")
PY
