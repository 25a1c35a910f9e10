#!/usr/bin/env bash
# Kills a CSV import with SIGKILL at random moments and checks after each round that the
# database is intact and holds exactly the old or exactly the new collection, never a mix.
#
#   bench/csv_kill.sh                      100 rounds, 20000 records, Release build into build-bench/
#   ROUNDS=300 COUNT=50000 bench/csv_kill.sh --no-build
# Needs cmake, g++, python3 and the sqlite3 shell. Not part of CI.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
count="${COUNT:-20000}"
rounds="${ROUNDS:-100}"
build=1
[ "${1:-}" = "--no-build" ] && build=0

command -v sqlite3 >/dev/null || { echo "missing: sqlite3" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/korvanta-csv-kill-XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [ "$build" = 1 ]; then
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 &&
    cmake --build "$build_dir" -j2 --target csv_kill_driver >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
fi
driver="$build_dir/bench/csv_kill_driver"

# The old collection in the database, the new one (another seed, with an extra column) as CSV.
mkdir -p "$work/root/Data" "$work/new/Data"
python3 "$repo/scripts/make-collection.py" --count "$count" --seed 1 --out "$work/old.db" 2>/dev/null
python3 "$repo/scripts/make-collection.py" --count "$count" --seed 2 --out "$work/new/Data/korvanta.db" 2>/dev/null
sqlite3 "$work/new/Data/korvanta.db" "INSERT INTO zusatzspalten VALUES (0, 'Lieblingsplatte');
  INSERT INTO zusatzwerte SELECT id, 0, 'ja' FROM platten WHERE id % 3 = 0;"
"$driver" export "$work/new" "$work/new.csv"

db="$work/root/Data/korvanta.db"
fingerprint() {
  sqlite3 "$db" "SELECT * FROM platten ORDER BY id; SELECT * FROM zusatzspalten ORDER BY nr;
    SELECT * FROM zusatzwerte ORDER BY platte, spalte;" | md5sum | cut -d' ' -f1
}
put_old_back() {
  rm -f "$db" "$db-journal"
  cp "$work/old.db" "$db"
}

put_old_back
old_print="$(fingerprint)"
started=$(date +%s%N)
"$driver" import "$work/root" "$work/new.csv" >/dev/null
full_ms=$(( ($(date +%s%N) - started) / 1000000 ))
new_print="$(fingerprint)"
[ "$old_print" != "$new_print" ] || { echo "old and new collection look alike" >&2; exit 1; }

echo "== CSV import killed at random moments: $rounds rounds, $count records, full import ${full_ms} ms"
old=0; new=0; bad=0
window=$(( full_ms * 12 / 10 + 1 ))
for round in $(seq 1 "$rounds"); do
  put_old_back
  "$driver" import "$work/root" "$work/new.csv" >/dev/null 2>&1 &
  pid=$!
  delay=$(( RANDOM * 32768 + RANDOM ))
  delay=$(( delay % window ))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  integrity="$(sqlite3 "$db" 'PRAGMA integrity_check;' 2>&1)"
  print="$(fingerprint)"
  if [ "$integrity" != "ok" ]; then
    bad=$((bad + 1)); echo "round $round: integrity: $integrity"
  elif [ "$print" = "$old_print" ]; then
    old=$((old + 1))
  elif [ "$print" = "$new_print" ]; then
    new=$((new + 1))
  else
    bad=$((bad + 1)); echo "round $round: neither the old nor the new collection (killed after ${delay} ms)"
  fi
done
echo "old collection: $old   new collection: $new   damaged or mixed: $bad"
[ "$bad" = 0 ]
