// The Discogs collection sync in a real browser against a TLS server in Discogs' place: a first sync
// over several pages with every mapping, a second that costs one request, stop and resume, linking
// of a record entered by hand, failing Discogs, rate limits, two windows, the background pass and
// the price refresh. Each test sets up its own Discogs collection and token.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { getJson, post, start, stop, tempFolder, writeSettings } from "../api/harness.mjs";
import { envFor } from "../api/tls.mjs";
import { browser, coverServed, images, main, PNG, records, saveRecord, useProgram } from "./editor-page.mjs";

useProgram();

const USER = "sammler";
// Shortens the waits of 20 s and more (rate-limit pause, background period) for the page.
const TEST_WAIT_MS = 300;
const FIELDS = [{ id: 1, name: "Media" }, { id: 2, name: "Sleeve" }, { id: 3, name: "Notes" }, { id: 4, name: "Price paid" }];
const folders = (items) => [{ id: 0, name: "All", count: items.length },
  { id: 1, name: "Uncategorized", count: items.filter((i) => i.folder_id === 1).length },
  { id: 2, name: "Keller", count: items.filter((i) => i.folder_id === 2).length }];

// The Discogs side: the collection newest first, how many items a page holds, and per test what fails.
const discogs = { items: [], perPage: 100, fail: null, hold: null, held: [], stats: null };

function item(n, { release = 5000 + n, folder = 1, rating = 0, notes = [], cover = true } = {}) {
  return {
    instance_id: n, id: release, folder_id: folder, rating, notes,
    basic_information: {
      id: release, title: `Album ${n}`, year: 1970 + (n % 30), artists: [{ name: `Künstler ${n}` }],
      labels: [{ name: "Brain", catno: `B-${n}` }], formats: [{ qty: "1", name: "Vinyl", descriptions: ["LP"] }],
      genres: ["Rock"], styles: ["Krautrock"], cover_image: cover ? `https://i.discogs.com/item-${n}.jpg` : "", thumb: "",
    },
  };
}

function discogsHandler(req, res) {
  const url = new URL(req.url, "https://x");
  const send = (status, body, headers = {}) => {
    res.writeHead(status, { "content-type": "application/json", ...headers });
    res.end(typeof body === "string" || Buffer.isBuffer(body) ? body : JSON.stringify(body));
  };
  const reply = () => {
    if (req.headers.host.startsWith("i.discogs.com")) return send(200, PNG, { "content-type": "image/jpeg" });
    if (discogs.fail && discogs.fail.when(url)) {
      if (discogs.fail.status === "never") return undefined;
      return send(discogs.fail.status, "{}");
    }
    if (url.pathname === "/oauth/identity") return send(200, { id: 7, username: USER });
    if (url.pathname === `/users/${USER}/collection/folders`) return send(200, { folders: folders(discogs.items) });
    if (url.pathname === `/users/${USER}/collection/fields`) return send(200, { fields: FIELDS });
    if (url.pathname === `/users/${USER}/collection/folders/0/releases`) {
      const page = Number(url.searchParams.get("page"));
      const pages = Math.max(1, Math.ceil(discogs.items.length / discogs.perPage));
      return send(200, { pagination: { page, pages, per_page: discogs.perPage, items: discogs.items.length },
        releases: discogs.items.slice((page - 1) * discogs.perPage, page * discogs.perPage) });
    }
    if (url.pathname.startsWith("/releases/")) {
      const id = Number(url.pathname.split("/")[2]);
      return send(200, { id, title: "x", country: "Germany", tracklist: [{ position: "A1", title: "Eins", duration: "3:00" }],
        genres: ["Electronic"], styles: ["Ambient"], images: [{ type: "primary", uri: `https://i.discogs.com/big-${id}.jpg` }] });
    }
    if (url.pathname.startsWith("/marketplace/stats/")) {
      if (discogs.stats) return discogs.stats(url, send);
      return send(200, { num_for_sale: 2, lowest_price: { currency: "EUR", value: 12.5 } });
    }
    return send(404, "{}");
  };
  if (discogs.hold && discogs.hold(url)) discogs.held.push(reply);
  else reply();
}

