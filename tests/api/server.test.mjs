// The HTTP server seen from outside: ports, limits, framing, paths and the reply layout.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { exchange, parseReply, request, start, stop } from "./harness.mjs";

const UI = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../ui");

describe("one running server", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("every reply has its headers in one order and the connection closes", async () => {
    const { bytes, closedBy } = await exchange(run.port, [`GET /api/lebt HTTP/1.1\r\nHost: 127.0.0.1:${run.port}\r\n\r\n`]);
    assert.equal(closedBy, "server");
    const reply = parseReply(bytes);
    assert.equal(reply.statusLine, "HTTP/1.1 200 OK");
    assert.deepEqual(reply.headers.map(([name]) => name),
      ["Content-Type", "Cache-Control", "X-Content-Type-Options", "X-Frame-Options", "Content-Length", "Connection"]);
    assert.deepEqual(reply.headers.map(([, value]) => value),
      ["application/json; charset=utf-8", "no-store", "nosniff", "DENY", "11", "close"]);
    assert.equal(reply.text, '{"ok":true}');
  });

  test("unknown addresses and refused methods answer 404 with the German message", async () => {
    for (const [method, target] of [["GET", "/gibtsnicht"], ["POST", "/api/nix"], ["GET", "/api/lebt/mehr"], ["GET", "/API/LEBT"]]) {
      const reply = await request(run.port, { method, target, body: method === "POST" ? "x=1" : null });
      assert.equal(reply.statusLine, "HTTP/1.1 404 Error", target);
      assert.equal(reply.header("Content-Type"), "application/json; charset=utf-8");
      assert.equal(reply.text, '{"fehler":"Unbekannte Adresse."}');
    }
  });

  test("the path is decoded and the query split off before matching", async () => {
    for (const target of ["/api%2Flebt", "/api/lebt?x=1&y=%2F", "/api%2flebt?"]) {
      const reply = await request(run.port, { target });
      assert.equal(reply.status, 200, target);
      assert.equal(reply.text, '{"ok":true}');
    }
    const page = await request(run.port, { target: "/index.html?x=1" });
    assert.equal(page.status, 200);
    assert.equal(page.header("Content-Type"), "text/html; charset=utf-8");
  });

  test("the page and its images are served byte for byte with their types", async () => {
    const cases = [
      ["/favicon.ico", "image/x-icon", "favicon.ico"],
      ["/symbol.png", "image/png", "symbol.png"],
      ["/logo.png", "image/png", "logo.png"],
    ];
    for (const [target, type, file] of cases) {
      const reply = await request(run.port, { target });
      assert.equal(reply.header("Content-Type"), type, target);
      assert.ok(reply.body.equals(fs.readFileSync(path.join(UI, file))), `${target} differs from ui/${file}`);
      assert.equal(Number(reply.header("Content-Length")), reply.body.length);
    }
    const root = await request(run.port, { target: "/" });
    const index = await request(run.port, { target: "/index.html" });
    assert.ok(root.body.equals(index.body));
    assert.match(root.text, /^<!DOCTYPE html>/);
    assert.match(root.text, /<title>Korvanta<\/title>/);
    assert.doesNotMatch(root.text, /@@[A-Z]+@@/, "every slot of the page is filled");
  });

  test("a body sent in pieces under a lower-case length header is read whole", async () => {
    const body = "a=1&" + "x".repeat(20000) + "&z=2";
    const head = `POST /api/lebt HTTP/1.1\r\nHost: 127.0.0.1:${run.port}\r\ncontent-length: ${body.length}\r\n\r\n`;
    const { bytes } = await exchange(run.port, [head, body.slice(0, 7000), body.slice(7000, 15000), body.slice(15000)],
      { pauseMs: 150 });
    const reply = parseReply(bytes);
    assert.equal(reply.status, 200);
    assert.equal(reply.text, '{"ok":true}');
  });

  test("the body is exactly its stated length: a pipelined request after it is neither stored nor served", async () => {
    const host = `Host: 127.0.0.1:${run.port}`;
    const body = "id=&album=Tago+Mago&kuenstler=Can";
    const next = `POST /api/platten/speichern HTTP/1.1\r\n${host}\r\nContent-Length: 17\r\n\r\nid=&notizen=zwei`;
    const { bytes, closedBy } = await exchange(run.port,
      [`POST /api/platten/speichern HTTP/1.1\r\n${host}\r\nContent-Length: ${body.length}\r\n\r\n${body}${next}`]);
    assert.equal(closedBy, "server");
    assert.equal(bytes.toString("latin1").split("HTTP/1.1 ").length - 1, 1, "one reply on one connection");
    const saved = JSON.parse(parseReply(bytes).text);
    assert.equal(saved.kuenstler, "Can");
    assert.equal(saved.notizen, "");
    const listed = JSON.parse((await request(run.port, { target: "/api/platten" })).text).platten;
    assert.deepEqual(listed.map((r) => [r.id, r.kuenstler, r.notizen]), [[saved.id, "Can", ""]]);
  });

  test("a body cut short by a peer that closes its side is refused with 400 and applies nothing", async () => {
    const before = (await request(run.port, { target: "/api/platten" })).text;
    const body = "id=&kuenstler=Faust&album=So+Far&notizen=" + "n".repeat(200);
    const head = `POST /api/platten/speichern HTTP/1.1\r\nHost: 127.0.0.1:${run.port}\r\nContent-Length: ${body.length}\r\n\r\n`;
    const bytes = await new Promise((resolve) => {
      const socket = net.connect({ host: "127.0.0.1", port: run.port }, () => socket.end(head + body.slice(0, 40)));
      const got = [];
      socket.on("data", (d) => got.push(d));
      socket.on("close", () => resolve(Buffer.concat(got)));
    });
    const reply = parseReply(bytes);
    assert.equal(reply?.statusLine, "HTTP/1.1 400 Error");
    assert.equal(reply.text, '{"fehler":"Ungültige Anfrage."}');
    assert.equal((await request(run.port, { target: "/api/platten" })).text, before);
  });

  test("a header without its end past 64 KiB and an early close get no reply", async () => {
    const huge = `GET /api/lebt HTTP/1.1\r\nHost: 127.0.0.1:${run.port}\r\nX-Pad: ${"p".repeat(70000)}`;
    const oversized = await exchange(run.port, [huge]);
    assert.equal(oversized.bytes.length, 0);
    const cut = await new Promise((resolve) => {
      const socket = net.connect({ host: "127.0.0.1", port: run.port }, () => socket.end("GET / HTTP/1.1\r\nHost: x"));
      const got = [];
      socket.on("data", (d) => got.push(d));
      socket.on("close", () => resolve(Buffer.concat(got)));
    });
    assert.equal(cut.length, 0);
    // the server still serves afterwards
    assert.equal((await request(run.port, { target: "/api/lebt" })).status, 200);
  });

  test("a stated body of exactly 48 MiB is served, one byte more closes unanswered", async () => {
    const limit = 50331648;
    const headFor = (n) => `POST /api/lebt HTTP/1.1\r\nHost: 127.0.0.1:${run.port}\r\nContent-Length: ${n}\r\n\r\n`;
    const over = await exchange(run.port, [headFor(limit + 1)]);
    assert.equal(over.bytes.length, 0);
    const body = Buffer.alloc(limit, 0x61);
    const exact = parseReply((await exchange(run.port, [headFor(limit), body])).bytes);
    assert.equal(exact?.status, 200);
  });
});

