// The Discogs endpoints against the real program, with a local TLS server in Discogs' place:
// what reaches Discogs, how its answers and failures come back, and that waiting blocks nothing.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { WINDOWS, exchange, parseReply, post, request, sleep, start, stop, tempFolder, writeSettings } from "./harness.mjs";
import { answer, envFor, neverAnswers, startSilentServer, startTlsServer, streamBytes } from "./tls.mjs";

const TOKEN = "Geheim-Token-4711";
const BODY_LIMIT = 41943040;
const JSON_TYPE = "application/json; charset=utf-8";
// Odd spacing and non-ASCII letters, so any re-encoding on the way would show.
const BODY = '{ "id" : 1996442,\n  "username": "sammler_1", "name": "Jörg Müller" }\n';

const NO_TOKEN = ["Kein Discogs-Token hinterlegt. Bitte in den Einstellungen eintragen.",
  "No Discogs token stored. Please add one in the settings."];
const BAD_USER = ["Kein gültiger Discogs-Benutzername.", "Not a valid Discogs user name."];
const BAD_NUMBER = ["Ungültige Discogs-Nummer.", "Invalid Discogs number."];
const BAD_SEARCH = ["Ungültige Anfrage.", "Invalid request."];
const TOKEN_REJECTED = ["Discogs lehnt den Token ab. Bitte in den Einstellungen prüfen.",
  "Discogs rejected the token. Please check it in the settings."];

// The code each HTTPS client gives a failure in its "Code %lu" text: WinHTTP's error numbers on
// Windows, libcurl's on Linux. An untrusted chain is 12175 on Windows and 12157 under Wine.
const FAILURE_CODES = WINDOWS
  ? { plainHttpRedirect: [12156], tooManyRedirects: [12156], refused: [12029], untrusted: [12175, 12157] }
  : { plainHttpRedirect: [1], tooManyRedirects: [47], refused: [7], untrusted: [60] };
const connectFailed = (codes) => codes.map((code) => `Verbindung zu api.discogs.com fehlgeschlagen (Code ${code}).`);

// A program start with a settings file; token null leaves the token out.
function startWith({ token = TOKEN, language = "de", extra = {} } = {}) {
  const folder = tempFolder();
  const lines = [`sprache = ${language}`];
  if (token !== null) lines.push(`discogs_token = ${token}`);
  writeSettings(folder, lines);
  return start({ folder, extra });
}

async function setLanguage(run, language) {
  assert.equal((await post(run.port, "/api/sprache", { sprache: language })).status, 200);
}

