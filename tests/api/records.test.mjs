// The collection and status endpoints against the real program and its database file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { dbPath, getJson, post, programPath, request, sleep, sqlite, start, stop, writeSettings } from "./harness.mjs";

const STAMP = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/;
const FIELDS = ["id", "kuenstler", "album", "jahr", "label", "katalognummer", "format", "genre", "stil", "land", "regal",
  "fach", "position", "zustand_platte", "zustand_cover", "kaufpreis", "kaufdatum", "haendler", "cover_datei", "cover_url",
  "discogs_id", "discogs_url", "tracklist", "notizen", "verkaufspreis", "preis_stand", "angebote", "bewertung", "favorit",
  "verliehen_an", "verliehen_am", "rueckgabe_am", "discogs_instanz", "erfasst_am", "geaendert_am"];

async function list(port) {
  return (await getJson(port, "/api/platten")).json.platten;
}

describe("a fresh start", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("the status object comes byte for byte in its member order", async () => {
    // The paths as the program names them: with "\\" and a drive letter on Windows.
    const at = (relative) => JSON.stringify(programPath(relative ? `${run.folder}/${relative}` : run.folder));
    const expected = `{"version":"1.0","datenordner":${at("")},"db_pfad":${at("Data/korvanta.db")},`
      + `"cover_ordner":${at("Photos")},"backup_ordner":${at("Backups")},`
      + `"zweitsicherung":"","zweitsicherung_ok":false,"zweitsicherung_stand":"","ordnerdialog":false,`
      + `"ini_pfad":${at("Data/korvanta.ini")},"trennzeichen":";","port":8777,"backup_beim_start":true,`
      + `"backups_behalten":30,"token_gesetzt":false,"filterfelder":"regal,fach,genre,bewertung,favorit",`
      + `"abgleich_ordner":"","abgleich_konto":"","abgleich_auto":false,"abgleich_regal":false,"abgleich_voll":true,`
      + `"sprache":"","anzahl":0,"datenbank_ok":true,"datenbank_meldung":"","abgleich_laeuft":false}`;
    const reply = await request(run.port, { target: "/api/status" });
    assert.equal(reply.text, expected);
  });

  test("the database, the cover folder and the settings file exist after the start", () => {
    assert.ok(fs.existsSync(dbPath(run.folder)));
    assert.ok(fs.statSync(path.join(run.folder, "Photos")).isDirectory());
    const ini = fs.readFileSync(path.join(run.folder, "Data", "korvanta.ini"), "utf8");
    assert.match(ini, /^# Einstellungen von Korvanta\r\n/);
    assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "0");
  });

  test("routes of the collection refuse the wrong method with 404", async () => {
    for (const [method, target] of [["GET", "/api/platten/speichern"], ["GET", "/api/sprache"], ["POST", "/api/platten"],
      ["GET", "/api/platten/loeschen"], ["GET", "/api/neu-laden"], ["GET", "/api/config"]]) {
      const reply = await request(run.port, { method, target, body: method === "POST" ? "x=1" : null });
      assert.equal(reply.status, 404, `${method} ${target}`);
      assert.equal(reply.text, '{"fehler":"Unbekannte Adresse."}');
    }
    assert.equal((await list(run.port)).length, 0);
  });
});