// These always run: the fallback tests use a configured port with a free range above it, and
// the default test only needs 8778 free (8777 is taken either way, by the test or by another
// program). A busy 8778 fails the test with the reason rather than skipping it.
const { launch, start: startIn, stop: stopRun, tempFolder, waitForExit, writeSettings } = await import("./harness.mjs");

describe("ports", () => {
  const listen = (port) => new Promise((resolve) => {
    const server = net.createServer(() => {});
    server.once("error", () => resolve(null));
    server.listen(port, "127.0.0.1", () => resolve(server));
  });

  // Holds count ports in a row that nobody else uses; the caller closes them.
  async function holdFreeRange(count) {
    for (let attempt = 0; attempt < 50; attempt++) {
      const base = 20000 + Math.floor(Math.random() * 40000);
      const held = [];
      for (let port = base; port < base + count; port++) {
        const server = await listen(port);
        if (!server) break;
        held.push(server);
      }
      if (held.length === count) return { base, held };
      for (const server of held) server.close();
    }
    throw new Error(`no ${count} free ports in a row`);
  }

  test("by default it serves on 8777, and on 8778 when 8777 is taken", async () => {
    const blocker = await listen(8777);  // null: another program holds it, which is just as well
    try {
      const spare = await listen(8778);
      assert.ok(spare, "port 8778 is in use on this machine: stop what holds it, or run the tests in a "
        + "network namespace of their own (unshare -rn)");
      await new Promise((resolve) => spare.close(resolve));
      const run = await startIn();
      try {
        assert.equal(run.port, 8778);
        assert.equal(fs.readFileSync(path.join(run.folder, "Data", "korvanta.port"), "utf8"), "8778");
      } finally { await stopRun(run); }
    } finally { blocker?.close(); }
  });

  test("with the configured port taken the next one serves and the port file names it", async () => {
    const { base, held } = await holdFreeRange(2);
    held[1].close();
    try {
      const folder = tempFolder();
      writeSettings(folder, [`port = ${base}`]);
      const run = await startIn({ folder });
      try {
        assert.equal(run.port, base + 1);
        assert.equal(fs.readFileSync(path.join(folder, "Data", "korvanta.port"), "utf8"), String(base + 1));
      } finally { await stopRun(run); }
    } finally { held[0].close(); }
  });

  test("with all twenty ports from the configured one taken the start fails with exit code 1 and the message", async () => {
    const { base, held } = await holdFreeRange(20);
    try {
      const folder = tempFolder();
      writeSettings(folder, [`port = ${base}`]);
      const run = launch({ folder });
      const ended = await waitForExit(run, 10000);
      assert.equal(ended?.code, 1);
      assert.match(run.stderr, /Der lokale Dienst konnte nicht gestartet werden\./);
    } finally { for (const server of held) server.close(); }
  });
});