// One GET to the program that may wait longer than the harness's usual 20 s.
async function slowGet(port, target, timeoutMs = 60000) {
  const head = `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
  const { bytes } = await exchange(port, [Buffer.from(head, "latin1")], { timeoutMs });
  return parseReply(bytes);
}

async function timed(promise) {
  const begun = Date.now();
  const result = await promise;
  return { result, ms: Date.now() - begun };
}

// A port on which nothing listens, for a refused connection.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const users = (name) => ["ordner", "felder", "sammlung"].map((endpoint) => ({
  target: `/api/discogs/${endpoint}?benutzer=${name}`,
  base: endpoint === "felder" ? "fields" : "folders",
  endpoint,
}));

describe("forwarding to Discogs", () => {
  let server;
  let run;
  before(async () => {
    server = await startTlsServer(answer(200, BODY));
    run = await startWith({ extra: envFor(server) });
  });
  after(async () => { await stop(run); await server.close(); });
  beforeEach(() => {
    server.requests.length = 0;
    server.handler = answer(200, BODY);
  });

  // Asks the program for target and checks that exactly one request for discogsPath arrived
  // and that Discogs' body came back unchanged; discogsPath null: refused with message, nothing sent.
  async function expectForwarded(target, discogsPath, message = null) {
    server.requests.length = 0;
    const reply = await request(run.port, { target });
    if (discogsPath === null) {
      assert.equal(reply.status, 400, target);
      assert.deepEqual(JSON.parse(reply.text), { fehler: message }, target);
      assert.equal(server.requests.length, 0, `${target} must not reach Discogs`);
      return;
    }
    assert.equal(reply.status, 200, `${target}: ${reply.text}`);
    assert.equal(reply.header("content-type"), JSON_TYPE);
    assert.equal(reply.text, BODY, target);
    assert.deepEqual(server.requests.map((r) => [r.method, r.url]), [["GET", discogsPath]], target);
  }

  test("each endpoint asks for its Discogs path, token in the header only, and passes the body on", async () => {
    const cases = [
      ["/api/discogs/ich", "/oauth/identity"],
      ["/api/discogs/ordner?benutzer=sammler_1", "/users/sammler_1/collection/folders"],
      ["/api/discogs/felder?benutzer=sammler_1", "/users/sammler_1/collection/fields"],
      ["/api/discogs/sammlung?benutzer=sammler_1&ordner=3&seite=2",
        "/users/sammler_1/collection/folders/3/releases?page=2&per_page=100&sort=added&sort_order=desc"],
      ["/api/discogs/suche?q=nevermind&type=release&per_page=3", "/database/search?q=nevermind&type=release&per_page=3"],
      ["/api/discogs/preis/249504", "/marketplace/stats/249504?curr_abbr=EUR"],
      ["/api/discogs/release/249504", "/releases/249504"],
    ];
    for (const [target, discogsPath] of cases) {
      await expectForwarded(target, discogsPath);
      const [sent] = server.requests;
      assert.equal(sent.headers.authorization, `Discogs token=${TOKEN}`, target);
      assert.equal(sent.headers.host, "api.discogs.com", target);
      assert.ok(!sent.url.includes(TOKEN) && !sent.url.includes("token="), `${target} put the token in ${sent.url}`);
    }
  });

  test("requests to the API carry the product's agent and the fixed accept headers", async () => {
    await expectForwarded("/api/discogs/ich", "/oauth/identity");
    const { headers } = server.requests[0];
    assert.equal(headers["user-agent"], "Korvanta/1.0 +https://korvanta.de");
    assert.equal(headers.accept, "image/avif, image/webp, image/*, application/json, */*");
    assert.equal(headers["accept-language"], "de,en;q=0.8");
    assert.equal(headers["accept-encoding"], "identity");
    assert.equal(headers.referer, undefined);
  });

  test("the search query goes on byte for byte, still encoded, also when there is none", async () => {
    const cases = [
      ["/api/discogs/suche", "/database/search?"],
      ["/api/discogs/suche?", "/database/search?"],
      ["/api/discogs/suche?q=Tago+Mago&artist=Can%2FHolger%20Czukay&format=Vinyl%2CLP&x=%C3%A4&&y",
        "/database/search?q=Tago+Mago&artist=Can%2FHolger%20Czukay&format=Vinyl%2CLP&x=%C3%A4&&y"],
      ["/api/discogs/suche?barcode=5%20099749%20534728&per_page=5", "/database/search?barcode=5%20099749%20534728&per_page=5"],
    ];
    for (const [target, discogsPath] of cases) await expectForwarded(target, discogsPath);
  });

  test("a search query with token= anywhere in it is refused", async () => {
    for (const query of ["token=x", "q=a&token=", "q=mytoken=1", "type=release&per_page=3&token=abc"]) {
      await expectForwarded(`/api/discogs/suche?${query}`, null, BAD_SEARCH[0]);
    }
  });

  test("user names: trimmed, up to 63 bytes of letters, digits, dot, hyphen and underscore", async () => {
    const name63 = "a".repeat(63);
    const cases = [
      [name63, name63],
      [`${name63}b`, null],
      ["Ab-9.x_Z", "Ab-9.x_Z"],
      ["%20sammler_1%20", "sammler_1"],
      ["+sammler_1%09", "sammler_1"],
      [`%20${name63}%20`, name63],
      ["", null],
      ["%20%20", null],
      ["sam%20mler", null],
      ["m%C3%BCller", null],
      ["..%2Fadmin", null],
      ["a%3Fb", null],
      ["a%2Bb", null],
    ];
    for (const [given, forwarded] of cases) {
      for (const { target, base, endpoint } of users(given)) {
        const expected = forwarded === null ? null : endpoint === "sammlung"
          ? `/users/${forwarded}/collection/folders/0/releases?page=1&per_page=100&sort=added&sort_order=desc`
          : `/users/${forwarded}/collection/${base}`;
        await expectForwarded(target, expected, BAD_USER[0]);
      }
    }
    await expectForwarded("/api/discogs/sammlung?ordner=1", null, BAD_USER[0]);
  });

  test("folder and page: missing or blank give 0 and 1, below the floor is raised, digits are read up to the first other byte", async () => {
    const cases = [
      ["", 0, 1],
      ["&ordner=&seite=", 0, 1],
      ["&ordner=-3&seite=0", 0, 1],
      ["&ordner=7&seite=2", 7, 2],
      ["&ordner=%2012abc&seite=+3", 12, 3],
      ["&ordner=abc&seite=x9", 0, 1],
      ["&ordner=%2B5&seite=-5", 5, 1],
    ];
    for (const [fields, folder, page] of cases) {
      await expectForwarded(`/api/discogs/sammlung?benutzer=sammler_1${fields}`,
        `/users/sammler_1/collection/folders/${folder}/releases?page=${page}&per_page=100&sort=added&sort_order=desc`);
    }
  });

  test("release and price numbers: digits only after decoding; an empty number still goes to Discogs", async () => {
    const cases = [
      ["/api/discogs/release/12a", null],
      ["/api/discogs/release/-1", null],
      ["/api/discogs/release/1+2", null],
      ["/api/discogs/release/1%2F2", null],
      ["/api/discogs/release/%31%32", "/releases/12"],
      ["/api/discogs/release/", "/releases/"],
      ["/api/discogs/preis/x1", null],
      ["/api/discogs/preis/3%20", null],
      ["/api/discogs/preis/", "/marketplace/stats/?curr_abbr=EUR"],
    ];
    for (const [target, discogsPath] of cases) await expectForwarded(target, discogsPath, BAD_NUMBER[0]);
  });

  test("a redirect to another host is followed without the token", async () => {
    server.handler = (req, res) => {
      if (req.headers.host === "api.discogs.com") answer(302, "", { location: "https://www.discogs.com/moved?x=1" })(req, res);
      else answer(200, BODY)(req, res);
    };
    const reply = await request(run.port, { target: "/api/discogs/release/1" });
    assert.equal(reply.status, 200);
    assert.equal(reply.text, BODY);
    assert.deepEqual(server.requests.map((r) => [r.headers.host, r.url, r.headers.authorization]),
      [["api.discogs.com", "/releases/1", `Discogs token=${TOKEN}`], ["www.discogs.com", "/moved?x=1", undefined]]);
  });

  test("a redirect to plain http is refused and more than ten redirects fail", async () => {
    const cases = [
      [answer(301, "", { location: "http://api.discogs.com/releases/1" }), 1, FAILURE_CODES.plainHttpRedirect],
      [answer(302, "", { location: "/again" }), 11, FAILURE_CODES.tooManyRedirects],
    ];
    for (const [handler, requests, codes] of cases) {
      server.requests.length = 0;
      server.handler = handler;
      const reply = await request(run.port, { target: "/api/discogs/release/1" });
      assert.equal(reply.status, 502);
      assert.deepEqual(JSON.parse(reply.text), { fehler: connectFailed(codes)[0] });
      assert.equal(server.requests.length, requests, `${codes}`);
    }
  });
});

describe("Discogs' answers", () => {
  let server;
  let run;
  before(async () => {
    server = await startTlsServer();
    run = await startWith({ extra: envFor(server) });
  });
  after(async () => { await stop(run); await server.close(); });

  test("error statuses become 502 with their message in the user's language, other codes in German only", async () => {
    const cases = [
      [401, TOKEN_REJECTED],
      [404, ["Bei Discogs nicht gefunden.", "Not found on Discogs."]],
      [429, ["Zu viele Anfragen an Discogs. Bitte kurz warten.", "Too many requests to Discogs. Please wait a moment."]],
      [400, ["Discogs meldet Fehler 400.", "Discogs meldet Fehler 400."]],
      [500, ["Discogs meldet Fehler 500.", "Discogs meldet Fehler 500."]],
      [503, ["Discogs meldet Fehler 503.", "Discogs meldet Fehler 503."]],
    ];
    try {
      for (const [index, language] of ["de", "en"].entries()) {
        await setLanguage(run, language);
        for (const [status, messages] of cases) {
          server.handler = answer(status, '{"message": "from Discogs"}');
          const reply = await request(run.port, { target: "/api/discogs/ich" });
          assert.equal(reply.status, 502, `${status} ${language}`);
          assert.equal(reply.statusLine, "HTTP/1.1 502 Error");
          assert.deepEqual(JSON.parse(reply.text), { fehler: messages[index] }, `${status} ${language}`);
        }
      }
    } finally {
      await setLanguage(run, "de");
    }
  });

  test("any status below 400 passes the body on byte for byte as JSON, whatever it declared", async () => {
    const cases = [
      [200, Buffer.from("<html>kein JSON</html>"), { "content-type": "text/html" }],
      [200, Buffer.from([0x7b, 0x00, 0xff, 0xfe, 0x0d, 0x0a, 0x7d]), {}],
      [200, Buffer.alloc(0), { "content-type": "application/json" }],
      [201, Buffer.from('{"neu": true}'), {}],
      [302, Buffer.from("umgeleitet, aber ohne Ziel"), { "content-type": "text/plain" }],
    ];
    for (const [status, body, headers] of cases) {
      server.handler = answer(status, body, headers);
      const reply = await request(run.port, { target: "/api/discogs/ich" });
      assert.equal(reply.status, 200, `${status} ${body}`);
      assert.equal(reply.header("content-type"), JSON_TYPE);
      assert.deepEqual(reply.body, body);
    }
  });

  test("Discogs' rate-limit fields go on to the page with success and refusal alike; only whole numbers pass", async () => {
    const limits = { "x-discogs-ratelimit": "60", "x-discogs-ratelimit-used": "59", "x-discogs-ratelimit-remaining": "1" };
    const cases = [
      [200, { ...limits, "content-type": "application/json" }, { ...limits }],
      [429, { ...limits, "x-discogs-ratelimit-remaining": "0", "retry-after": "7" },
        { ...limits, "x-discogs-ratelimit-remaining": "0", "retry-after": "7" }],
      [200, { "x-discogs-ratelimit-remaining": "1\tX-Evil: 1", "retry-after": "Wed, 21 Oct 2026 07:28:00 GMT", "x-other": "5" }, {}],
    ];
    for (const [status, sent, passed] of cases) {
      server.handler = answer(status, "{}", sent);
      const reply = await request(run.port, { target: "/api/discogs/ich" });
      const got = Object.fromEntries(reply.headers.filter(([name]) => /ratelimit|retry-after|evil|other/i.test(name))
        .map(([name, value]) => [name.toLowerCase(), value]));
      assert.deepEqual(got, passed, `${status}`);
    }
  });

  test("an answer cut off mid-body is passed on with the bytes that arrived", async () => {
    server.handler = (req, res) => {
      res.writeHead(200, { "content-type": "application/json", "content-length": "1000" });
      res.write('{"teil": ');
      setTimeout(() => res.destroy(), 100);
    };
    const reply = await request(run.port, { target: "/api/discogs/release/1" });
    assert.equal(reply.status, 200);
    assert.equal(reply.text, '{"teil": ');
  });

  test("a body over 40 MiB is cut shortly after the limit and still passed on", async () => {
    server.handler = streamBytes(BODY_LIMIT + 8 * 1024 * 1024);
    const reply = await slowGet(run.port, "/api/discogs/release/1");
    assert.equal(reply.status, 200);
    assert.ok(reply.body.length > BODY_LIMIT, `only ${reply.body.length} bytes`);
    assert.ok(reply.body.length < BODY_LIMIT + 1024 * 1024, `${reply.body.length} bytes`);
    assert.equal(Number(reply.header("content-length")), reply.body.length);
  });
});

describe("without a token", () => {
  let server;
  let run;
  before(async () => {
    server = await startTlsServer(answer(200, BODY));
    run = await startWith({ token: null, extra: envFor(server) });
  });
  after(async () => { await stop(run); await server.close(); });

  test("every request that passes its own check is refused for the token; a failed check speaks first", async () => {
    const cases = [
      ["/api/discogs/ich", NO_TOKEN],
      ["/api/discogs/ordner?benutzer=sammler_1", NO_TOKEN],
      ["/api/discogs/ordner?benutzer=a%20b", BAD_USER],
      ["/api/discogs/felder", BAD_USER],
      ["/api/discogs/sammlung?benutzer=sammler_1&seite=0", NO_TOKEN],
      ["/api/discogs/sammlung?benutzer=m%C3%BCller", BAD_USER],
      ["/api/discogs/suche?q=a", NO_TOKEN],
      ["/api/discogs/suche?token=1", BAD_SEARCH],
      ["/api/discogs/release/1", NO_TOKEN],
      ["/api/discogs/release/x", BAD_NUMBER],
      ["/api/discogs/preis/", NO_TOKEN],
      ["/api/discogs/preis/1a", BAD_NUMBER],
    ];
    try {
      for (const [index, language] of ["de", "en"].entries()) {
        await setLanguage(run, language);
        for (const [target, messages] of cases) {
          const reply = await request(run.port, { target });
          assert.equal(reply.status, 400, target);
          assert.deepEqual(JSON.parse(reply.text), { fehler: messages[index] }, `${target} ${language}`);
        }
      }
    } finally {
      await setLanguage(run, "de");
    }
    assert.equal(server.requests.length, 0);
  });

  test("a token with a line break in it is never sent, so it cannot add headers of its own", async () => {
    const saved = await post(run.port, "/api/config", { discogs_token: "abc\r\nX-Extra: 1" });
    assert.equal(saved.status, 200);
    assert.equal(JSON.parse(saved.text).token_gesetzt, true);
    const reply = await request(run.port, { target: "/api/discogs/ich" });
    assert.equal(reply.status, 502);
    assert.deepEqual(JSON.parse(reply.text), { fehler: TOKEN_REJECTED[0] });
    assert.equal(server.requests.length, 0);
  });
});

describe("a Discogs server that never answers", () => {
  let server;
  let run;
  let hanging;
  before(async () => {
    server = await startTlsServer(neverAnswers());
    run = await startWith({ extra: envFor(server) });
    hanging = timed(slowGet(run.port, "/api/discogs/ich"));
    while (server.requests.length === 0) await sleep(20);
  });
  after(async () => { await stop(run); await server.close(); });

  test("while a Discogs request waits, status and collection still answer at once", async () => {
    for (const target of ["/api/status", "/api/platten", "/api/status"]) {
      const { result, ms } = await timed(request(run.port, { target }));
      assert.equal(result.status, 200, target);
      assert.ok(ms < 2000, `${target} took ${ms} ms while Discogs hung`);
    }
  });

  test("after 20 s without an answer the request ends with 502 and the time-out text", async () => {
    const { result, ms } = await hanging;
    assert.equal(result.status, 502);
    assert.deepEqual(JSON.parse(result.text), { fehler: "api.discogs.com antwortet nicht (Zeitüberschreitung)." });
    assert.ok(ms >= 19000 && ms < 30000, `ended after ${ms} ms`);
  });
});

describe("when Discogs cannot be reached", () => {
  // Each case starts its own program, since the switches are read from its environment.
  // The language is English to show that network texts are German only. A name that does not
  // resolve is tried with a name under .invalid in the cover download tests, which never ask
  // the machine's resolver; the Discogs host name itself cannot be made to fail that way.
  const cases = [
    {
      name: "a refused connection",
      async setup() {
        const port = await closedPort();
        return { extra: { ...envFor({ port }) } };
      },
      messages: connectFailed(FAILURE_CODES.refused),
    },
    {
      name: "a certificate that no trusted CA signed",
      async setup() {
        const server = await startTlsServer(answer(200, BODY));
        return { extra: { ...envFor(server), KORVANTA_TEST_CA_FILE: undefined }, server };
      },
      messages: connectFailed(FAILURE_CODES.untrusted),
    },
    {
      name: "a server that accepts but never starts the handshake",
      async setup() {
        const server = await startSilentServer();
        return { extra: envFor(server), server, atLeastMs: 7500 };
      },
      // Wine's WinHTTP ends a handshake that ran out of time with its secure channel error
      // instead of the time-out; the time limit is the same.
      messages: WINDOWS ? connectFailed([12157]) : ["api.discogs.com antwortet nicht (Zeitüberschreitung)."],
    },
  ];

  for (const { name, setup, messages } of cases) {
    test(`${name} gives 502 with the client's German text`, async (t) => {
      const prepared = await setup(t);
      if (!prepared) return;
      const run = await startWith({ language: "en", extra: prepared.extra });
      try {
        const { result, ms } = await timed(slowGet(run.port, "/api/discogs/ich"));
        assert.equal(result.status, 502);
        const reply = JSON.parse(result.text);
        assert.deepEqual(reply, { fehler: reply.fehler });
        assert.ok(messages.includes(reply.fehler), `${reply.fehler} is none of ${messages.join(" | ")}`);
        if (prepared.atLeastMs) assert.ok(ms >= prepared.atLeastMs && ms < 15000, `ended after ${ms} ms`);
        if (prepared.server?.requests) assert.equal(prepared.server.requests.length, 0);
      } finally {
        await stop(run);
        await prepared.server?.close();
      }
    });
  }
});

