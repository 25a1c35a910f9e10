"""Shared pieces of the backup reliability scripts: starting the real program in a folder of its
own, requests to it, and a fingerprint of a collection database."""
import http.client
import os
import shutil
import sqlite3
import subprocess
import time


def request(port, method, target, body=None, timeout=60):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
    connection.request(method, target, body=body, headers=headers)
    reply = connection.getresponse()
    text = reply.read().decode("utf-8")
    connection.close()
    return reply.status, text


def timed_request(port, method, target, body=None, timeout=60):
    began = time.perf_counter()
    status, text = request(port, method, target, body, timeout)
    return time.perf_counter() - began, status, text


def prepare_folder(folder, binary, database=None, settings=""):
    os.makedirs(os.path.join(folder, "Data"), exist_ok=True)
    shutil.copy(binary, os.path.join(folder, "korvanta"))
    if database:
        shutil.copy(database, os.path.join(folder, "Data", "korvanta.db"))
    with open(os.path.join(folder, "Data", "korvanta.ini"), "w") as ini:
        ini.write(settings)


def start_program(folder, wait=True):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_RUNTIME_DIR"] = folder
    env["XDG_CONFIG_HOME"] = folder
    port_file = os.path.join(folder, "Data", "korvanta.port")
    if os.path.exists(port_file):
        os.unlink(port_file)
    child = subprocess.Popen([os.path.join(folder, "korvanta")], cwd=folder, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait:
        return child, None
    for _ in range(1200):
        try:
            port = int(open(port_file).read())
            request(port, "GET", "/api/lebt", timeout=5)
            return child, port
        except (OSError, ValueError):
            time.sleep(0.02)
    child.kill()
    raise SystemExit("the program did not start")


def fingerprint(path):
    """(integrity, records, digest) of a database file, opened read-write as the program would,
    so a journal left by a killed write is rolled back first."""
    try:
        db = sqlite3.connect(path)
        integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
        count, digest = db.execute(
            "SELECT COUNT(*), total(id * 7 + length(kuenstler) * 3 + length(album) + length(notizen)) FROM platten"
        ).fetchone()
        db.close()
        return integrity, count, digest
    except sqlite3.Error as error:
        return str(error), -1, None
