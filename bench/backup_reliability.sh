#!/usr/bin/env bash
# Reliability of backups, restores and the second backup place, against the real program:
#   1. a second place on a share that hangs (a FUSE file system whose calls block): what a backup,
#      the start, the drive list, the target check and a one-off backup cost, and the rest of the
#      API answering meanwhile;
#   2. SIGKILL during backups and restores at random moments (ROUNDS, default 120).
#
#   bench/backup_reliability.sh                 uses build/korvanta
#   BIN=/tmp/b/korvanta ROUNDS=200 bench/backup_reliability.sh
# Needs root (private mount and network namespaces), /dev/fuse, Debian's python3-fuse and fuse3,
# and python3 with sqlite3. The FUSE mount lives only in the private mount namespace, so no other
# process of the machine ever sees the hanging share.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(realpath "${BIN:-$repo/build/korvanta}")"
rounds="${ROUNDS:-120}"
python=/usr/bin/python3  # Debian's, which has the fuse module
export PYTHONUNBUFFERED=1
work="$(mktemp -d "${TMPDIR:-/tmp}/korvanta-reliability-XXXXXX")"
trap 'rm -rf "$work"' EXIT

"$python" "$repo/scripts/make-collection.py" --count 3000 --seed 1 --out "$work/a.db" >/dev/null 2>&1
"$python" "$repo/scripts/make-collection.py" --count 2000 --seed 2 --out "$work/b.db" >/dev/null 2>&1
mkdir "$work/share"

echo "-- 1. hanging second backup place"
unshare -m -n --propagation private bash -c '
  set -e
  ip link set lo up
  "$0" "$1/bench/backup_hang_fs.py" "$2/share" -f -o fsname=nas:/backups,subtype=sshfs &
  fs=$!
  trap "kill -9 $fs 2>/dev/null" EXIT
  for _ in $(seq 50); do grep -q " $2/share " /proc/self/mountinfo && break; sleep 0.1; done
  cd "$1/bench" && "$0" backup_hang.py --bin "$3" --db "$2/a.db" --mount "$2/share" || status=$?
  exit ${status:-0}' "$python" "$repo" "$work" "$bin"

echo "-- 2. SIGKILL during backup and restore"
unshare -n bash -c 'ip link set lo up && cd "$1/bench" && "$0" backup_kill.py --bin "$2" --a "$3/a.db" --b "$3/b.db" --rounds "$4"' \
  "$python" "$repo" "$bin" "$work" "$rounds"