describe("the run lock of sync and price refresh", () => {
  let run;
  before(async () => { run = await startWith(); });
  after(() => stop(run));

  const REFUSAL = "Gerade läuft ein Discogs-Abgleich oder eine Preisauffrischung. Bitte warten, bis er beendet ist, "
    + "oder ihn im Abgleich-Fenster anhalten.";
  const lock = (fields) => post(run.port, "/api/abgleich/sperre", fields);
  const running = async () => JSON.parse((await request(run.port, { target: "/api/status" })).text).abgleich_laeuft;

  test("one holder at a time; restore and start over are refused while it holds the lock", async () => {
    assert.equal(await running(), false);
    const taken = await lock({ aktion: "nehmen", inhaber: "fenster-a" });
    assert.equal(taken.status, 200);
    assert.deepEqual(JSON.parse(taken.text), { ok: true, alle_seiten: false });
    assert.equal(await running(), true);
    for (const [target, fields] of [["/api/abgleich/sperre", { aktion: "nehmen", inhaber: "fenster-b" }],
      ["/api/abgleich/sperre", { aktion: "halten", inhaber: "fenster-b" }],
      ["/api/backup/wiederherstellen", { datei: "gibt-es-nicht.db" }], ["/api/abgleich/von-vorn", { x: "1" }]]) {
      const reply = await post(run.port, target, fields);
      assert.equal(reply.status, 409, target);
      assert.deepEqual(JSON.parse(reply.text), { fehler: REFUSAL }, target);
    }
    assert.equal((await lock({ aktion: "halten", inhaber: "fenster-a" })).status, 200);
    assert.equal((await lock({ aktion: "freigeben", inhaber: "fenster-b" })).status, 200);
    assert.equal(await running(), true, "a stranger cannot release it");
    assert.equal((await lock({ aktion: "freigeben", inhaber: "fenster-a", sauber: "1" })).status, 200);
    assert.equal(await running(), false);
    assert.equal((await post(run.port, "/api/backup/wiederherstellen", { datei: "gibt-es-nicht.db" })).status, 400);
    for (const fields of [{ aktion: "nehmen", inhaber: "" }, { aktion: "nehmen", inhaber: "a b" }, { aktion: "weg", inhaber: "a" }]) {
      assert.equal((await lock(fields)).status, 400, JSON.stringify(fields));
    }
  });

  test("a run that leaves something unread marks it in the settings file until a clean run ends", async () => {
    const ini = () => fs.readFileSync(path.join(run.folder, "Data", "korvanta.ini"), "utf8");
    const take = async (inhaber) => JSON.parse((await lock({ aktion: "nehmen", inhaber })).text).alle_seiten;
    assert.equal(await take("lauf-1"), false);
    await lock({ aktion: "halten", inhaber: "lauf-1", offen: "1" });
    assert.match(ini(), /\r\nabgleich_offen = 1\r\n/);
    await lock({ aktion: "freigeben", inhaber: "lauf-1", sauber: "0" });
    assert.equal(await take("lauf-2"), true, "the next run reads all pages");
    await lock({ aktion: "freigeben", inhaber: "lauf-2", sauber: "1" });
    assert.match(ini(), /\r\nabgleich_offen = 0\r\n/);
    assert.equal((await post(run.port, "/api/abgleich/von-vorn", { x: "1" })).status, 200);
    assert.equal(await take("lauf-3"), true, "start over makes the next run read everything");
    await lock({ aktion: "freigeben", inhaber: "lauf-3", sauber: "1" });
  });
});
