// Cover files against the real program: upload, serving, removal, the clean-up of record saves
// and deletions, and the checks of image addresses. Files are looked at in the program's Photos folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import net from "node:net";
import { dbPath, post, request, sleep, sqlite, start, stop, unlessWine } from "./harness.mjs";
import { answer, envFor, startTlsServer, withoutProxies } from "./tls.mjs";

const PNG = Buffer.from("89504e470d0a1a0a0000000d4948445200000001000000010806000000", "hex");

function photos(run, name = "") {
  return path.join(run.folder, "Photos", name);
}

function putCover(run, name, bytes = "img") {
  fs.writeFileSync(photos(run, name), bytes);
}

function coverExists(run, name) {
  return fs.existsSync(photos(run, name));
}

async function setLanguage(run, sprache) {
  assert.equal((await post(run.port, "/api/sprache", { sprache })).status, 200);
}

async function saveRecord(run, fields) {
  const reply = await post(run.port, "/api/platten/speichern", fields);
  assert.equal(reply.status, 200, reply.text);
  return JSON.parse(reply.text);
}

function storedCovers(run) {
  return sqlite(dbPath(run.folder), "SELECT id, cover_datei FROM platten ORDER BY id;");
}

describe("uploading covers", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("data URLs and plain base64 are written under names made from the record", async () => {
    const cases = [
      { fields: { daten: `data:image/png;base64,${PNG.toString("base64")}`, dateiname: "SCAN.PNG",
        kuenstler: "ABBA", album: "Gold", id: "42" }, datei: "42_abba-gold.png", bytes: PNG },
      { fields: { daten: PNG.toString("base64"), dateiname: "scan.jpeg", kuenstler: "ABBA", album: "Gold" },
        datei: "neu_abba-gold.jpg", bytes: PNG },
      { fields: { daten: PNG.toString("base64"), dateiname: "scan.bmp", kuenstler: "ABBA", album: "Gold" },
        datei: "neu_abba-gold-2.jpg", bytes: PNG },
      // Everything after the first comma is the image, whatever the header says.
      { fields: { daten: `data:text/plain,${Buffer.from("abc").toString("base64")}`, id: "42" },
        datei: "42_cover.jpg", bytes: Buffer.from("abc") },
      { fields: { daten: Buffer.from("x").toString("base64"), dateiname: "cover.webp", album: "Gold", id: "../42" },
        datei: "neu_gold.webp", bytes: Buffer.from("x") },
    ];
    for (const { fields, datei, bytes } of cases) {
      const reply = await post(run.port, "/api/cover/hochladen", fields);
      assert.equal(reply.status, 200, reply.text);
      assert.equal(reply.text, JSON.stringify({ datei, groesse: bytes.length }));
      assert.deepEqual(fs.readFileSync(photos(run, datei)), bytes, datei);
    }
    assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "0",
      "an upload changes no record");
  });

  test("text that decodes to nothing is refused in the user's language", async () => {
    const before = fs.readdirSync(photos(run)).sort();
    const bodies = ["daten=" + encodeURIComponent("data:image/png;base64,"), "daten=", "", "daten=!!!%20%3D%3D"];
    for (const [sprache, message] of [["de", "Die Bilddatei konnte nicht gelesen werden."],
      ["en", "The image file could not be read."]]) {
      await setLanguage(run, sprache);
      for (const body of bodies) {
        const reply = await post(run.port, "/api/cover/hochladen", body);
        assert.equal(reply.status, 400, body);
        assert.equal(reply.text, JSON.stringify({ fehler: message }), body);
      }
    }
    await setLanguage(run, "de");
    assert.deepEqual(fs.readdirSync(photos(run)).sort(), before);
  });

  test("when all 199 names are taken nothing is overwritten", async () => {
    putCover(run, "5_full.jpg", "first");
    for (let n = 2; n <= 199; n++) putCover(run, `5_full-${n}.jpg`, `copy ${n}`);
    for (const [sprache, message] of [["de", "Bild konnte nicht gespeichert werden."],
      ["en", "The image could not be saved."]]) {
      await setLanguage(run, sprache);
      const reply = await post(run.port, "/api/cover/hochladen",
        { daten: Buffer.from("new").toString("base64"), album: "Full", id: "5" });
      assert.equal(reply.status, 500);
      assert.equal(reply.text, JSON.stringify({ fehler: message }));
    }
    await setLanguage(run, "de");
    assert.equal(fs.readFileSync(photos(run, "5_full.jpg"), "utf8"), "first");
    assert.equal(fs.readFileSync(photos(run, "5_full-199.jpg"), "utf8"), "copy 199");
    assert.ok(!coverExists(run, "5_full-200.jpg"));
  });

  test("the cover routes answer only POST", async () => {
    for (const target of ["/api/cover", "/api/cover/hochladen", "/api/cover/entfernen"]) {
      const reply = await request(run.port, { target: `${target}?url=https://img.example.test/x.jpg` });
      assert.equal(reply.status, 404, target);
      assert.equal(reply.text, '{"fehler":"Unbekannte Adresse."}', target);
    }
  });
});

