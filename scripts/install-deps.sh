#!/usr/bin/env bash
# Installs what is still missing, with apt-get (as root, or through sudo): without an argument
# what building and running the program needs; with --tests also what the tests need, and the
# test tools from npm as the committed lock file pins them. Safe to run again and again.
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=false
if [ "${1:-}" = "--tests" ]; then
  with_tests=true
fi

# Building and running the program.
run_packages=(cmake g++ make pkg-config libsqlite3-dev libcurl4-openssl-dev libssl-dev ca-certificates)

# The tests, on top of those (units, API and page tests). Add test-only packages here.
test_packages=(
  libgtest-dev
  nodejs
  npm
  chromium
  sqlite3
  python3
  # The inventory list's PDF checks: qpdf --check, pdfinfo, pdftotext.
  qpdf
  poppler-utils
  # clang and its sanitizer and libFuzzer runtimes for scripts/test-hardened.sh
  clang
  libclang-rt-14-dev
  # the German locale under which the number tests check that printf's locale never leaks in
  locales
  # scripts/test-package.sh: the package's library dependencies (dpkg-shlibdeps), its clean
  # root for the install test, and the package checks
  dpkg-dev
  mmdebstrap
  gpg
  lintian
  # The Windows build and its tests under Wine (scripts/test-windows.sh); iproute2 gives each
  # API test file its own loopback there.
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  iproute2
  # the order of syncs and renames when the settings file and the CSV export are written
  strace
  # an X server of their own for the cases where Wine must really show a window (a message box)
  xvfb
)

debian_packages=("${run_packages[@]}")
if $with_tests; then
  debian_packages+=("${test_packages[@]}")
fi

# A Node installed outside Debian's packages (nvm, NodeSource) serves as well.
package_present() {
  case "$1" in
    nodejs) command -v node >/dev/null 2>&1 && return 0 ;;
    npm) command -v npm >/dev/null 2>&1 && return 0 ;;
  esac
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

missing=()
for package in "${debian_packages[@]}"; do
  package_present "$package" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg >/dev/null 2>&1; then
    echo "apt-get is not available on this system. Install these packages (or your system's" >&2
    echo "equivalents) with its package manager, then run this command again:" >&2
    echo "  ${missing[*]}" >&2
    exit 1
  fi
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "Installing packages needs root rights, and this user is not root and has no sudo." >&2
    echo "Ask an administrator to run, or run as root yourself (su -), this command:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    echo "then run this command again as this user." >&2
    exit 1
  fi
  # An install that was interrupted earlier leaves dpkg half-configured, and apt-get refuses to
  # work until that is finished.
  if [ -n "$(dpkg --audit 2>/dev/null)" ]; then
    echo "Finishing an earlier, interrupted package installation first (dpkg --configure -a)."
    as_root env DEBIAN_FRONTEND=noninteractive dpkg --configure -a ||
      as_root env DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq
  fi
  # Waits for a package run already in progress (unattended upgrades after a fresh start).
  apt_options=(-o DPkg::Lock::Timeout=300 -qq)
  as_root apt-get "${apt_options[@]}" update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}"
fi

if $with_tests && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Compiling the German locale de_DE.UTF-8 for the number tests."
  as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

if $with_tests; then
  # npm ci only when the installed tree does not match the lock file.
  if ! cmp -s package-lock.json node_modules/.package-lock.json.source 2>/dev/null; then
    npm ci --no-audit --no-fund
    cp package-lock.json node_modules/.package-lock.json.source
  fi
fi
