// The server under hostile peers: refusals come before any body is taken, malformed requests get
// 400 at once, a peer that drips its request is cut off after 30 s, and a flood of idle
// connections neither takes a thread each nor keeps a real request waiting.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import { after, before, describe, test } from "node:test";
import { exchange, parseReply, request, sleep, start, stop } from "./harness.mjs";

// Opens a connection, sends head, and resolves with what comes back once the server closes;
// the body the head announces is never sent.
function sendHeadOnly(port, head, timeoutMs = 5000) {
  return exchange(port, [head], { timeoutMs });
}

function threadCount(pid) {
  return Number(fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^Threads:\s+(\d+)/m)[1]);
}

describe("hostile requests", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("a refused request is answered from its header alone, before any body arrives", async () => {
    const host = `127.0.0.1:${run.port}`;
    const cases = [
      [`POST /api/platten/speichern HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 40000000\r\n\r\n`, 403],
      [`POST /api/tschuess HTTP/1.1\r\nHost: ${host}\r\nOrigin: http://evil.example\r\nContent-Length: 40000000\r\n\r\n`, 403],
      [`POST /api/lebt HTTP/1.1\r\nHost: ${host}\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 1000\r\n\r\n`, 403],
      [`POST /api/lebt HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 50331649\r\n\r\n`, null],
      [`POST /api/lebt HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 99999999999999999999\r\n\r\n`, null],
    ];
    for (const [head, status] of cases) {
      const started = Date.now();
      const { bytes, closedBy } = await sendHeadOnly(run.port, head);
      assert.equal(closedBy, "server", head);
      assert.ok(Date.now() - started < 3000, `answered without waiting for the body: ${head}`);
      if (status === null) {
        assert.equal(bytes.length, 0, "a body past the limit is closed unanswered");
      } else {
        const reply = parseReply(bytes);
        assert.equal(reply.status, status, head);
        assert.equal(reply.text, '{"fehler":"Zugriff verweigert."}');
      }
    }
  });

  test("malformed requests are answered 400 at once, well-formed variants are served", async () => {
    const host = `Host: 127.0.0.1:${run.port}`;
    const cases = [
      // [request bytes, expected status]
      [`POST /api/lebt HTTP/1.1\r\n${host}\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nx=1`, 400],
      [`POST /api/lebt HTTP/1.1\r\n${host}\r\nContent-Length: 3\r\ncontent-length: 4\r\n\r\nx=1`, 400],
      [`POST /api/lebt HTTP/1.1\r\n${host}\r\nContent-Length: -3\r\n\r\nx=1`, 400],
      [`POST /api/lebt HTTP/1.1\r\n${host}\r\nContent-Length: drei\r\n\r\nx=1`, 400],
      [`POST /api/lebt HTTP/1.1\r\n${host}\r\nContent-Length: 3x\r\n\r\nx=1`, 400],
      [`POST /api/lebt HTTP/1.1\r\n${host}\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nx=1\r\n0\r\n\r\n`, 400],
      [`POST /api/lebt HTTP/1.1\r\n${host}\r\nContent-Length: 3\r\nTransfer-Encoding: identity\r\n\r\nx=1`, 400],
      [`get /api/lebt HTTP/1.1\r\n${host}\r\n\r\n`, 400],
      [`P0ST /api/lebt HTTP/1.1\r\n${host}\r\n\r\n`, 400],
      [`GET /api/lebt\r\n${host}\r\n\r\n`, 400],
      [`GET /api/lebt HTTP/1.1\r\n${host}\r\nX-Folded: a\r\n b\r\n\r\n`, 400],
      [`GET /api/lebt HTTP/1.1\r\n${host}\r\nBroken line\r\n\r\n`, 400],
      // bare line feeds, whole or only at the end: refused without waiting for more
      [`GET /api/lebt HTTP/1.1\n${host}\n\n`, 400],
      [`GET /api/lebt HTTP/1.1\r\n${host}\n\n`, 400],
      [`GET /api/lebt HTTP/1.1\n`, 400],
      // accepted forms
      [`POST /api/lebt HTTP/1.1\r\n${host}\r\ncontent-length:   3  \r\n\r\nx=1`, 200],
      [`POST /api/lebt HTTP/1.0\r\n${host}\r\nContent-Length: 0\r\n\r\n`, 200],
      [`DELETE /api/lebt HTTP/1.1\r\n${host}\r\n\r\n`, 200],
    ];
    for (const [raw, status] of cases) {
      const started = Date.now();
      const { bytes, closedBy } = await exchange(run.port, [raw], { timeoutMs: 5000 });
      assert.equal(closedBy, "server", JSON.stringify(raw));
      assert.ok(Date.now() - started < 3000, `answered at once: ${JSON.stringify(raw)}`);
      const reply = parseReply(bytes);
      assert.equal(reply?.status, status, JSON.stringify(raw));
      if (status === 400) {
        assert.equal(reply.statusLine, "HTTP/1.1 400 Error");
        assert.equal(reply.text, '{"fehler":"Ungültige Anfrage."}');
      }
    }
  });

  test("256 idle peers hold up no save: the one longest without its whole head makes room", async () => {
    // Half send nothing, half the start of a head; none ever finishes, so the server's own time
    // limit would close them only after 30 s.
    const idle = [];
    const closedByServer = [];
    try {
      for (let i = 0; i < 256; i++) {
        const socket = await new Promise((resolve, reject) => {
          const s = net.connect({ host: "127.0.0.1", port: run.port }, () => resolve(s));
          s.once("error", reject);
        });
        socket.on("error", () => {});
        socket.on("close", () => closedByServer.push(i));
        if (i % 2 === 1) socket.write(`GET /api/lebt HTTP/1.1\r\nHost: 127.0.0.1:${run.port}\r\n`);
        idle.push(socket);
      }
      await sleep(300);
      const threads = threadCount(run.child.pid);
      assert.ok(threads <= 256 + 8, `at most one thread per served connection (${threads})`);

      const reply = await request(run.port, { method: "POST", target: "/api/platten/speichern", body: "id=&kuenstler=Can" });
      assert.equal(reply?.status, 200, "the save is answered while 256 idle peers are connected");
      assert.equal(JSON.parse(reply.text).kuenstler, "Can");
      for (let waited = 0; closedByServer.length === 0 && waited < 5000; waited += 50) await sleep(50);
      assert.deepEqual(closedByServer, [0], "only the oldest idle peer was closed; the others are still connected");
      assert.ok(threadCount(run.child.pid) <= 256 + 8, "the thread count stays bounded");
    } finally {
      for (const socket of idle) socket.destroy();
    }
    assert.equal((await request(run.port, { target: "/api/lebt" })).status, 200);
  });

  test("a peer that sends a byte every two seconds is cut off after 30 s", async () => {
    const text = `POST /api/lebt HTTP/1.1\r\nHost: 127.0.0.1:${run.port}\r\nContent-Length: 100\r\n\r\n` + "x".repeat(100);
    const started = Date.now();
    const pieces = [...text].slice(0, 40);
    const { bytes, closedBy } = await exchange(run.port, pieces, { pauseMs: 2000, timeoutMs: 60000 });
    const seconds = (Date.now() - started) / 1000;
    assert.notEqual(closedBy, "timeout", "the server closed the connection");
    assert.equal(bytes.length, 0, "no reply to a request that never finished in time");
    assert.ok(seconds >= 29 && seconds < 34, `closed after ${seconds} s`);
  });
});
