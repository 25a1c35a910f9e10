#!/usr/bin/env bash
# Runs the store and HTTP benchmarks on a generated collection and prints a short report;
# every figure stands next to a reference measured in the same run, so only ratios compare.
#
# How to run (from any folder):
#   bench/run-store-bench.sh                     Release build into build-bench/, then both benches
#   bench/run-store-bench.sh --no-build          use the programs already in the build folder
#   BUILD_DIR=/tmp/b bench/run-store-bench.sh    build (or look) somewhere else
#   COUNT=10000 SEED=2 bench/run-store-bench.sh  another collection (default 50000 records, seed 1)
# Needs cmake, g++, python3, node 18 or later and the sqlite3 shell (apt-get install sqlite3);
# the concurrent readers of list_bench.mjs need wrk (apt-get install wrk) and are skipped without it.
# Takes about a minute on two cores; the temporary files are removed at the end.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
count="${COUNT:-50000}"
seed="${SEED:-1}"
build=1
for argument in "$@"; do
  case "$argument" in
    --no-build) build=0 ;;
    *) echo "unknown argument: $argument" >&2; exit 2 ;;
  esac
done

for tool in python3 node sqlite3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/korvanta-bench-data-XXXXXX")"
trap 'rm -rf "$work"' EXIT

quiet() {
  "$@" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
}
if [ "$build" = 1 ]; then
  quiet cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
  quiet cmake --build "$build_dir" -j2 --target korvanta
  # The store bench exists only once the top-level CMakeLists.txt includes the bench folder.
  if [ -d "$build_dir/bench" ]; then
    quiet cmake --build "$build_dir" -j2 --target store_bench
  fi
fi

database="$work/collection.db"
python3 "$repo/scripts/make-collection.py" --count "$count" --seed "$seed" --out "$database" 2>/dev/null

echo "== Korvanta store benchmark: $count records (seed $seed), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "-- in process (reference: plain prepared statements on raw sqlite3)"
if [ -x "$build_dir/bench/store_bench" ]; then
  "$build_dir/bench/store_bench" "$database"
else
  echo "store_bench not built: add 'add_subdirectory(bench)' to the top-level CMakeLists.txt"
fi
echo "-- through HTTP (reference: sqlite3 -json dump of the same file, process start included)"
KORVANTA_BIN="$build_dir/korvanta" node "$repo/bench/http_bench.mjs" "$database"
echo "-- the list's way to the page (references: sqlite3 -json dump, the list's size, memory copying)"
KORVANTA_BIN="$build_dir/korvanta" node "$repo/bench/list_bench.mjs" "$database"
