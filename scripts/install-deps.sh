#!/usr/bin/env bash
# Installs what building and testing need and is still missing: Debian packages with apt-get,
# the test tools from npm as the committed lock file pins them. Safe to run again and again.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(cmake g++ make pkg-config libsqlite3-dev libcurl4-openssl-dev libssl-dev libgtest-dev)
if [ "${1:-}" = "--tests" ]; then
  debian_packages+=(chromium sqlite3 python3)
fi
# clang and its sanitizer and libFuzzer runtimes for scripts/test-hardened.sh
if [ "${1:-}" = "--tests" ]; then
  debian_packages+=(clang libclang-rt-14-dev)
fi

missing=()
for package in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--tests" ]; then
  # npm ci only when the installed tree does not match the lock file.
  if ! cmp -s package-lock.json node_modules/.package-lock.json.source 2>/dev/null; then
    npm ci --no-audit --no-fund
    cp package-lock.json node_modules/.package-lock.json.source
  fi
fi
