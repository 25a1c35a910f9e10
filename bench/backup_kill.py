#!/usr/bin/python3
"""SIGKILL during backups and restores at random moments. Every round starts the real program on
collection A with a backup of collection B in its backup folder, asks for a backup or a restore of
B, kills the program after a random delay, and then checks: the database is intact and holds A
or B as a whole; every .db file the backup list would show is intact and holds A or B; after a
new start the program shows what the database holds. Run inside a private network namespace.

Usage: backup_kill.py --bin build/korvanta --a a.db --b b.db [--rounds 120] [--seed 1]"""
import argparse
import http.client
import json
import os
import random
import shutil
import signal
import tempfile
import threading
import time

from backup_common import fingerprint, prepare_folder, request, start_program

B_NAME = "korvanta_2020-01-01_0000.db"


def listed_databases(backups):
    if not os.path.isdir(backups):
        return []
    return [n for n in os.listdir(backups) if len(n) > 3 and n.lower().endswith(".db")]


def send_and_forget(port, target, body):
    def run():
        try:
            request(port, "POST", target, body, timeout=30)
        except (OSError, http.client.HTTPException):
            pass  # the program was killed under the request
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--a", required=True)
    parser.add_argument("--b", required=True)
    parser.add_argument("--rounds", type=int, default=120)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    chance = random.Random(args.seed)
    binary = os.path.abspath(args.bin)
    good = {fingerprint(args.a): "A", fingerprint(args.b): "B"}

    base = tempfile.mkdtemp(prefix="korvanta-kill-")
    try:
        # How long an uninterrupted backup and restore take here, to spread the kills over them.
        durations = {}
        for operation, target, body in (("backup", "/api/backup", "anlass="),
                                        ("restore", "/api/backup/wiederherstellen", "datei=" + B_NAME)):
            folder = os.path.join(base, "calibrate-" + operation)
            prepare_folder(folder, binary, args.a, "backup_beim_start = 0\r\n")
            os.makedirs(os.path.join(folder, "Backups"))
            shutil.copy(args.b, os.path.join(folder, "Backups", B_NAME))
            child, port = start_program(folder)
            began = time.perf_counter()
            status, text = request(port, "POST", target, body)
            durations[operation] = time.perf_counter() - began
            assert status == 200, text
            child.kill()
            child.wait()
        print(f"== SIGKILL during backup and restore: {args.rounds} rounds; uninterrupted backup"
              f" {durations['backup'] * 1000:.0f} ms, restore {durations['restore'] * 1000:.0f} ms")

        outcome = {"backup": {"A": 0, "B": 0}, "restore": {"A": 0, "B": 0}}
        failures = []
        backups_checked = 0
        for round_number in range(args.rounds):
            folder = os.path.join(base, f"round-{round_number}")
            prepare_folder(folder, binary, args.a, "backup_beim_start = 0\r\n")
            backups = os.path.join(folder, "Backups")
            os.makedirs(backups)
            shutil.copy(args.b, os.path.join(backups, B_NAME))
            child, port = start_program(folder)
            operation = chance.choice(["backup", "restore"])
            delay = chance.uniform(0, durations[operation] * 1.2)
            if operation == "backup":
                send_and_forget(port, "/api/backup", "anlass=")
            else:
                send_and_forget(port, "/api/backup/wiederherstellen", "datei=" + B_NAME)
            time.sleep(delay)
            child.send_signal(signal.SIGKILL)
            child.wait()

            database = fingerprint(os.path.join(folder, "Data", "korvanta.db"))
            which = good.get(database)
            if which is None or (operation == "backup" and which != "A"):
                failures.append(f"round {round_number} ({operation} killed after {delay * 1000:.0f} ms):"
                                f" database {database}")
            else:
                outcome[operation][which] += 1
            for name in listed_databases(backups):
                backups_checked += 1
                if good.get(fingerprint(os.path.join(backups, name))) is None:
                    failures.append(f"round {round_number}: listed backup {name} is damaged or mixed")

            # Every tenth round: a new start shows exactly what the database holds and clears leftovers.
            if round_number % 10 == 0 and which is not None:
                child, port = start_program(folder)
                shown = json.loads(request(port, "GET", "/api/status")[1])["anzahl"]
                child.kill()
                child.wait()
                if shown != database[1]:
                    failures.append(f"round {round_number}: restart shows {shown} records, database holds {database[1]}")
                leftovers = [n for n in os.listdir(backups) if n.endswith(".part")]
                if leftovers:
                    failures.append(f"round {round_number}: leftovers after restart {leftovers}")
            shutil.rmtree(folder, ignore_errors=True)

        print(f"backup killed:  database held A {outcome['backup']['A']} times (B must never appear:"
              f" {outcome['backup']['B']})")
        print(f"restore killed: database held the old collection A {outcome['restore']['A']} times,"
              f" the restored B {outcome['restore']['B']} times, never a mix")
        print(f"listed .db backups checked: {backups_checked}; failures: {len(failures)}")
        for failure in failures:
            print("  " + failure)
        raise SystemExit(1 if failures else 0)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