describe("serving covers", () => {
  let run;
  before(async () => {
    run = await start();
    fs.writeFileSync(path.join(run.folder, "x"), "outside the cover folder");
    fs.mkdirSync(photos(run, "a"));
    fs.writeFileSync(photos(run, "a/b"), "in a subfolder");
    fs.mkdirSync(photos(run, "ordner.jpg"));
  });
  after(() => stop(run));

  async function expectServed(name, type) {
    const bytes = Buffer.concat([PNG, Buffer.from(name)]);
    putCover(run, name, bytes);
    const reply = await request(run.port, { target: `/cover/${encodeURIComponent(name)}` });
    assert.equal(reply.status, 200, name);
    assert.equal(reply.header("Content-Type"), type, name);
    assert.equal(reply.header("Cache-Control"), "no-store", name);
    assert.deepEqual(reply.body, bytes, name);
  }

  test("files come with the content type of their extension and unchanged bytes", async () => {
    const cases = [
      ["x.png", "image/png"], ["x.gif", "image/gif"], ["x.webp", "image/webp"], ["x.bmp", "image/bmp"],
      ["x.ICO", "image/x-icon"], ["x.PNG", "image/png"], ["x.jpg", "image/jpeg"], ["x.jpeg", "image/jpeg"],
      ["x.tif", "image/jpeg"], ["archiv.png.tif", "image/jpeg"], ["ohnepunkt", "application/octet-stream"],
    ];
    for (const [name, type] of cases) await expectServed(name, type);
  });

  test("a name ending in a bare dot is served as JPEG",
    unlessWine('a Windows file name cannot end in a dot: opening "x." opens "x"'),
    () => expectServed("x.", "image/jpeg"));

  test("an uploaded page is still served as an image that the browser must not sniff", async () => {
    const html = "<!doctype html><script>alert(1)</script>";
    const upload = await post(run.port, "/api/cover/hochladen",
      { daten: Buffer.from(html).toString("base64"), dateiname: "x.jpg", kuenstler: "x" });
    const { datei } = JSON.parse(upload.text);
    assert.equal(datei, "neu_x.jpg");
    const reply = await request(run.port, { target: `/cover/${datei}` });
    assert.equal(reply.status, 200);
    assert.equal(reply.header("Content-Type"), "image/jpeg");
    assert.equal(reply.header("X-Content-Type-Options"), "nosniff");
    assert.equal(reply.text, html);
  });

  test("names that could leave the cover folder are refused", async () => {
    for (const [sprache, message] of [["de", "Ungültiger Dateiname."], ["en", "Invalid file name."]]) {
      await setLanguage(run, sprache);
      for (const target of ["/cover/..%2Fx", "/cover/a%2Fb", "/cover/a%5Cb", "/cover/..", "/cover/", "/cover/x..y"]) {
        const reply = await request(run.port, { target });
        assert.equal(reply.status, 400, target);
        assert.equal(reply.text, JSON.stringify({ fehler: message }), target);
      }
    }
    await setLanguage(run, "de");
  });

  test("a missing file or a folder answers 404 with an empty plain body", async () => {
    for (const target of ["/cover/fehlt.jpg", "/cover/ordner.jpg", "/cover/a"]) {
      const reply = await request(run.port, { target });
      assert.equal(reply.statusLine, "HTTP/1.1 404 Not Found", target);
      assert.equal(reply.header("Content-Type"), "text/plain", target);
      assert.equal(reply.header("Content-Length"), "0", target);
      assert.equal(reply.body.length, 0, target);
    }
  });
});

