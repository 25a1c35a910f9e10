#!/usr/bin/env bash
# Runs the reports benchmarks on a generated collection: the statistics against the collection
# list reply of the same records, and the inventory PDF against ReportLab drawing the same rows.
#
# How to run (from any folder):
#   bench/run-reports-bench.sh                    Release build into build-bench/, then the benches
#   bench/run-reports-bench.sh --no-build         use the programs already in the build folder
#   COUNT=50000 INVENTORY=10000 bench/run-reports-bench.sh
# Needs cmake, g++, python3 and ReportLab (apt-get install python3-reportlab; not needed by CI).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
count="${COUNT:-50000}"
inventory="${INVENTORY:-10000}"
build=1
for argument in "$@"; do
  case "$argument" in
    --no-build) build=0 ;;
    *) echo "unknown argument: $argument" >&2; exit 2 ;;
  esac
done
# Debian's ReportLab lives with Debian's Python, which another python3 on PATH may hide.
reportlab_python=""
for candidate in "${PYTHON:-python3}" /usr/bin/python3; do
  if "$candidate" -c "import reportlab" 2>/dev/null; then reportlab_python="$candidate"; break; fi
done
[ -n "$reportlab_python" ] || { echo "missing: python3-reportlab" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/korvanta-reports-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [ "$build" = 1 ]; then
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
  cmake --build "$build_dir" -j2 --target reports_bench >>"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
fi

python3 "$repo/scripts/make-collection.py" --count "$count" --seed 1 --out "$work/collection.db" >/dev/null 2>&1
echo "== Korvanta reports benchmark: $count records, inventory of $inventory, $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')"
ours="$("$build_dir/bench/reports_bench" "$work/collection.db" "$work/rows.tsv" "$inventory")"
echo "$ours" | grep -v '^inventory_ms'
reference="$("$reportlab_python" "$repo/bench/reportlab_table.py" "$work/rows.tsv" "$work/reportlab.pdf" 5)"
ours_ms="$(echo "$ours" | awk '/^inventory_ms/ {print $2}')"
reference_ms="$(echo "$reference" | awk '/^reportlab_ms/ {print $2}')"
awk -v o="$ours_ms" -v r="$reference_ms" 'BEGIN {
  printf "  inventory PDF (ours)                   %9.1f ms\n", o
  printf "  ReportLab, same rows as a table        %9.1f ms\n", r
  printf "  ratio %.3f (goal <= 0.1)\n", o / r }'