const collectionRequests = () => images.requests.filter((r) => r.url.startsWith(`/users/${USER}/collection/folders/0/releases`));
const statsRequests = () => images.requests.filter((r) => r.url.startsWith("/marketplace/stats/"));
const until = async (check, ms = 15000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 30));
  }
};

// Every test: its own collection, the token stored, nothing failing, the background pass off.
async function setUp(items, { perPage = 100, port = main.port } = {}) {
  Object.assign(discogs, { items, perPage, fail: null, hold: null, held: [], stats: null });
  images.handler = discogsHandler;
  const reply = await post(port, "/api/config", { discogs_token: "abc", abgleich_auto: "0" });
  assert.equal(reply.status, 200, reply.text);
}

async function openSyncPage({ port = main.port, width = 1280 } = {}) {
  const context = await browser.newContext({ viewport: { width, height: 860 } });
  await context.addInitScript((ms) => { globalThis.korvantaTestWartenMs = ms; }, TEST_WAIT_MS);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.getElementById("zaehler").textContent !== "–");
  return { page, context, errors };
}

async function openDialog(page) {
  if (await page.isVisible("#dlgAbgleich")) await page.click("#btnAbZu");
  await page.click("#btnAbgleich");
  await page.waitForSelector("#dlgAbgleich:not([hidden])");
  await page.waitForFunction(() => !document.querySelector("#abKonto .lade"));
}

async function runSync(page, { voll = false, regal = false } = {}) {
  await openDialog(page);
  assert.equal(await page.textContent("#abKonto"), `Angemeldet als ${USER}`);
  await page.setChecked("#ab_voll", voll);
  await page.setChecked("#ab_regal", regal);
  await page.click("#btnAbStart");
  return finished(page);
}

async function finished(page) {
  await page.waitForFunction(() => !document.getElementById("abSchritt2").hidden && !abLaeuft
    && document.getElementById("btnAbStopp").hidden, null, { timeout: 60000 });
  return { stand: await page.textContent("#abStand"), fehler: await page.textContent("#abFehler") };
}

const byInstance = async (n) => (await records()).find((r) => r.discogs_instanz === String(n));