describe("removing covers", () => {
  let run;
  before(async () => {
    run = await start();
    for (const [kuenstler, cover_datei] of [["A", "1_a.jpg"], ["B", "shared.jpg"], ["C", "shared.jpg"],
      ["D", "4_d.jpg"]]) {
      await saveRecord(run, { id: "", kuenstler, cover_datei });
    }
    for (const name of ["1_a.jpg", "shared.jpg", "4_d.jpg", "orphan.jpg"]) putCover(run, name);
    fs.writeFileSync(path.join(run.folder, "outside.jpg"), "keep");
  });
  after(() => stop(run));

  // Steps in order; each names the files that exist and the covers stored afterwards.
  const steps = [
    { why: "another record still names it; the record given loses its name all the same",
      fields: { datei: "shared.jpg", id: "2" }, geloescht: false, present: ["shared.jpg"],
      stored: "1|1_a.jpg\n2|\n3|shared.jpg\n4|4_d.jpg\n" },
    { why: "now only the record given names it",
      fields: { datei: "shared.jpg", id: "3" }, geloescht: true, absent: ["shared.jpg"],
      stored: "1|1_a.jpg\n2|\n3|\n4|4_d.jpg\n" },
    { why: "a blank id excepts nobody", fields: { datei: "1_a.jpg", id: " " }, geloescht: false,
      present: ["1_a.jpg"], stored: "1|1_a.jpg\n2|\n3|\n4|4_d.jpg\n" },
    { why: "an id that no record has excepts nobody", fields: { datei: "4_d.jpg", id: "99" }, geloescht: false,
      present: ["4_d.jpg"], stored: "1|1_a.jpg\n2|\n3|\n4|4_d.jpg\n" },
    { why: "the record given names another file and keeps it", fields: { datei: "orphan.jpg", id: "4" },
      geloescht: true, absent: ["orphan.jpg"], stored: "1|1_a.jpg\n2|\n3|\n4|4_d.jpg\n" },
    { why: "a missing file", fields: { datei: "4_d.jpg.bak", id: "" }, geloescht: false,
      stored: "1|1_a.jpg\n2|\n3|\n4|4_d.jpg\n" },
    { why: "an unsafe name", fields: { datei: "../outside.jpg", id: "" }, geloescht: false,
      stored: "1|1_a.jpg\n2|\n3|\n4|4_d.jpg\n" },
    { why: "nothing given at all", fields: "", geloescht: false, stored: "1|1_a.jpg\n2|\n3|\n4|4_d.jpg\n" },
    { why: "the own record's use does not count", fields: { datei: "4_d.jpg", id: "4" }, geloescht: true,
      absent: ["4_d.jpg"], stored: "1|1_a.jpg\n2|\n3|\n4|\n" },
  ];

  test("files are deleted only when no other record names them", async () => {
    for (const { why, fields, geloescht, present = [], absent = [], stored } of steps) {
      const reply = await post(run.port, "/api/cover/entfernen", fields);
      assert.equal(reply.status, 200, why);
      assert.equal(reply.text, JSON.stringify({ ok: true, geloescht }), why);
      for (const name of present) assert.ok(coverExists(run, name), `${why}: ${name} kept`);
      for (const name of absent) assert.ok(!coverExists(run, name), `${why}: ${name} deleted`);
      assert.equal(storedCovers(run), stored, why);
    }
    assert.equal(fs.readFileSync(path.join(run.folder, "outside.jpg"), "utf8"), "keep");
  });
});

