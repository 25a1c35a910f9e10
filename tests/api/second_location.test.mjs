// The second backup place and the folder endpoints: the copy after a backup and its status,
// one-off backups into a folder, the target check, drives, the folder chooser and opening folders.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  WINDOWS, fakePrograms, getJson, post, programPath, request, sleep, start, stop, tempFolder, unlessWine,
} from "./harness.mjs";

async function save(port, album) {
  const reply = await post(port, "/api/platten/speichern", { id: "", album });
  assert.equal(reply.status, 200, reply.text);
}

async function status(port) {
  return (await getJson(port, "/api/status")).json;
}

async function setSecond(port, folder) {
  const reply = await post(port, "/api/config", { zweitsicherung: folder });
  assert.equal(reply.status, 200);
  assert.equal(JSON.parse(reply.text).zweitsicherung, folder);
}

describe("the copy after every backup", () => {
  let run;
  before(async () => {
    run = await start();
    await save(run.port, "Eins");
  });
  after(() => stop(run));

  test("without a second place the status stays false and empty", async () => {
    assert.equal((await post(run.port, "/api/backup", { anlass: "" })).status, 200);
    const s = await status(run.port);
    assert.equal(s.zweitsicherung_ok, false);
    assert.equal(s.zweitsicherung_stand, "");
  });

  test("a reachable place gets a copy of the same name and content; a taken name gets the next number", async () => {
    const target = path.join(tempFolder(), "Sicherung");  // missing last part: made by the probe
    await setSecond(run.port, programPath(target));
    const { datei } = JSON.parse((await post(run.port, "/api/backup", { anlass: "" })).text);
    let s = await status(run.port);
    assert.equal(s.zweitsicherung_ok, true);
    assert.equal(s.zweitsicherung_stand, datei);
    assert.deepEqual(fs.readdirSync(target), [datei]);
    assert.ok(fs.readFileSync(path.join(target, datei)).equals(fs.readFileSync(path.join(run.folder, "Backups", datei))));

    // A file that already has the next local name in the target is kept; the copy counts on.
    const names = fs.readdirSync(target);
    const stamp = datei.slice(9, 24);
    fs.writeFileSync(path.join(target, `korvanta_${stamp}-2.db`), "fremd");
    fs.writeFileSync(path.join(target, `korvanta_${stamp}-3.db`), "fremd");
    const next = JSON.parse((await post(run.port, "/api/backup", { anlass: "" })).text).datei;
    s = await status(run.port);
    assert.equal(s.zweitsicherung_ok, true);
    assert.ok(!names.includes(s.zweitsicherung_stand));
    assert.equal(fs.readFileSync(path.join(target, `korvanta_${stamp}-2.db`), "utf8"), "fremd");
    assert.ok(fs.readFileSync(path.join(target, s.zweitsicherung_stand)).equals(
      fs.readFileSync(path.join(run.folder, "Backups", next))));
    assert.ok(fs.readdirSync(target).every((n) => !n.endsWith(".part")));
  });

  test("temporary files of copies cut short are removed at the next copy; other files stay", async () => {
    const target = tempFolder();
    const leftovers = ["korvanta_2026-03-01_0930.db.4242-0.part", "korvanta_2026-03-01_0930-2-start.db.17-305.part"];
    const kept = ["urlaub.part", "korvanta_2026-03-01_0930.db.part", "korvanta_2026-03-01_0930.db.x-1.part",
      "notizen.db.12-3.part", "korvanta_2026-03-01_0930.db.4242-0.part.txt"];
    for (const name of [...leftovers, ...kept]) fs.writeFileSync(path.join(target, name), "x".repeat(1000));
    await setSecond(run.port, programPath(target));
    assert.equal((await post(run.port, "/api/backup", { anlass: "" })).status, 200);
    const s = await status(run.port);
    assert.equal(s.zweitsicherung_ok, true);
    assert.deepEqual(fs.readdirSync(target).sort(), [...kept, s.zweitsicherung_stand].sort());
  });

  test("a place on a drive that is not there fails within the quick probe and creates nothing", async () => {
    const absent = path.join(tempFolder(), "USB-STICK", "Backups");
    await setSecond(run.port, programPath(absent));
    const began = Date.now();
    const reply = await post(run.port, "/api/backup", { anlass: "" });
    assert.equal(reply.status, 200);
    assert.ok(Date.now() - began < 4000);
    const s = await status(run.port);
    assert.equal(s.zweitsicherung_ok, false);
    assert.equal(s.zweitsicherung_stand, "Ziel gerade nicht erreichbar.");
    assert.ok(!fs.existsSync(path.dirname(absent)));
  });

  test("a relative place is refused with its own message", async () => {
    await setSecond(run.port, "Sicherung/relativ");
    assert.equal((await post(run.port, "/api/backup", { anlass: "" })).status, 200);
    const s = await status(run.port);
    assert.equal(s.zweitsicherung_ok, false);
    assert.match(s.zweitsicherung_stand, /vollständiger Pfad/);
    assert.ok(!fs.existsSync(path.join(run.folder, "Sicherung")));
  });
});