describe("saving and deleting records", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("a save without id creates the next record with both time stamps set", async () => {
    const first = await post(run.port, "/api/platten/speichern", { id: "", kuenstler: "Can", album: "Tago Mago" });
    assert.equal(first.status, 200);
    const record = JSON.parse(first.text);
    assert.deepEqual(Object.keys(record), FIELDS);
    assert.equal(record.id, "1");
    assert.match(record.erfasst_am, STAMP);
    assert.equal(record.geaendert_am, record.erfasst_am);
    const second = JSON.parse((await post(run.port, "/api/platten/speichern", { id: " ", album: "Ege Bamyasi" })).text);
    assert.equal(second.id, "2");
    assert.equal(sqlite(dbPath(run.folder), "SELECT id, kuenstler, album FROM platten ORDER BY id;"),
      "1|Can|Tago Mago\n2||Ege Bamyasi\n");
  });

  test("a save changes only the fields it names, trimmed, and never the time stamps it sends", async () => {
    const before = (await list(run.port)).find((r) => r.id === "1");
    const reply = await post(run.port, "/api/platten/speichern",
      { id: "1", notizen: "  Blue  ", album: "", erfasst_am: "1999-01-01 00:00", geaendert_am: "1999-01-01 00:00" });
    const after = JSON.parse(reply.text);
    assert.equal(after.notizen, "Blue");
    assert.equal(after.album, "", "a present empty field empties it");
    assert.equal(after.kuenstler, "Can");
    assert.equal(after.erfasst_am, before.erfasst_am);
    assert.match(after.geaendert_am, STAMP);
    assert.notEqual(after.geaendert_am, "1999-01-01 00:00");
    assert.equal(sqlite(dbPath(run.folder), "SELECT notizen || '|' || album || '|' || kuenstler FROM platten WHERE id = 1;"),
      "Blue||Can\n");
  });

  test("saving or deleting an id that no record has answers 404 and changes nothing", async () => {
    const snapshot = sqlite(dbPath(run.folder), "SELECT * FROM platten ORDER BY id;");
    const ids = ["99", "01", "1 ", "-1", "abc", "99999999999999999999999", "1; DROP TABLE platten;--", "1' OR '1'='1",
      "%00"];
    for (const id of ids) {
      const save = await post(run.port, "/api/platten/speichern", { id, notizen: "x" });
      assert.equal(save.status, 404, id);
      assert.equal(save.text, '{"fehler":"Platte nicht gefunden."}');
      const remove = await post(run.port, "/api/platten/loeschen", { id });
      assert.equal(remove.status, 404, id);
    }
    assert.equal(sqlite(dbPath(run.folder), "SELECT * FROM platten ORDER BY id;"), snapshot);
    assert.equal((await list(run.port)).length, 2);
  });

  test("a delete removes the record from the list and the database", async () => {
    const reply = await post(run.port, "/api/platten/loeschen", { id: "2" });
    assert.equal(reply.text, '{"ok":true}');
    assert.deepEqual((await list(run.port)).map((r) => r.id), ["1"]);
    assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten WHERE id = 2;").trim(), "0");
    assert.equal((await post(run.port, "/api/platten/loeschen", { id: "2" })).status, 404);
  });

  test("the record list follows a database file deleted by hand", async () => {
    fs.rmSync(dbPath(run.folder));
    const reply = await request(run.port, { target: "/api/platten" });
    assert.equal(reply.text, '{"platten":[]}');
    assert.ok(fs.existsSync(dbPath(run.folder)), "a new empty database exists");
    const status = (await getJson(run.port, "/api/status")).json;
    assert.equal(status.anzahl, 0);
  });
});