describe("collection sync", () => {
  test("a first sync reads every page and maps every item; a second one adds nothing and asks once", async () => {
    const notes = [{ field_id: 1, value: "Near Mint (NM or M-)" }, { field_id: 2, value: "  Generic " }, { field_id: 3, value: "  " },
      { field_id: 3, value: "Erstpressung" }, { field_id: 4, value: "12,00 €" }, { field_id: 9, value: "unbekannt" }];
    await setUp([item(3, { folder: 2, rating: 4, notes }), item(2), item(1, { cover: false })], { perPage: 1 });
    const { page, context, errors } = await openSyncPage();
    try {
      assert.equal(await page.getAttribute("#btnAbgleich", "title"), "Sammlung mit Discogs abgleichen");
      await openDialog(page);
      // The count follows the account's name: it comes with the folders, a request later.
      await page.waitForFunction(() => document.getElementById("abBestand").textContent !== "");
      assert.equal(await page.textContent("#abBestand"), "3 Platten bei Discogs, verteilt auf 2 Ordner. Geholt wird immer die ganze Sammlung.");
      const { stand, fehler } = await runSync(page, { voll: true, regal: true });
      assert.equal(stand, "3 Platten übernommen, 0 bereits vorhandene zugeordnet.");
      assert.equal(fehler, "");
      assert.equal(await page.locator("#abListe .abzeile").count(), 3);
      assert.equal(await page.evaluate(() => document.getElementById("abFuellung").style.width), "100%");
      assert.deepEqual(collectionRequests().map((r) => new URL(r.url, "https://x").searchParams.get("page")), ["1", "2", "3"]);

      const first = await byInstance(3);
      const expected = {
        kuenstler: "Künstler 3", album: "Album 3", jahr: "1973", label: "Brain", katalognummer: "B-3", format: "Vinyl LP",
        genre: "Electronic", stil: "Ambient", land: "Germany", tracklist: "A1. Eins (3:00)", discogs_id: "5003",
        discogs_url: "https://www.discogs.com/release/5003", cover_url: "https://i.discogs.com/big-5003.jpg",
        bewertung: "4", zustand_platte: "Near Mint (NM)", zustand_cover: "Generic", notizen: "Erstpressung", kaufpreis: "12,00 €",
        regal: "Keller", verkaufspreis: "12,50 €", angebote: "2",
      };
      for (const [name, text] of Object.entries(expected)) assert.equal(first[name], text, name);
      assert.ok(await coverServed(first.cover_datei), "the item's own image is stored as cover");
      assert.equal((await byInstance(2)).regal, "", "an Uncategorized folder gives no shelf");
      assert.equal((await byInstance(1)).cover_datei, "", "an item without image stays without cover");
      const status = (await getJson(main.port, "/api/status")).json;
      assert.equal(status.abgleich_konto, USER);
      assert.equal(status.abgleich_regal, true);

      const before = collectionRequests().length;
      assert.equal((await runSync(page)).stand, "Alles auf dem neuesten Stand – nichts Neues bei Discogs.");
      assert.equal(collectionRequests().length, before + 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a sync stopped half-way takes the rest next time, even when the first page holds nothing new", async () => {
    await setUp([item(14), item(13), item(12), item(11)], { perPage: 1 });
    const { page, context, errors } = await openSyncPage();
    try {
      // The first item's price is held back until the stop has been asked for.
      discogs.hold = (url) => url.pathname === "/marketplace/stats/5014";
      await openDialog(page);
      await page.setChecked("#ab_voll", false);
      await page.click("#btnAbStart");
      await until(() => discogs.held.length === 1);
      await page.click("#btnAbStopp");
      discogs.hold = null;
      discogs.held.splice(0).forEach((reply) => reply());
      const { stand } = await finished(page);
      assert.equal(stand, "Angehalten – 1 Platten sind übernommen.");
      assert.ok(await byInstance(14));
      assert.equal(await byInstance(13), undefined);

      const before = collectionRequests().length;
      const { stand: again } = await runSync(page);
      assert.equal(again, "3 Platten übernommen, 0 bereits vorhandene zugeordnet.");
      assert.equal(collectionRequests().length, before + 4, "the resumed run read every page");
      for (const n of [13, 12, 11]) assert.ok(await byInstance(n), String(n));
      // Now everything is in: the next sync is back to one request.
      const after = collectionRequests().length;
      assert.equal((await runSync(page)).stand, "Alles auf dem neuesten Stand – nichts Neues bei Discogs.");
      assert.equal(collectionRequests().length, after + 1);
      assert.equal((await records()).filter((r) => ["11", "12", "13", "14"].includes(r.discogs_instanz)).length, 4, "nothing twice");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a record entered by hand is linked; a second copy of the same release becomes a new record", async () => {
    await setUp([item(22, { release: 6021 }), item(21, { release: 6021 })]);
    const hand = await saveRecord({ kuenstler: "Von Hand", album: "Eingetragen", discogs_id: "6021" });
    const { page, context, errors } = await openSyncPage();
    try {
      assert.equal((await runSync(page)).stand, "1 Platten übernommen, 1 bereits vorhandene zugeordnet.");
      const linked = (await records()).find((r) => r.id === hand.id);
      assert.equal(linked.discogs_instanz, "22");
      assert.equal(linked.album, "Eingetragen", "the linked record keeps its own values");
      const copy = await byInstance(21);
      assert.equal(copy.discogs_id, "6021");
      assert.notEqual(copy.id, hand.id);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("more than 20 new items make a backup first, 20 do not", async () => {
    // Items without a release number cost no follow-ups, so the runs are quick.
    const bare = (n) => ({ instance_id: n, basic_information: { title: `Ohne Nummer ${n}`, artists: [{ name: "Anonym" }] } });
    const backups = async () => (await getJson(main.port, "/api/backups")).json.backups.filter((b) => /vor-abgleich/.test(b.datei)).length;
    await setUp([]);
    const { page, context, errors } = await openSyncPage();
    try {
      for (const [first, count, made] of [[1000, 20, 0], [2000, 21, 1]]) {
        await setUp(Array.from({ length: count }, (_, k) => bare(first + count - k)));
        const before = await backups();
        assert.equal((await runSync(page)).stand, `${count} Platten übernommen, 0 bereits vorhandene zugeordnet.`);
        assert.equal(await backups(), before + made, `${count} items`);
      }
      assert.equal((await byInstance(1001)).discogs_id, "");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a failing Discogs changes no record and says what failed", async () => {
    await setUp([item(32), item(31)], { perPage: 1 });
    const { page, context, errors } = await openSyncPage();
    try {
      const before = JSON.stringify(await records());
      // Access refused while the dialog opens: no start button.
      discogs.fail = { when: (url) => url.pathname === "/oauth/identity", status: 401 };
      await openDialog(page);
      assert.equal(await page.textContent("#abFehler"), "Discogs lehnt den Token ab. Bitte in den Einstellungen prüfen.");
      assert.equal(await page.isVisible("#btnAbStart"), false);
      // A later page fails, or the first never answers: the run ends before any record is made.
      const cases = [
        { fail: { when: (url) => url.searchParams.get("page") === "2", status: 500 }, text: "Discogs meldet Fehler 500." },
        { fail: { when: (url) => url.pathname.endsWith("/releases"), status: "never" },
          text: "api.discogs.com antwortet nicht (Zeitüberschreitung)." },
      ];
      for (const { fail, text } of cases) {
        discogs.fail = null;
        await openDialog(page);
        discogs.fail = fail;
        await page.click("#btnAbStart");
        const { fehler } = await finished(page);
        assert.equal(fehler, text);
        assert.equal(JSON.stringify(await records()), before, text);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a rate-limited price waits, honours Retry-After and retries; after three refusals the record stays without", async () => {
    await setUp([item(42), item(41)]);
    let asked = 0;
    discogs.stats = (url, send) => {
      const limited = url.pathname.endsWith("/5041") || (url.pathname.endsWith("/5042") && asked++ === 0);
      if (limited) return send(429, "{}", { "x-discogs-ratelimit-remaining": "0", "retry-after": "1" });
      return send(200, { num_for_sale: 5, lowest_price: { value: 3 } }, { "x-discogs-ratelimit-remaining": "55" });
    };
    const { page, context, errors } = await openSyncPage();
    try {
      assert.equal((await runSync(page)).stand, "2 Platten übernommen, 0 bereits vorhandene zugeordnet.");
      const times = statsRequests().filter((r) => r.url.includes("/5042")).map((r) => r.at);
      assert.equal(times.length, 2);
      assert.ok(times[1] - times[0] >= 1000, `retried after ${times[1] - times[0]} ms, before Retry-After`);
      assert.equal((await byInstance(42)).verkaufspreis, "3,00 €");
      assert.equal(statsRequests().filter((r) => r.url.includes("/5041")).length, 3);
      assert.equal((await byInstance(41)).verkaufspreis, "");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("two windows cannot sync at once, and restore waits until the run has ended", async () => {
    await setUp([item(52), item(51)]);
    const first = await openSyncPage();
    const second = await openSyncPage();
    try {
      discogs.hold = (url) => url.pathname.endsWith("/releases");
      await openDialog(first.page);
      await first.page.click("#btnAbStart");
      await until(() => discogs.held.length === 1);
      assert.equal((await getJson(main.port, "/api/status")).json.abgleich_laeuft, true);
      const refusal = "Gerade läuft ein Discogs-Abgleich oder eine Preisauffrischung. Bitte warten, bis er beendet ist, "
        + "oder ihn im Abgleich-Fenster anhalten.";
      const { fehler } = await runSync(second.page);
      assert.equal(fehler, refusal);
      const restore = await post(main.port, "/api/backup/wiederherstellen", { datei: "egal.db" });
      assert.equal(restore.status, 409);
      assert.equal(JSON.parse(restore.text).fehler, refusal);
      discogs.hold = null;
      discogs.held.splice(0).forEach((reply) => reply());
      assert.equal((await finished(first.page)).stand, "2 Platten übernommen, 0 bereits vorhandene zugeordnet.");
      assert.equal((await getJson(main.port, "/api/status")).json.abgleich_laeuft, false);
      assert.equal((await records()).filter((r) => ["51", "52"].includes(r.discogs_instanz)).length, 2);
      assert.deepEqual([...first.errors, ...second.errors], []);

      // A window closed mid-run frees the lock at once, not only when its lease runs out.
      discogs.items = [item(53)];
      discogs.hold = (url) => url.pathname.endsWith("/releases");
      await openDialog(second.page);
      await second.page.click("#btnAbStart");
      await until(() => discogs.held.length === 1);
      assert.equal((await getJson(main.port, "/api/status")).json.abgleich_laeuft, true);
      await second.page.close({ runBeforeUnload: true });
      const end = Date.now() + 5000;
      while ((await getJson(main.port, "/api/status")).json.abgleich_laeuft && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      assert.equal((await getJson(main.port, "/api/status")).json.abgleich_laeuft, false);
    } finally {
      discogs.hold = null;
      discogs.held.splice(0).forEach((reply) => reply());
      await first.context.close();
      await second.context.close();
    }
  });

  test("a window loaded before another window's sync and hand entry imports nothing twice and links the hand entry", async () => {
    await setUp([item(82), item(81)]);
    const a = await openSyncPage();
    const b = await openSyncPage();
    try {
      // Window A has its copy of the list; B imports both items, then a record of a newer item
      // is entered by hand.
      assert.equal((await runSync(b.page)).stand, "2 Platten übernommen, 0 bereits vorhandene zugeordnet.");
      discogs.items = [item(83), item(82), item(81)];
      const hand = await saveRecord({ kuenstler: "Von Hand", album: "Dazwischen", discogs_id: "5083" });
      assert.equal((await runSync(a.page)).stand, "0 Platten übernommen, 1 bereits vorhandene zugeordnet.");
      const mine = (await records()).filter((r) => ["81", "82", "83"].includes(r.discogs_instanz) || r.discogs_id === "5083");
      assert.deepEqual(mine.map((r) => r.discogs_instanz).sort(), ["81", "82", "83"]);
      assert.equal(mine.find((r) => r.discogs_instanz === "83").id, hand.id);
      assert.deepEqual([...a.errors, ...b.errors], []);
    } finally {
      await a.context.close();
      await b.context.close();
    }
  });

  test("the background pass waits while a dialog is open, reads one page, and the next pass fetches what it left", async () => {
    await setUp([item(62), item(61)], { perPage: 1 });
    const { page, context, errors } = await openSyncPage();
    try {
      await page.click("#btnHilfe");
      assert.equal((await post(main.port, "/api/config", { abgleich_auto: "1", abgleich_konto: USER, abgleich_voll: "0" })).status, 200);
      // The timer starts with the next full load.
      await page.evaluate(() => allesLaden());
      const before = collectionRequests().length;
      await new Promise((r) => setTimeout(r, 4 * TEST_WAIT_MS));
      assert.equal(collectionRequests().length, before, "no pass while a dialog is open");
      await page.keyboard.press("Escape");
      await until(() => collectionRequests().length > before);
      await page.waitForFunction(() => platten.some((p) => p.discogs_instanz === "61"), null, { timeout: 20000 });
      assert.ok(await byInstance(62));
      // The last pass brought one or both, as the toast below allows: a pass that starts while the
      // mark of a cut-off run is set reads every page at once.
      // The records show while their pass still ends; its mark on the button comes at its end.
      await page.waitForFunction(() => document.getElementById("btnAbgleich").title.startsWith("Zuletzt"), null, { timeout: 20000 });
      assert.match(await page.getAttribute("#btnAbgleich", "title"), /^Zuletzt abgeglichen um \d\d:\d\d – ([12] neu|nichts Neues)$/);
      // A reload (after any change, and at the start of every pass) keeps the mark.
      const mark = await page.getAttribute("#btnAbgleich", "title");
      await page.evaluate(() => allesLaden());
      assert.equal(await page.getAttribute("#btnAbgleich", "title"), mark);
      await page.waitForSelector(".meldung >> text=/^[12] neue Platte\\(n\\) von Discogs übernommen\\.$/");
      assert.deepEqual(errors, []);
    } finally {
      await post(main.port, "/api/config", { abgleich_auto: "0" });
      await context.close();
    }
  });
});

describe("market-price refresh", () => {
  test("refreshes records without a price date first, then the oldest, and shows each result", async () => {
    // A program of its own, so the records of the other tests do not join the refresh.
    const folder = tempFolder();
    writeSettings(folder, ["sprache = de"]);
    const run = await start({ folder, extra: envFor(images) });
    try {
      await setUp([], { port: run.port });
      const make = async (fields) => {
        const reply = await post(run.port, "/api/platten/speichern", { id: "", ...fields });
        assert.equal(reply.status, 200);
      };
      await make({ kuenstler: "A", album: "Neunzehn", discogs_id: "7001", preis_stand: "1.1.2020", verkaufspreis: "9,00 €" });
      await make({ kuenstler: "B", album: "Ohne Datum", discogs_id: "7002" });
      await make({ kuenstler: "C", album: "Achtzehn", discogs_id: "7003", preis_stand: "05/03/2019" });
      await make({ kuenstler: "D", album: "Ohne Nummer" });
      discogs.stats = (url, send) => send(200, url.pathname.endsWith("/7003") ? { num_for_sale: 0 } : { num_for_sale: 1, lowest_price: { value: 4 } });
      const { page, context, errors } = await openSyncPage({ port: run.port });
      try {
        const before = statsRequests().length;
        await openDialog(page);
        await page.click("#btnPreiseAuf");
        assert.equal((await finished(page)).stand, "3 Marktpreise aufgefrischt.");
        assert.deepEqual(statsRequests().slice(before).map((r) => r.url.split("/")[3].split("?")[0]), ["7002", "7003", "7001"]);
        const rows = await page.$$eval("#abListe .abzeile", (list) => list.map((r) => r.querySelector(".abtext > span").textContent));
        const today = await page.evaluate(() => datumKurz());
        assert.deepEqual(rows, [`4,00 € (${today})`, "derzeit kein Angebot", `4,00 € (${today})`]);
        assert.equal(await page.evaluate(() => platten.find((p) => p.discogs_id === "7001").verkaufspreis), "4,00 €");

        // A record another window added after this one loaded the list is refreshed too, first
        // as it has no price date yet.
        await make({ kuenstler: "E", album: "Später", discogs_id: "7004" });
        const again = statsRequests().length;
        await page.click("#btnPreiseAuf");
        assert.equal((await finished(page)).stand, "4 Marktpreise aufgefrischt.");
        assert.deepEqual(statsRequests().slice(again).map((r) => r.url.split("/")[3].split("?")[0]), ["7004", "7001", "7002", "7003"]);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    } finally {
      await stop(run);
    }
  });
});
