#!/usr/bin/env bash
# Configures and builds into build/: everything (the program, its unit tests and benchmarks),
# or with --program only the program itself.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build
if [ "${1:-}" = "--program" ]; then
  cmake --build build -j "$(nproc)" --target korvanta
else
  cmake --build build -j "$(nproc)"
fi