describe("covers and reloading", () => {
  test("a cover file deleted by hand is dropped from the list and from the database", async () => {
    const run = await start();
    try {
      fs.writeFileSync(path.join(run.folder, "Photos", "1_a.jpg"), "jpeg");
      fs.writeFileSync(path.join(run.folder, "Photos", "2_b.jpg"), "jpeg");
      await post(run.port, "/api/platten/speichern", { id: "", album: "A", cover_datei: "1_a.jpg" });
      await post(run.port, "/api/platten/speichern", { id: "", album: "B", cover_datei: "2_b.jpg" });
      await post(run.port, "/api/platten/speichern", { id: "", album: "C", cover_datei: "" });
      assert.equal((await list(run.port))[0].cover_datei, "1_a.jpg");
      fs.rmSync(path.join(run.folder, "Photos", "1_a.jpg"));
      assert.equal((await list(run.port))[0].cover_datei, "");
      assert.equal(sqlite(dbPath(run.folder), "SELECT cover_datei FROM platten WHERE id = 1;"), "\n");
    } finally { await stop(run); }
  });

  test("while the cover folder is gone or empty no cover name is dropped; back in place, one missing file drops only its own", async () => {
    let run = await start();
    const photos = path.join(run.folder, "Photos");
    const away = path.join(run.folder, "Photos-weg");
    const names = Array.from({ length: 100 }, (_, i) => `${i + 1}_platte.jpg`);
    const stored = () => sqlite(dbPath(run.folder), "SELECT cover_datei FROM platten ORDER BY id;").split("\n").slice(0, -1);
    try {
      for (const name of names) fs.writeFileSync(path.join(photos, name), `bild ${name}`);
      sqlite(dbPath(run.folder), names.map((name, i) => `INSERT INTO platten (id, album, cover_datei) VALUES (${i + 1}, 'A', '${name}');`).join(""));
      assert.equal((await post(run.port, "/api/neu-laden")).text, '{"ok":true,"anzahl":100}');
      // A share or drive not attached, or the folder moved; and a file where the folder was.
      const ways = [
        ["moved away", () => fs.renameSync(photos, away), () => fs.renameSync(away, photos)],
        ["a file in its place", () => { fs.renameSync(photos, away); fs.writeFileSync(photos, "kein Ordner"); },
          () => { fs.rmSync(photos); fs.renameSync(away, photos); }],
        // What is left beneath the mount folder of a drive not attached, or what a start makes.
        ["an empty folder in its place", () => { fs.renameSync(photos, away); fs.mkdirSync(photos); },
          () => { fs.rmdirSync(photos); fs.renameSync(away, photos); }],
      ];
      for (const [way, remove, restore] of ways) {
        remove();
        assert.deepEqual((await list(run.port)).map((r) => r.cover_datei), names, way);
        assert.equal((await post(run.port, "/api/neu-laden")).status, 200);
        assert.deepEqual((await list(run.port)).map((r) => r.cover_datei), names, `${way}, after a reload`);
        assert.deepEqual(stored(), names, `${way}: the database`);
        restore();
        assert.deepEqual((await list(run.port)).map((r) => r.cover_datei), names, `${way}, back in place`);
        for (const name of names) {
          const served = await request(run.port, { target: `/cover/${name}` });
          assert.equal(served.status, 200, `${way}: ${name}`);
          assert.equal(served.text, `bild ${name}`);
        }
      }
      // A start while the folder is away makes an empty one in its place.
      await stop(run);
      fs.renameSync(photos, away);
      run = await start({ folder: run.folder });
      assert.ok(fs.statSync(photos).isDirectory());
      assert.deepEqual((await list(run.port)).map((r) => r.cover_datei), names, "a start without the folder");
      assert.deepEqual(stored(), names, "a start without the folder: the database");
      fs.rmdirSync(photos);
      fs.renameSync(away, photos);
      fs.rmSync(path.join(photos, names[41]));
      const expected = names.map((name, i) => (i === 41 ? "" : name));
      assert.deepEqual((await list(run.port)).map((r) => r.cover_datei), expected);
      assert.deepEqual(stored(), expected);
    } finally { await stop(run); }
  });

  test("a reload answers the stored count and takes changes made to the file", async () => {
    const run = await start();
    try {
      for (const album of ["A", "B", "C"]) await post(run.port, "/api/platten/speichern", { id: "", album });
      sqlite(dbPath(run.folder), "DELETE FROM platten WHERE id = 2; UPDATE platten SET album = 'Z' WHERE id = 3;");
      const reply = await post(run.port, "/api/neu-laden");
      assert.equal(reply.text, '{"ok":true,"anzahl":2}');
      assert.deepEqual((await list(run.port)).map((r) => `${r.id}${r.album}`), ["1A", "3Z"]);
    } finally { await stop(run); }
  });

  test("records and their ids survive a restart; ids like 05 come back as 5", async () => {
    const first = await start();
    await post(first.port, "/api/platten/speichern", { id: "", album: "Keep" });
    await stop(first);
    sqlite(dbPath(first.folder), "INSERT INTO platten (id, album) VALUES ('05', 'Five');");
    const second = await start({ folder: first.folder });
    try {
      assert.deepEqual((await list(second.port)).map((r) => [r.id, r.album]), [["1", "Keep"], ["5", "Five"]]);
      const next = JSON.parse((await post(second.port, "/api/platten/speichern", { id: "" })).text);
      assert.equal(next.id, "6");
    } finally { await stop(second); }
  });
});

