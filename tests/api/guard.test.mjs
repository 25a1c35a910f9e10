// Only our own page may talk to the server: foreign hosts and cross-site requests are refused
// before any handler runs, while the page's same-origin requests and local tools pass.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { fakePrograms, request, sleep, start, stop, waitForExit } from "./harness.mjs";

const DENIED = '{"fehler":"Zugriff verweigert."}';

describe("request guard", () => {
  let run;
  before(async () => { run = await start(); });
  after(() => stop(run));

  test("a Host other than our loopback address and port is refused", async () => {
    const refused = [`evil.example:${0}`, "evil.example", "127.0.0.1", "127.0.0.1:1", "localhost", "127.0.0.2:PORT", null];
    for (const template of refused) {
      const host = template === null ? null : template.replace("PORT", run.port).replace(":0", `:${run.port}`);
      const reply = await request(run.port, { target: "/api/lebt", host });
      assert.equal(reply.statusLine, "HTTP/1.1 403 Error", String(host));
      assert.equal(reply.text, DENIED);
    }
    for (const host of [`127.0.0.1:${run.port}`, `localhost:${run.port}`, `LocalHost:${run.port}`]) {
      assert.equal((await request(run.port, { target: "/api/lebt", host })).status, 200, host);
    }
  });

  test("two Host headers are refused", async () => {
    const reply = await request(run.port, { target: "/api/lebt", headers: { Host: "evil.example" } });
    assert.equal(reply.status, 403);
  });

  test("cross-origin POSTs are refused, same-origin and header-less ones pass", async () => {
    const own = `http://127.0.0.1:${run.port}`;
    const cases = [
      [{ Origin: "http://evil.example" }, 403],
      [{ Origin: "null" }, 403],
      [{ Origin: `http://127.0.0.1:${run.port + 1}` }, 403],
      [{ Origin: `https://127.0.0.1:${run.port}` }, 403],
      [{ "Sec-Fetch-Site": "cross-site" }, 403],
      [{ "Sec-Fetch-Site": "same-site" }, 403],
      [{ "Sec-Fetch-Site": "none" }, 403],
      [{ "Sec-Fetch-Site": "same-origin", Origin: "http://evil.example" }, 403],
      [{ "Sec-Fetch-Site": "same-origin", Origin: own }, 200],
      [{ "Sec-Fetch-Site": "same-origin", Origin: `http://localhost:${run.port}` }, 200],
      [{ "Sec-Fetch-Site": "same-origin" }, 200],
      [{ Origin: own }, 200],
      [{}, 200],
    ];
    for (const [headers, status] of cases) {
      const reply = await request(run.port, { method: "POST", target: "/api/lebt", headers, body: "x=1" });
      assert.equal(reply.status, status, JSON.stringify(headers));
      if (status === 403) assert.equal(reply.text, DENIED);
    }
  });

  test("a cross-site GET under /api/ or /cover/ is refused, the page itself may be opened", async () => {
    const cases = [
      ["/api/lebt", "cross-site", 403], ["/api/tschuess", "same-site", 403], ["/cover/a.jpg", "cross-site", 403],
      ["/api/lebt", "same-origin", 200], ["/api/lebt", "none", 200], ["/", "cross-site", 200], ["/symbol.png", "same-site", 200],
    ];
    for (const [target, site, status] of cases) {
      const reply = await request(run.port, { target, headers: { "Sec-Fetch-Site": site } });
      assert.equal(reply.status, target.startsWith("/cover/") && status === 200 ? 404 : status, `${target} ${site}`);
    }
  });
});

describe("a refused goodbye changes nothing", () => {
  test("a foreign page cannot end the program", async () => {
    const run = await start({ display: true, pathFirst: fakePrograms(["xdg-open"]) });
    try {
      await request(run.port, { target: "/api/lebt" });
      const forged = await request(run.port, { method: "POST", target: "/api/tschuess", body: "x=1",
        headers: { Origin: "http://evil.example", "Sec-Fetch-Site": "cross-site" } });
      assert.equal(forged.status, 403);
      const imageTag = await request(run.port, { target: "/api/tschuess", headers: { "Sec-Fetch-Site": "cross-site" } });
      assert.equal(imageTag.status, 403);
      assert.equal(await waitForExit(run, 5500), null, "still running after more than three quiet seconds");
    } finally { await stop(run); }
  });
});
