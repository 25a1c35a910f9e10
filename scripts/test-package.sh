#!/usr/bin/env bash
# Builds the Debian package and tries it the way a user gets it: installed with apt-get into a
# clean Debian root made here from the machine's own mirror, started without a display as an
# ordinary user and as root, asked for its status, stopped with SIGTERM, and purged again.
# Needs root for the clean root (runs that half through sudo otherwise) and the network.
set -euo pipefail
# Its own path made absolute first: it runs itself again inside the clean root, and CI calls it
# by a path relative to build/.
self="$(realpath "$0")"
cd "$(dirname "$self")/.."

build="${BUILD_DIR:-build}"

fail() {
  echo "test-package: $*" >&2
  exit 1
}

# ---------------------------------------------------------------------------------------------
# The package itself: name, fields, contents.

build_package() {
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target korvanta
  rm -rf "$build/package"
  (cd "$build" && cpack -G DEB >/dev/null)
}

# The sizes of the images in an ICO file, from its directory (a width byte of 0 means 256).
ico_sizes() {
  local count
  count=$(od -An -tu2 -j4 -N2 "$1" | tr -d ' ')
  for ((i = 0; i < count; i++)); do
    local width
    width=$(od -An -tu1 -j$((6 + 16 * i)) -N1 "$1" | tr -d ' ')
    echo $((width == 0 ? 256 : width))
  done
}

check_package() {
  local deb="$1" version="$2"
  [ "$(basename "$deb")" = "korvanta_${version}_amd64.deb" ] || fail "unexpected file name $(basename "$deb")"
  dpkg-deb -I "$deb"
  local field
  for field in Maintainer Section Priority Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  local depends
  depends="$(dpkg-deb -f "$deb" Depends)"
  for library in libsqlite3-0 libcurl4 libssl3; do
    [[ ", $depends," =~ ,\ $library[\ ,] ]] || fail "Depends lacks $library: $depends"
  done
  [[ "$(dpkg-deb -f "$deb" Recommends)" == *chromium* ]] || fail "chromium is not recommended"
  [[ "$(dpkg-deb -f "$deb" Suggests)" == *zenity* ]] || fail "zenity is not suggested"

  local contents
  contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
  printf '%s\n' "$contents"
  local expected=(./usr/bin/korvanta ./usr/share/applications/korvanta.desktop ./usr/share/man/man1/korvanta.1.gz
    ./usr/share/doc/korvanta/copyright)
  local size
  for size in $(ico_sizes ui/favicon.ico); do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/korvanta.png")
  done
  local path
  for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
  done
  [ "$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/korvanta.desktop |
    grep -c '^Categories=AudioVideo;Database;$')" = 1 ] || fail "the desktop entry's categories are wrong"

  if command -v lintian >/dev/null 2>&1; then
    # Errors fail the test; warnings and notes are shown only.
    local report
    report="$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || true)"
    [ -z "$report" ] || printf 'lintian:\n%s\n' "$report"
    ! grep -q '^E: ' <<<"$report" || fail "lintian reports errors"
  fi
}

# ---------------------------------------------------------------------------------------------
# The clean root (runs as root).

# The machine's own Debian sources for its release (and its -updates and -security suites),
# as "deb URI SUITE COMPONENT" lines.
host_sources() {
  local codename="$1"
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    awk -v c="$codename" '$2 == c || index($2, c "-") == 1 { print "deb " $1 " " $2 " " $3 }' | sort -u
}

cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then kill -KILL "$program_pid" || true; fi
  if [ -n "$root" ] && mountpoint -q "$root/proc"; then umount "$root/proc" || umount -l "$root/proc" || true; fi
  # --one-file-system: should an unmount have failed, the host's files stay untouched.
  rm -rf --one-file-system "$work"
}

