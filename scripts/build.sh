#!/usr/bin/env bash
# Configures and builds the program and its unit tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build
cmake --build build -j "$(nproc)"
