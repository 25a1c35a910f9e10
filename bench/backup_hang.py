#!/usr/bin/python3
"""A second backup place on a share that hangs: what a backup, the start, the target check and a
one-off backup cost, and whether the rest of the API answers meanwhile. Run by
backup_reliability.sh inside a private mount and network namespace with the hanging FUSE file
system (backup_hang_fs.py) mounted at MOUNTPOINT.

Usage: backup_hang.py --bin build/korvanta --db collection.db --mount MOUNTPOINT [--rounds 5]"""
import argparse
import json
import os
import shutil
import tempfile
import threading
import time

from backup_common import prepare_folder, request, start_program, timed_request


def watch_api(port, stop, samples):
    """Asks /api/lebt, /api/platten and /api/status every 100 ms until stop is set."""
    while not stop.is_set():
        for target in ("/api/lebt", "/api/platten", "/api/status"):
            seconds, status, _ = timed_request(port, "GET", target, timeout=30)
            samples.setdefault(target, []).append(seconds if status == 200 else float("inf"))
        time.sleep(0.1)


def while_watching(port, work):
    stop = threading.Event()
    samples = {}
    watcher = threading.Thread(target=watch_api, args=(port, stop, samples))
    watcher.start()
    began = time.perf_counter()
    result = work()
    seconds = time.perf_counter() - began
    stop.set()
    watcher.join()
    worst = {target: max(values) for target, values in samples.items()}
    return seconds, result, worst


def threads_of(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--db", required=True)
    parser.add_argument("--mount", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    target = os.path.join(args.mount, "Backups")

    folder = tempfile.mkdtemp(prefix="korvanta-hang-")
    try:
        prepare_folder(folder, os.path.abspath(args.bin), args.db,
                       f"zweitsicherung = {target}\r\nbackup_beim_start = 1\r\n")
        began = time.perf_counter()
        child, port = start_program(folder)
        start_seconds = time.perf_counter() - began
        status = json.loads(request(port, "GET", "/api/status")[1])
        print(f"== second backup place on a hanging share ({target}), {status['anzahl']} records")
        print(f"start with start backup: {start_seconds:5.2f} s until the port answers;"
              f" status {status['zweitsicherung_ok']} '{status['zweitsicherung_stand']}'")

        worst_all = {}
        for round_number in range(1, args.rounds + 1):
            seconds, (code, text), worst = while_watching(
                port, lambda: request(port, "POST", "/api/backup", "anlass=", timeout=60))
            status = json.loads(request(port, "GET", "/api/status")[1])
            for key, value in worst.items():
                worst_all[key] = max(worst_all.get(key, 0), value)
            print(f"backup {round_number}: {code} in {seconds:5.2f} s, status '{status['zweitsicherung_stand']}',"
                  f" slowest answer meanwhile {max(worst.values()) * 1000:6.1f} ms, threads {threads_of(child.pid)}")

        seconds, (code, text), worst = while_watching(
            port, lambda: request(port, "GET", "/api/laufwerke", timeout=60))
        drive = [d for d in json.loads(text)["laufwerke"] if d["laufwerk"] == args.mount]
        print(f"drive list: {code} in {seconds:5.2f} s, the share listed as {drive},"
              f" slowest other answer {max(worst.values()) * 1000:6.1f} ms")

        for endpoint in ("/api/backup/zielpruefen", "/api/backup/extern"):
            seconds, (code, text), worst = while_watching(
                port, lambda: request(port, "POST", endpoint, "ordner=" + target, timeout=60))
            print(f"{endpoint}: {code} {text} in {seconds:5.2f} s,"
                  f" slowest other answer {max(worst.values()) * 1000:6.1f} ms, threads {threads_of(child.pid)}")
        print("slowest answers of /api/lebt, /api/platten, /api/status during all backups: "
              + ", ".join(f"{k} {v * 1000:.1f} ms" for k, v in worst_all.items()))
        # Not waited for: its probe threads stay in the hanging share's calls until the share
        # itself goes away, which the calling script sees to.
        child.kill()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
