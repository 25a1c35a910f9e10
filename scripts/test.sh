#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to every test passed: units, black-box API
# tests against the real program, and page tests in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)"
bash ../scripts/test-hardened.sh
bash ../scripts/test-package.sh
bash ../scripts/test-windows.sh