# Runs a command with its output in a log file of the work folder, shown only when it fails.
quietly() {
  local log="$work/$1.log"
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

# Globals, since the clean-up runs at exit: the root, and the program while it runs.
root=""
program_pid=""

try_in_clean_root() {
  local deb="$1"
  root="$work/root"
  cleanup
  mkdir -p "$work"
  trap cleanup EXIT

  . /etc/os-release
  local codename="${VERSION_CODENAME:-bookworm}"
  mapfile -t sources < <(host_sources "$codename")
  [ ${#sources[@]} -gt 0 ] || fail "no Debian sources for $codename are configured on this machine"

  local started=$SECONDS
  # Only Essential packages and apt: the package must bring every library it needs itself.
  # The usrmerge package and dpkg's syncing only cost time in a root that is thrown away; the
  # package lists stay, so apt-get install needs no second update.
  quietly mmdebstrap mmdebstrap --variant=apt --dpkgopt=force-unsafe-io --skip=cleanup/apt/lists \
    --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
    "$codename" "$root" "${sources[@]}"
  echo "clean root made in $((SECONDS - started)) s"

  mount -t proc proc "$root/proc"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cp "$deb" "$root/tmp/"
  quietly apt-install chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "/tmp/$(basename "$deb")"
  [ -x "$root/usr/bin/korvanta" ] || fail "apt-get did not install /usr/bin/korvanta"
  echo "installed with its dependencies after $((SECONDS - started)) s"

  # An ordinary user, as on a desktop; its home has no Documents folder yet.
  echo "ines:x:1000:1000:Ines:/home/ines:/bin/sh" >>"$root/etc/passwd"
  echo "ines:x:1000:" >>"$root/etc/group"
  mkdir -p "$root/home/ines"
  chown 1000:1000 "$root/home/ines"

  run_headless "$root" 1000:1000 /home/ines
  # Root can write /usr/bin, and still the data must go to its Documents folder.
  run_headless "$root" 0:0 /root

  for leftover in /usr/bin/Data /usr/bin/schreibprobe.tmp; do
    [ ! -e "$root$leftover" ] || fail "the program left $leftover beside itself"
  done

  quietly apt-purge chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get purge -y korvanta
  [ ! -e "$root/usr/bin/korvanta" ] || fail "/usr/bin/korvanta is still there after the purge"
  [ ! -e "$root/usr/share/applications/korvanta.desktop" ] || fail "the desktop entry outlived the purge"
  [ -f "$root/home/ines/Documents/Korvanta/Data/korvanta.db" ] || fail "the purge took the user's collection"
  echo "package test passed in $((SECONDS - started)) s"
}

# Starts the installed program as user:group with that home and no display, asks it for its
# status, and stops it with SIGTERM.
run_headless() {
  local root="$1" user="$2" home="$3"
  local data="$home/Documents/Korvanta" log="$work/korvanta-$user.log"
  chroot --userspec="$user" "$root" env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    /usr/bin/korvanta 2>"$log" &
  program_pid=$!

  local port_file="$root$data/Data/korvanta.port" port=""
  for ((i = 0; i < 300; i++)); do
    if [ -s "$port_file" ] && grep -q 'http://127.0.0.1:' "$log"; then
      port="$(cat "$port_file")"
      break
    fi
    kill -0 "$program_pid" 2>/dev/null || { cat "$log" >&2; fail "the program ($user) ended by itself"; }
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$log" >&2; fail "no port file in $data after 30 s ($user)"; }
  grep -q "http://127.0.0.1:$port/" "$log" || fail "the program did not print its address"

  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3
  reply="$(timeout 10 cat <&3)"
  exec 3<&-
  [[ "$reply" == "HTTP/1.1 200"* ]] || fail "/api/status did not answer 200 ($user): ${reply:0:200}"
  [[ "$reply" == *"\"datenordner\":\"$data\""* ]] || fail "the data folder is not $data ($user): ${reply:0:400}"
  [ -f "$root$data/Data/korvanta.db" ] || fail "no collection in $data ($user)"
  [ "$(stat -c %u "$root$data/Data/korvanta.db")" = "${user%%:*}" ] || fail "the collection is not owned by $user"

  kill -TERM "$program_pid"
  local status=0
  timeout 10 tail --pid="$program_pid" -f /dev/null || fail "the program ($user) did not end on SIGTERM"
  wait "$program_pid" || status=$?
  program_pid=""
  [ "$status" = 0 ] || fail "the program ($user) ended with status $status on SIGTERM"
  echo "served /api/status as $user with its data in $data, ended on SIGTERM"
}

# ---------------------------------------------------------------------------------------------

if [ "${1:-}" = "--in-root" ]; then
  work="$3"
  try_in_clean_root "$2"
  exit 0
fi

started=$SECONDS
build_package
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$(ls "$build"/package/korvanta_*_amd64.deb)"
check_package "$deb" "$version"
echo "package built and checked in $((SECONDS - started)) s"

work="$(cd "$build" && pwd -P)/package-test"
if [ "$(id -u)" -eq 0 ]; then
  bash "$self" --in-root "$(realpath "$deb")" "$work"
elif command -v sudo >/dev/null 2>&1; then
  sudo bash "$self" --in-root "$(realpath "$deb")" "$work"
else
  fail "making the clean root needs root rights, and this user has no sudo"
fi