describe("one-off backups and target checks", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("without a folder the message stands alone; without a database it names the folder", async () => {
    let reply = await post(run.port, "/api/backup/extern", { ordner: "  " });
    assert.equal(reply.status, 400);
    assert.equal(reply.text, '{"fehler":"Kein Zielordner angegeben."}');
    fs.rmSync(path.join(run.folder, "Data", "korvanta.db"));
    const folder = programPath(tempFolder());
    reply = await post(run.port, "/api/backup/extern", { ordner: folder });
    assert.equal(reply.status, 400);
    assert.equal(JSON.parse(reply.text).fehler, `Es gibt noch keine Sammlung zum Sichern. - ${folder}`);
    await getJson(run.port, "/api/platten");  // the store makes a new empty database
  });

  test("a reachable folder gets a copy; an unreachable one is named in the message", async () => {
    await save(run.port, "Eins");
    const folder = tempFolder();
    let reply = await post(run.port, "/api/backup/extern", { ordner: programPath(folder) });
    assert.equal(reply.status, 200, reply.text);
    const body = JSON.parse(reply.text);
    assert.equal(body.ok, true);
    assert.equal(body.ordner, programPath(folder));
    assert.deepEqual(fs.readdirSync(folder), [body.datei]);
    assert.match(body.datei, /^korvanta_\d{4}-\d{2}-\d{2}_\d{4}\.db$/);
    // Neither the setting, the status nor the backup folder changed.
    const s = await status(run.port);
    assert.equal(s.zweitsicherung, "");
    assert.equal(s.zweitsicherung_stand, "");
    const backups = path.join(run.folder, "Backups");
    assert.ok(!fs.existsSync(backups) || fs.readdirSync(backups).length === 0);

    const absent = programPath(path.join(tempFolder(), "fehlt", "tief"));
    reply = await post(run.port, "/api/backup/extern", { ordner: absent });
    assert.equal(reply.status, 400);
    assert.equal(JSON.parse(reply.text).fehler, `Ordner nicht erreichbar oder schreibgeschuetzt. - ${absent}`);
  });

  test("the target check creates a missing last folder and tells the free space", async () => {
    const folder = path.join(tempFolder(), "neu");
    let reply = await post(run.port, "/api/backup/zielpruefen", { ordner: programPath(folder) });
    const body = JSON.parse(reply.text);
    assert.equal(body.ok, true);
    assert.ok(body.frei > 0);
    assert.equal(body.ordner, programPath(folder));
    assert.ok(fs.statSync(folder).isDirectory());
    reply = await post(run.port, "/api/backup/zielpruefen", { ordner: "" });
    assert.equal(reply.text, '{"ok":false,"frei":-1,"ordner":""}');
  });

  test("the drive list is an array of drives with their members", async () => {
    const { status: code, json } = await getJson(run.port, "/api/laufwerke");
    assert.equal(code, 200);
    assert.ok(Array.isArray(json.laufwerke));
    for (const drive of json.laufwerke) {
      // A mount point on Linux, a drive letter with its colon on Windows.
      assert.ok(WINDOWS ? /^[A-Z]:$/.test(drive.laufwerk) : drive.laufwerk.startsWith("/"), drive.laufwerk);
      assert.ok(["wechsel", "netz", "fest"].includes(drive.art));
      assert.equal(typeof drive.erreichbar, "boolean");
    }
  });

  test("opening the second place without one set is refused", async () => {
    const reply = await request(run.port, { target: "/api/ordner?was=zweitsicherung" });
    assert.equal(reply.status, 400);
    assert.equal(reply.text, '{"fehler":"Kein Ordner eingetragen."}');
  });

  test("other folders are made and opened",
    unlessWine("the Explorer window Wine opens for the folder outlives the program and holds the test run open"),
    async () => {
      fs.rmSync(path.join(run.folder, "Photos"), { recursive: true });
      const reply = await request(run.port, { target: "/api/ordner?was=cover" });
      assert.equal(reply.text, '{"ok":true}');
      assert.ok(fs.statSync(path.join(run.folder, "Photos")).isDirectory());
    });

  test("without a display no folder chooser is offered", async () => {
    assert.equal((await status(run.port)).ordnerdialog, false);
    const reply = await post(run.port, "/api/ordnerwahl", { titel: "", start: "" });
    assert.equal(reply.text, '{"ok":false,"ordner":""}');
  });
});

