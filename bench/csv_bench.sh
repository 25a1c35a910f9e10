#!/usr/bin/env bash
# CSV export and import of a generated collection against the sqlite3 shell, ratios in one run.
#
#   bench/csv_bench.sh                     Release build into build-bench/, then the bench
#   bench/csv_bench.sh --no-build          use the programs already in the build folder
#   BUILD_DIR=/tmp/b COUNT=10000 SEED=2 bench/csv_bench.sh
# Needs cmake, g++, python3 and the sqlite3 shell. Not part of CI: timings vary with the machine.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
count="${COUNT:-50000}"
seed="${SEED:-1}"
build=1
[ "${1:-}" = "--no-build" ] && build=0

command -v sqlite3 >/dev/null || { echo "missing: sqlite3" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/korvanta-csv-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [ "$build" = 1 ]; then
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 &&
    cmake --build "$build_dir" -j2 --target csv_bench >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
fi

python3 "$repo/scripts/make-collection.py" --count "$count" --seed "$seed" --out "$work/collection.db" 2>/dev/null
echo "== Korvanta CSV benchmark: $count records (seed $seed), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build_dir/bench/csv_bench" "$work/collection.db" "$work"