describe("record saves and deletions clean up replaced covers", () => {
  let run;
  before(async () => {
    run = await start();
    const records = [["1", "7_a.jpg"], ["2", "8_a.jpg"], ["3", "8_a.jpg"], ["4", "9_a.jpg"], ["5", "10_a.jpg"],
      ["6", "10_a.jpg"], ["7", "../outside.jpg"], ["8", "11_a.jpg"]];
    for (const [, cover_datei] of records) await saveRecord(run, { id: "", cover_datei });
    for (const name of ["7_a.jpg", "7_b.jpg", "8_a.jpg", "8_b.jpg", "9_a.jpg", "10_a.jpg", "11_a.jpg"]) {
      putCover(run, name);
    }
    fs.writeFileSync(path.join(run.folder, "outside.jpg"), "keep");
  });
  after(() => stop(run));

  test("a save that replaces the cover deletes the old file unless another record names it", async () => {
    await saveRecord(run, { id: "1", cover_datei: "7_b.jpg" });
    assert.ok(!coverExists(run, "7_a.jpg"));
    assert.ok(coverExists(run, "7_b.jpg"));

    await saveRecord(run, { id: "2", cover_datei: "8_b.jpg" });
    assert.ok(coverExists(run, "8_a.jpg"), "record 3 still names it");
    await saveRecord(run, { id: "3", cover_datei: "" });
    assert.ok(!coverExists(run, "8_a.jpg"), "emptying the last name deletes it");
    assert.ok(coverExists(run, "8_b.jpg"));
  });

  test("a save that keeps the cover, or names an unsafe one, deletes nothing", async () => {
    await saveRecord(run, { id: "8", notizen: "x" });
    await saveRecord(run, { id: "8", cover_datei: "  11_a.jpg  " });
    assert.ok(coverExists(run, "11_a.jpg"));
    await saveRecord(run, { id: "7", cover_datei: "" });
    assert.equal(fs.readFileSync(path.join(run.folder, "outside.jpg"), "utf8"), "keep");
  });

  test("a deletion deletes the record's cover unless another record names it", async () => {
    assert.equal((await post(run.port, "/api/platten/loeschen", { id: "4" })).status, 200);
    assert.ok(!coverExists(run, "9_a.jpg"));

    assert.equal((await post(run.port, "/api/platten/loeschen", { id: "5" })).status, 200);
    assert.ok(coverExists(run, "10_a.jpg"), "record 6 still names it");
    assert.equal((await post(run.port, "/api/platten/loeschen", { id: "6" })).status, 200);
    assert.ok(!coverExists(run, "10_a.jpg"));

    assert.equal((await post(run.port, "/api/platten/loeschen", { id: "99" })).status, 404);
    assert.equal(storedCovers(run), "1|7_b.jpg\n2|8_b.jpg\n3|\n7|\n8|11_a.jpg\n");
  });
});

describe("image addresses", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("only http and https addresses with a host are taken", async () => {
    const refused = ["ftp://host/x.jpg", "https:///x.jpg", "http://", "https:/host/x.jpg", "//host/x.jpg",
      "host/x.jpg", "", " https://host/x.jpg", "https://my host/x.jpg", "https://host:8443/x.jpg",
      "https://user@host/x.jpg"];
    for (const [sprache, message] of [["de", "Ungültige Bildadresse."], ["en", "Invalid image address."]]) {
      await setLanguage(run, sprache);
      for (const url of refused) {
        const reply = await post(run.port, "/api/cover", { url, kuenstler: "A", id: "1" });
        assert.equal(reply.status, 400, url);
        assert.equal(reply.text, JSON.stringify({ fehler: message }), url);
      }
    }
    await setLanguage(run, "de");
    assert.deepEqual(fs.readdirSync(photos(run)), []);
  });
});