describe("hostile input", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("values with control bytes, quotes, SQL and invalid UTF-8 are stored byte for byte, the reply stays UTF-8", async () => {
    const body = "id=&notizen=a%0D%0Ab%22c%27d%5C&album=%27)%3B+DROP+TABLE+platten%3B--&kuenstler=%FF%FE%C3%A4&label=vor%2500nach";
    const reply = await post(run.port, "/api/platten/speichern", body);
    assert.equal(reply.status, 200);
    const raw = reply.body.toString("latin1");
    assert.ok(raw.includes('"notizen":"a\\r\\nb\\"c\'d\\\\"'), raw);
    assert.equal(JSON.parse(reply.text).kuenstler, "\ufffd\ufffdä", "bytes that are not UTF-8 are shown as U+FFFD, the stored value stays");
    assert.ok(raw.includes('"kuenstler":"\\ufffd\\ufffd\\u00e4"'), "a record goes out in ASCII");
    assert.ok(raw.includes('"label":"vor%00nach"'), "an escaped percent sign is text, not an escape");
    const hex = sqlite(dbPath(run.folder), "SELECT hex(notizen), album, hex(kuenstler), label FROM platten;");
    assert.equal(hex, `610D0A6222632764 5C`.replace(" ", "") + "|'); DROP TABLE platten;--|FFFEC3A4|vor%00nach\n");
    assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'platten';").trim(), "1");
  });

  test("a zero byte in a value that would be kept is refused with 400 naming the field, and nothing is applied", async () => {
    const stored = () => [sqlite(dbPath(run.folder), "SELECT * FROM platten ORDER BY id;"),
      fs.readFileSync(path.join(run.folder, "Data", "korvanta.ini"), "latin1")];
    const before = stored();
    const cases = [
      // [target, body, field named in the message]
      ["/api/platten/speichern", "id=&album=Tago+Mago&kuenstler=vor%00nach", "kuenstler"],
      ["/api/platten/speichern", "id=1&notizen=neu&label=%00", "label"],
      ["/api/platten/speichern", "id=1%00x&notizen=neu", "id"],
      ["/api/platten/speichern", Buffer.from("id=1&notizen=neu&tracklist=A1\u0000B2", "latin1"), "tracklist"],
      ["/api/config", "backups_behalten=5&zweitsicherung=%2Fmedia%2Fusb%00%2Fanders", "zweitsicherung"],
      ["/api/sprache", "sprache=en%00x", "sprache"],
    ];
    for (const [target, body, field] of cases) {
      const reply = await request(run.port, { method: "POST", target, body });
      assert.equal(reply.statusLine, "HTTP/1.1 400 Error", `${target} ${body}`);
      assert.equal(reply.text, `{"fehler":"Ungültige Zeichen im Feld ${field}"}`);
    }
    assert.deepEqual(stored(), before);
    assert.equal((await post(run.port, "/api/platten/loeschen", { id: "1\u0000" })).status, 404, "a delete finds no such id");

    await post(run.port, "/api/sprache", { sprache: "en" });
    try {
      const english = await post(run.port, "/api/platten/speichern", "id=1&notizen=a%00b");
      assert.equal(english.text, '{"fehler":"Invalid characters in field notizen"}');
    } finally { await post(run.port, "/api/sprache", { sprache: "de" }); }
  });

  test("a body with thousands of fields takes the known ones only", async () => {
    const parts = ["id=1"];
    for (let i = 0; i < 5000; i++) parts.push(`feld${i}=${i}`);
    parts.push("jahr=1971", "zusatz=ignored", "id=2");
    const reply = await post(run.port, "/api/platten/speichern", parts.join("&"));
    assert.equal(reply.status, 200);
    const record = JSON.parse(reply.text);
    assert.equal(record.id, "1", "the first id wins");
    assert.equal(record.jahr, "1971");
    assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "1");
  });

  test("a large tracklist of a megabyte is saved and listed whole", async () => {
    const tracklist = Array.from({ length: 20000 }, (_, i) => `A${i} Stück ${i} 3:45`).join("\n");
    const reply = await post(run.port, "/api/platten/speichern", { id: "1", tracklist });
    assert.equal(reply.status, 200);
    assert.equal((await list(run.port))[0].tracklist, tracklist);
  });
});

