#!/usr/bin/env python3
"""Backup and restore through the running program against plain references, in one run.

  backup   POST /api/backup                      vs  sqlite3 <db> ".backup <file>"
  restore  POST /api/backup/wiederherstellen     vs  cp <backup> <db> + POST /api/neu-laden

Usage: backup_bench.py --bin build/korvanta --db collection.db [--rounds 5]
Run it inside a private network namespace (tools such as `unshare -n`), since the program
binds 127.0.0.1:8777 or the next free port. Prints medians and ratios; nothing is asserted.
"""
import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def request(port, method, target, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
    connection.request(method, target, body=body, headers=headers)
    reply = connection.getresponse()
    text = reply.read().decode("utf-8")
    connection.close()
    return reply.status, text


def start_program(binary, folder):
    program = os.path.join(folder, "korvanta")
    shutil.copy(binary, program)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_RUNTIME_DIR"] = folder
    env["XDG_CONFIG_HOME"] = folder
    child = subprocess.Popen([program], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(folder, "Data", "korvanta.port")
    for _ in range(600):
        try:
            port = int(open(port_file).read())
            request(port, "GET", "/api/lebt")
            return child, port
        except (OSError, ValueError):
            time.sleep(0.05)
    child.kill()
    raise SystemExit("the program did not start")


def timed(work):
    began = time.perf_counter()
    work()
    return time.perf_counter() - began


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--db", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="korvanta-backup-bench-")
    try:
        os.makedirs(os.path.join(folder, "Data"))
        database = os.path.join(folder, "Data", "korvanta.db")
        shutil.copy(args.db, database)
        with open(os.path.join(folder, "Data", "korvanta.ini"), "w") as ini:
            ini.write("backup_beim_start = 0\r\nbackups_behalten = 0\r\n")
        child, port = start_program(os.path.abspath(args.bin), folder)
        try:
            records = json.loads(request(port, "GET", "/api/status")[1])["anzahl"]
            backups = os.path.join(folder, "Backups")
            ours_backup, ref_backup, ours_restore, ref_restore = [], [], [], []
            first = None
            for round_number in range(args.rounds):
                def make():
                    nonlocal first
                    status, text = request(port, "POST", "/api/backup", "anlass=bench")
                    assert status == 200, text
                    first = first or json.loads(text)["datei"]
                ours_backup.append(timed(make))
                reference = os.path.join(folder, f"reference-{round_number}.db")
                ref_backup.append(timed(lambda: subprocess.run(["sqlite3", database, f".backup '{reference}'"], check=True)))
                os.unlink(reference)

            for _ in range(args.rounds):
                def restore():
                    status, text = request(port, "POST", "/api/backup/wiederherstellen", "datei=" + first)
                    assert status == 200, text
                ours_restore.append(timed(restore))

                def copy_and_reload():
                    subprocess.run(["cp", os.path.join(backups, first), database], check=True)
                    status, text = request(port, "POST", "/api/neu-laden", "x=1")
                    assert status == 200 and json.loads(text)["anzahl"] == records, text
                ref_restore.append(timed(copy_and_reload))
        finally:
            child.kill()
            child.wait()

        size_mb = os.path.getsize(database) / 1e6
        print(f"== backup and restore: {records} records, database {size_mb:.1f} MB, median of {args.rounds} rounds")
        for label, ours, reference, ref_label in (
                ("backup ", ours_backup, ref_backup, "sqlite3 .backup"),
                ("restore", ours_restore, ref_restore, "cp + /api/neu-laden")):
            a, b = statistics.median(ours), statistics.median(reference)
            print(f"{label}  {a * 1000:8.1f} ms   {ref_label:22s} {b * 1000:8.1f} ms   ratio {a / b:5.2f}")
        print("(the restore includes the backup it makes first and the check of the chosen file)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