describe("downloading covers", () => {
  let server;
  let run;
  before(async () => {
    server = await startTlsServer();
    run = await start({ extra: envFor(server) });
  });
  after(async () => {
    await stop(run);
    await server.close();
  });

  async function download(fields, handler) {
    server.handler = handler;
    const reply = await post(run.port, "/api/cover", fields);
    return { reply, received: server.requests.at(-1) };
  }

  test("the image is saved under a name from the record and the answer's type, byte for byte", async () => {
    const { reply, received } = await download(
      { url: "https://i.discogs.com/images/R-42.jpg?size=600", kuenstler: "ABBA", album: "Gold", id: "42" },
      answer(200, PNG, { "content-type": "image/png" }));
    assert.equal(reply.status, 200, reply.text);
    assert.equal(reply.text, JSON.stringify({ datei: "42_abba-gold.png", groesse: PNG.length }));
    assert.deepEqual(fs.readFileSync(photos(run, "42_abba-gold.png")), PNG);
    assert.equal(received.method, "GET");
    assert.equal(received.url, "/images/R-42.jpg?size=600");
    assert.equal(received.headers.host, "i.discogs.com");
    assert.equal(received.headers.referer, "https://www.discogs.com/");
    assert.match(received.headers["user-agent"], /^Mozilla\/5\.0 \(/);
    assert.equal(sqlite(dbPath(run.folder), "SELECT COUNT(*) FROM platten;").trim(), "0",
      "a download changes no record");
  });

  test("addresses and content types decide host, path and extension", async () => {
    const jpeg = Buffer.from("ffd8ffe000104a464946", "hex");
    const cases = [
      { url: "https://img.example.test/a/b.webp", type: "image/avif", datei: "1_abba-gold.webp", path: "/a/b.webp" },
      { url: "https://img.example.test/a/b.jpg?size=600", type: "image/avif", datei: "1_abba-gold.jpg",
        path: "/a/b.jpg?size=600" },
      { url: "https://img.example.test/b.webp", type: "image/png", datei: "1_abba-gold.png", path: "/b.webp" },
      { url: "https://img.example.test/b.webp", type: "image/jpeg", datei: "1_abba-gold-2.jpg", path: "/b.webp" },
      { url: "https://img.example.test/scan.GIF", type: null, datei: "1_abba-gold.gif", path: "/scan.GIF" },
      { url: "https://img.example.test", type: "image/bmp", datei: "1_abba-gold.bmp", path: "/" },
      // The scheme is only recognised: the fetch always goes over TLS to the same host.
      { url: "http://img.example.test/c.webp", type: null, datei: "1_abba-gold-2.webp", path: "/c.webp" },
      { url: "HTTPS://IMG.EXAMPLE.TEST/x.jpg", type: "image/jpeg", datei: "1_abba-gold-3.jpg", path: "/x.jpg" },
    ];
    for (const { url, type, datei, path: expectedPath } of cases) {
      const headers = type ? { "content-type": type } : {};
      const { reply, received } = await download({ url, kuenstler: "ABBA", album: "Gold", id: "1" },
        answer(200, jpeg, headers));
      assert.equal(reply.status, 200, `${url}: ${reply.text}`);
      assert.equal(reply.text, JSON.stringify({ datei, groesse: jpeg.length }), url);
      assert.equal(received.url, expectedPath, url);
      assert.equal(received.headers.host.toLowerCase(), "img.example.test", url);
      assert.deepEqual(fs.readFileSync(photos(run, datei)), jpeg, url);
    }
  });

  test("an address is sent escaped as a browser would send it", async () => {
    const cases = [
      ["https://img.example.test/my cover.jpg", "/my%20cover.jpg"],
      ["https://img.example.test/Ärzte – \"Live\" {1}.jpg?s=6 0&t='a'", "/%C3%84rzte%20%E2%80%93%20%22Live%22%20%7B1%7D.jpg?s=6%200&t=%27a%27"],
      ["https://img.example.test/a%20b.jpg#oben", "/a%20b.jpg"],
      ["https://img.example.test\\scans\\c.jpg  ", "/scans/c.jpg"],
    ];
    for (const [url, expectedPath] of cases) {
      const { reply, received } = await download({ url, album: "Escaped", id: "3" },
        answer(200, "img", { "content-type": "image/jpeg" }));
      assert.equal(reply.status, 200, `${url}: ${reply.text}`);
      assert.equal(received.url, expectedPath, url);
      assert.equal(received.headers.host, "img.example.test", url);
    }
  });

  // 500 bytes of the body arrive, then the connection closes.
  const cutAfter = (headers) => (req, res) => {
    res.writeHead(200, headers);
    res.write(Buffer.alloc(500, 0xff), () => res.destroy());
  };

  async function expectCutBodyRefused(name, handler) {
    const before = fs.readdirSync(photos(run)).sort();
    for (const sprache of ["de", "en"]) {
      await setLanguage(run, sprache);
      const { reply } = await download({ url: "https://i.discogs.com/cut.jpg", album: "Cut", id: "5" }, handler);
      assert.equal(reply.status, 502, `${sprache} ${name}: ${reply.text}`);
      assert.deepEqual(JSON.parse(reply.text), { fehler: "Cover konnte nicht vollständig geladen werden." });
    }
    await setLanguage(run, "de");
    assert.deepEqual(fs.readdirSync(photos(run)).sort(), before, "no cut image is kept");
  }

  test("a body that ends before its announced length is a failure and leaves no file", () =>
    expectCutBodyRefused("announced length", cutAfter({ "content-type": "image/jpeg", "content-length": "1000" })));

  test("a body in chunks that ends without its last chunk is a failure and leaves no file",
    unlessWine("Wine's WinHTTP reports a chunked body cut off by a closed connection as complete"),
    () => expectCutBodyRefused("chunks without their end", cutAfter({ "content-type": "image/jpeg" })));

  test("a host name under .invalid does not resolve, and no connection is claimed for it", async () => {
    const requestsBefore = server.requests.length;
    const reply = await post(run.port, "/api/cover", { url: "https://nohost.invalid/x.jpg", id: "8" });
    assert.equal(reply.status, 502);
    assert.deepEqual(JSON.parse(reply.text), { fehler: "nohost.invalid ist nicht erreichbar (keine Internetverbindung?)." });
    assert.equal(server.requests.length, requestsBefore, "nothing reached any server");
  });

  async function expectStatusRefused(cases) {
    const before = fs.readdirSync(photos(run)).sort();
    for (const sprache of ["de", "en"]) {
      await setLanguage(run, sprache);
      for (const [handler, status] of cases) {
        const { reply } = await download({ url: "https://i.discogs.com/x.jpg", id: "42" }, handler);
        assert.equal(reply.status, 502, `${sprache} ${status}`);
        assert.equal(reply.text, JSON.stringify({ fehler: `Cover konnte nicht geladen werden (Fehler ${status}).` }));
      }
    }
    await setLanguage(run, "de");
    assert.deepEqual(fs.readdirSync(photos(run)).sort(), before);
  }

  test("a refused answer gives its status in German whatever the language", () => expectStatusRefused([
    [answer(403, "Forbidden", { "content-type": "text/plain" }), 403],
    [answer(404, PNG, { "content-type": "image/png" }), 404],
  ]));

  // The stand-in sends an empty body as a single last chunk.
  test("an empty answer gives its status in German whatever the language",
    unlessWine("Wine's WinHTTP fails the data query after an empty chunked body"),
    () => expectStatusRefused([[answer(200, "", { "content-type": "image/jpeg" }), 200]]));

  test("when all 199 names are taken nothing is overwritten", async () => {
    putCover(run, "6_full.jpg", "first");
    for (let n = 2; n <= 199; n++) putCover(run, `6_full-${n}.jpg`, `copy ${n}`);
    for (const [sprache, message] of [["de", "Cover konnte nicht gespeichert werden."],
      ["en", "The cover could not be saved."]]) {
      await setLanguage(run, sprache);
      const { reply } = await download({ url: "https://i.discogs.com/x.jpg", album: "Full", id: "6" },
        answer(200, "new", { "content-type": "image/jpeg" }));
      assert.equal(reply.status, 500);
      assert.equal(reply.text, JSON.stringify({ fehler: message }));
    }
    await setLanguage(run, "de");
    assert.equal(fs.readFileSync(photos(run, "6_full.jpg"), "utf8"), "first");
    assert.equal(fs.readFileSync(photos(run, "6_full-199.jpg"), "utf8"), "copy 199");
  });

  test("while the image host keeps the program waiting, other requests are served at once", async () => {
    let held = null;
    server.handler = (req, res) => { held = res; };
    const pending = post(run.port, "/api/cover", { url: "https://i.discogs.com/slow.jpg", album: "Slow", id: "9" });
    const deadline = Date.now() + 10000;
    while (!held && Date.now() < deadline) await sleep(20);
    assert.ok(held, "the download reached the image host");

    const begun = Date.now();
    const status = await request(run.port, { target: "/api/status" });
    assert.equal(status.status, 200);
    // The name the download would have taken goes to an upload made during the wait.
    const upload = await post(run.port, "/api/cover/hochladen",
      { daten: Buffer.from("up").toString("base64"), album: "Slow", id: "9" });
    assert.equal(JSON.parse(upload.text).datei, "9_slow.jpg");
    assert.ok(Date.now() - begun < 2000, `answered after ${Date.now() - begun} ms`);

    held.writeHead(200, { "content-type": "image/jpeg" });
    held.end("down");
    const reply = await pending;
    assert.equal(reply.text, JSON.stringify({ datei: "9_slow-2.jpg", groesse: 4 }));
    assert.equal(fs.readFileSync(photos(run, "9_slow.jpg"), "utf8"), "up");
    assert.equal(fs.readFileSync(photos(run, "9_slow-2.jpg"), "utf8"), "down");
  });
});

describe("downloading covers without an answer", () => {
  let run;
  before(async () => {
    const probe = net.createServer();
    await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
    const { port } = probe.address();
    await new Promise((resolve) => probe.close(resolve));
    run = await start({ extra: withoutProxies({ KORVANTA_TEST_CONNECT_PORT: String(port) }) });
  });
  after(() => stop(run));

  test("a refused connection gives the client's German text", async () => {
    for (const sprache of ["de", "en"]) {
      await setLanguage(run, sprache);
      const reply = await post(run.port, "/api/cover", { url: "https://img.example.test/x.jpg" });
      assert.equal(reply.status, 502, sprache);
      assert.match(JSON.parse(reply.text).fehler, /^Verbindung zu img\.example\.test fehlgeschlagen \(Code \d+\)\.$/);
    }
    assert.deepEqual(fs.readdirSync(photos(run)), []);
  });
});