describe("language and settings", () => {
  test("the language is chosen, kept in the file and used for messages", async () => {
    const run = await start();
    try {
      const refused = JSON.parse((await post(run.port, "/api/sprache", { sprache: "fr" })).text);
      assert.equal(refused.sprache, "");
      const chosen = JSON.parse((await post(run.port, "/api/sprache", { sprache: " en " })).text);
      assert.equal(chosen.sprache, "en");
      assert.equal((await request(run.port, { target: "/nix" })).text, '{"fehler":"Unknown address."}');
      assert.equal((await post(run.port, "/api/platten/loeschen", { id: "7" })).text, '{"fehler":"Record not found."}');
      const ini = fs.readFileSync(path.join(run.folder, "Data", "korvanta.ini"), "utf8");
      assert.match(ini, /\r\nsprache = en\r\n/);
    } finally { await stop(run); }
  });

  test("a settings update checks each value and answers with the status", async () => {
    const folder = (await import("./harness.mjs")).tempFolder();
    writeSettings(folder, ["zweitsicherung = /media/usb", "discogs_token =    "]);
    const run = await start({ folder });
    try {
      let status = (await getJson(run.port, "/api/status")).json;
      assert.equal(status.token_gesetzt, false, "a token of spaces is no token");
      status = JSON.parse((await post(run.port, "/api/config", { port: "80", backups_behalten: "5", filterfelder: "genre" })).text);
      assert.equal(status.port, 8777);
      assert.equal(status.backups_behalten, 5);
      assert.equal(status.zweitsicherung, "/media/usb", "a body without the field keeps it");
      status = JSON.parse((await post(run.port, "/api/config", { port: "65536", zweitsicherung: "", discogs_token: "GeheimesToken123" })).text);
      assert.equal(status.port, 65536);
      assert.equal(status.zweitsicherung, "");
      assert.equal(status.token_gesetzt, true);
      status = JSON.parse((await post(run.port, "/api/config", { discogs_token: "" })).text);
      assert.equal(status.token_gesetzt, true, "an empty token field keeps the token");
      const ini = fs.readFileSync(path.join(folder, "Data", "korvanta.ini"), "utf8");
      assert.ok(!ini.includes("GeheimesToken123"), "the token is never written in the clear");
      assert.match(ini, /\r\nport = 65536\r\n/);
      // A folder in the way of the temporary file: the file cannot be written, and the reply says so.
      fs.mkdirSync(path.join(folder, "Data", "korvanta.ini.tmp"));
      const failed = await post(run.port, "/api/config", { backups_behalten: "9" });
      assert.equal(failed.status, 500);
      assert.match(JSON.parse(failed.text).fehler, /Einstellungsdatei|settings file/);
      assert.match(fs.readFileSync(path.join(folder, "Data", "korvanta.ini"), "utf8"), /\r\nbackups_behalten = 5\r\n/,
        "the file is left as it was");
      fs.rmdirSync(path.join(folder, "Data", "korvanta.ini.tmp"));
    } finally { await stop(run); }
    const again = await start({ folder });
    try {
      const status = (await getJson(again.port, "/api/status")).json;
      assert.equal(status.port, 8777, "a stored port above 65535 is ignored at the next start");
      assert.equal(status.token_gesetzt, true, "the protected token is read back");
      assert.equal(status.filterfelder, "genre");
    } finally { await stop(again); }
  });
});

test("the page's requests run side by side without tearing the collection", async () => {
  const run = await start();
  try {
    const saves = Array.from({ length: 40 }, (_, i) => post(run.port, "/api/platten/speichern", { id: "", album: `P${i}` }));
    const lists = Array.from({ length: 10 }, () => list(run.port));
    const replies = await Promise.all(saves);
    await Promise.all(lists);
    const ids = replies.map((r) => JSON.parse(r.text).id).sort((a, b) => a - b);
    assert.deepEqual(ids, Array.from({ length: 40 }, (_, i) => String(i + 1)));
    assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(DISTINCT id) FROM platten;").trim(), "40");
    await sleep(10);
  } finally { await stop(run); }
});