// Stand-in zenity and xdg-open are Linux programs; the Windows build asks SHBrowseForFolderW
// and ShellExecuteW instead.
describe("the folder chooser and the file manager on a desktop",
  unlessWine("the chooser and the file manager are Linux stand-in programs"), () => {
  let run;
  let bin;
  before(async () => {
    bin = fakePrograms(["xdg-open"]);
    // A chooser that logs its arguments and answers with a folder, as zenity does.
    fs.writeFileSync(path.join(bin, "zenity"),
      `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> '${bin}/zenity.log'\necho /media/anna/STICK/Sicherung\n`,
      { mode: 0o755 });
    run = await start({ display: true, pathFirst: bin });
  });
  after(() => stop(run));

  test("the chooser is offered and its choice comes back", async () => {
    assert.equal((await status(run.port)).ordnerdialog, true);
    const reply = await post(run.port, "/api/ordnerwahl", { titel: "", start: "/home/anna" });
    assert.equal(reply.text, '{"ok":true,"ordner":"/media/anna/STICK/Sicherung"}');
    const args = fs.readFileSync(path.join(bin, "zenity.log"), "utf8").split("\n");
    assert.ok(args.includes("--directory"));
    assert.ok(args.includes("--title=Ordner für die Sicherung auswählen"));
    assert.ok(args.includes("--filename=/home/anna/"));
  });

  test("a folder is opened with xdg-open", async () => {
    const reply = await request(run.port, { target: "/api/ordner?was=backup" });
    assert.equal(reply.text, '{"ok":true}');
    const log = path.join(bin, "xdg-open.log");
    // The stand-in creates its log before it writes the line: wait for the whole line.
    const wanted = path.join(run.folder, "Backups");
    const logged = () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n") : []);
    for (let i = 0; i < 100 && !logged().includes(wanted); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(logged().includes(wanted), `xdg-open was given ${JSON.stringify(logged())}`);
  });
});

// A drive that is unplugged leaves its empty mount folder behind; the internal disk beneath it
// must not stand in for it. A tmpfs mounted in a mount namespace of the program's own plays the
// drive; a helper in that namespace unmounts it when told to.
function mountNamespaceUnavailable() {
  if (WINDOWS) return "mount namespaces are a Linux matter";
  const folder = tempFolder();
  try {
    execFileSync("unshare", ["-rm", "sh", "-c", 'mount -t tmpfs korvanta-test "$0" && umount "$0"', folder],
      { stdio: "pipe" });
    return false;
  } catch (error) {
    return `unshare -rm with a tmpfs mount is not allowed here: ${String(error.stderr || error.message).trim()}`;
  }
}

describe("a second place on a drive that was unplugged", { skip: mountNamespaceUnavailable() }, () => {
  let run;
  let drive;
  let unplug;
  let unplugged;
  before(async () => {
    const scratch = tempFolder();
    drive = path.join(scratch, "usb");
    unplug = path.join(scratch, "unplug");
    unplugged = path.join(scratch, "unplugged");
    fs.mkdirSync(drive);
    const script = 'mount -t tmpfs korvanta-test "$0" || exit 97\n' +
      '( while [ ! -e "$1" ] && kill -0 $$ 2>/dev/null; do sleep 0.05; done; umount -l "$0"; : > "$2" ) &\n' +
      'shift 2; exec "$@"';
    run = await start({ wrap: ["unshare", "-rm", "sh", "-c", script, drive, unplug, unplugged] });
    await save(run.port, "Eins");
  });
  after(async () => {
    fs.writeFileSync(unplug, "");
    await stop(run);
  });

  test("is remembered when set or at its first copy, then refused without creating anything, also for the target check and a one-off copy", async () => {
    const remembered = () => fs.readFileSync(path.join(run.folder, "Data", "korvanta.ini"), "utf8")
      .match(/\r\nzweitsicherung_datentraeger = (.*)\r\n/)[1];
    const onDrive = new RegExp(`^\\d+:\\d+ ${fs.realpathSync(drive)}$`);
    // A folder still to be made is learnt at the copy that made it.
    const inner = path.join(drive, "Sicherung");
    await setSecond(run.port, inner);
    assert.equal(remembered(), "");
    assert.equal((await post(run.port, "/api/backup", { anlass: "" })).status, 200);
    assert.equal((await status(run.port)).zweitsicherung_ok, true);
    assert.match(remembered(), onDrive);
    // One that is there is learnt when it is set.
    await setSecond(run.port, drive);
    assert.match(remembered(), onDrive);

    fs.writeFileSync(unplug, "");
    while (!fs.existsSync(unplugged)) await sleep(20);
    assert.deepEqual(fs.readdirSync(drive), []);

    assert.equal((await post(run.port, "/api/backup", { anlass: "" })).status, 200);
    const s = await status(run.port);
    assert.equal(s.zweitsicherung_ok, false);
    assert.equal(s.zweitsicherung_stand, "Zweitsicherung nicht erreichbar – ist der Datenträger angeschlossen?");

    for (const folder of [drive, inner]) {
      const check = JSON.parse((await post(run.port, "/api/backup/zielpruefen", { ordner: folder })).text);
      assert.deepEqual(check, { ok: false, frei: -1, ordner: folder });
      const extern = await post(run.port, "/api/backup/extern", { ordner: folder });
      assert.equal(extern.status, 400);
      assert.equal(JSON.parse(extern.text).fehler,
        `Zweitsicherung nicht erreichbar – ist der Datenträger angeschlossen? - ${folder}`);
    }
    assert.deepEqual(fs.readdirSync(drive), []);
  });
});
