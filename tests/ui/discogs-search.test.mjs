// The Discogs search in a real browser against a TLS server in Discogs' place: the access dialog,
// the search query, the take-over of a release into the record form checked against the stored
// record, the price rule, failures from Discogs, and late follow-ups for a form that is gone.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { post } from "../api/harness.mjs";
import {
  coverServed, images, main, openPage, PNG, records, saveRecord, toast, useProgram, value, waitClosed,
} from "./editor-page.mjs";

useProgram();

const TOKEN = "Geheim-Discogs-Schluessel-4711";

// Two pages of search hits in Discogs' shape: one with artist, one without " - ", one starting with it.
const HITS = [
  { id: 101, title: "Cluster - Zuckerzeit", year: "1974", country: "Germany", label: ["Brain"], catno: "brain 1065",
    format: ["Vinyl", "LP", "Album"], genre: ["Electronic"], style: ["Krautrock"], thumb: "", uri: "/Cluster-Zuckerzeit/release/101" },
  { id: 102, title: "Sowiesoso", year: 0, country: "Germany", label: [], catno: "", format: ["Vinyl"], genre: [], style: [],
    thumb: "https://i.discogs.com/thumb-102.jpg", uri: "/release/102" },
  { id: 103, title: " - Ohne Kopf", year: "1976", country: "", label: ["Sky", "Sky"], catno: "sky 003", format: [], genre: [],
    style: [], thumb: "", uri: "/release/103" },
];
const searchPage = (page) => ({ pagination: { page, pages: 3, per_page: 3, items: 9 }, results: HITS.map((h) => ({ ...h, id: h.id + (page - 1) * 10 })) });

// A release with the cases of the mapping: a disambiguation number, the same label twice, a catalogue
// number "none", a double LP, a track without position and an empty one, a secondary image first.
const RELEASE = {
  id: 249504, uri: "https://www.discogs.com/Cluster-Zuckerzeit/release/249504",
  artists: [{ name: "Cluster (2)" }, { name: " Eno " }, { name: "" }],
  title: " Zuckerzeit ", year: 1974, country: "Germany",
  labels: [{ name: "Brain", catno: "brain 1065" }, { name: "Brain", catno: "none" }, { name: "Metronome", catno: "0060.070" }],
  formats: [{ qty: "2", name: "Vinyl", descriptions: ["LP", "Album"], text: "Gatefold" }, { qty: "1", name: "", descriptions: [] }],
  genres: ["Electronic"], styles: ["Krautrock", "Ambient"],
  tracklist: [{ position: "A1", title: "Hollywood", duration: "2:57" }, { position: "", title: "Caramel", duration: "" },
    { position: "", title: "", duration: "" }],
  images: [{ type: "secondary", uri: "https://i.discogs.com/back.jpg" }, { type: "primary", uri: "https://i.discogs.com/front.jpg", resource_url: "x" }],
  notes: "  Erstpressung.  ",
};

let stats = { num_for_sale: 26, lowest_price: { currency: "EUR", value: 2.09 } };
let failWith = 0;
const held = []; // answers kept back until a test lets them go

function discogsHandler(req, res) {
  const url = new URL(req.url, "https://x");
  const send = (status, body, type = "application/json") => { res.writeHead(status, { "content-type": type }); res.end(body); };
  const reply = () => {
    if (req.headers.host.startsWith("i.discogs.com")) return send(200, PNG, "image/jpeg");
    if (failWith) return send(failWith, "{}");
    if (url.pathname === "/database/search") return send(200, JSON.stringify(searchPage(Number(url.searchParams.get("page")) || 1)));
    if (url.pathname.startsWith("/releases/")) return send(200, JSON.stringify(RELEASE));
    if (url.pathname.startsWith("/marketplace/stats/")) return send(200, JSON.stringify(stats));
    return send(404, "{}");
  };
  if (holdFollowUps && (req.headers.host.startsWith("i.discogs.com") || url.pathname.startsWith("/marketplace/"))) held.push(reply);
  else reply();
}
let holdFollowUps = false;
const discogsRequests = (path) => images.requests.filter((r) => r.url.startsWith(path));

// The image server of the shared set-up answers as Discogs here. Every test but the first-use one
// stores the key itself, so none depends on another having run before it.
async function openDiscogsPage({ withToken = true, ...options } = {}) {
  images.handler = discogsHandler;
  if (withToken) assert.equal((await post(main.port, "/api/config", { discogs_token: TOKEN })).status, 200);
  return openPage(options);
}

async function newRecordWithSearch(page, fields = {}) {
  await page.click("#btnNeu");
  for (const [name, text] of Object.entries(fields)) await page.fill(`#f_${name}`, text);
  await page.click("#btnDiscogsAuf");
  await page.waitForSelector("#dlgDiscogs:not([hidden])");
}

const today = () => { const d = new Date(); return `${d.getDate()}.${d.getMonth() + 1}.${d.getFullYear()}`; };

describe("Discogs search and take-over", () => {
  test("the access dialog stores the key, then the search runs and a release is taken over and saved", async () => {
    const { page, context, errors } = await openDiscogsPage({ withToken: false });
    try {
      assert.equal(await page.evaluate(() => status_.token_gesetzt), false, "first use: the file's program starts without a key");
      await page.click("#btnNeu");
      await page.fill("#f_kuenstler", "Cluster");
      await page.fill("#f_regal", "Wohnzimmer");
      await page.fill("#f_notizen", "");
      await page.click("#btnDiscogsAuf");
      await page.waitForSelector("#dlgToken:not([hidden])");
      assert.equal(await page.getAttribute("#t_token", "type"), "password");
      assert.equal(await page.getAttribute("#t_token", "autocomplete"), "new-password");
      assert.equal(await page.getAttribute("#dlgToken a[href$='/settings/developers']", "href"), "https://www.discogs.com/settings/developers");
      await page.click("#btnTokenSpeichern");
      assert.equal(await page.textContent("#tokenFehler"), "Bitte den Schlüssel einfügen.");
      await page.fill("#t_token", `  ${TOKEN} `);
      await page.press("#t_token", "Enter");
      await toast(page, "Zugang gespeichert.");
      // The pending step runs: the search opens with the form's artist.
      await page.waitForSelector("#dlgDiscogs:not([hidden])");
      assert.equal(await page.inputValue("#d_kuenstler"), "Cluster");
      assert.equal(await page.evaluate(() => status_.token_gesetzt), true);
      assert.equal((await page.content()).includes(TOKEN), false, "the key is not left in the page");

      await page.click("#btnDiscogsSuchen");
      await page.waitForSelector("text=3 von 9 Treffern");
      const asked = discogsRequests("/database/search").at(-1);
      assert.equal(asked.url, "/database/search?type=release&per_page=24&q=Cluster&format=Vinyl&page=1");
      assert.equal(asked.headers.authorization, `Discogs token=${TOKEN}`, "the trimmed key went to Discogs");
      const rows = await page.$$eval("#trefferliste .treffer", (list) => list.map((row) => [...row.querySelectorAll(".treffertext > *")].map((e) => e.textContent)));
      assert.deepEqual(rows[0], ["Zuckerzeit", "Cluster", "1974 · Germany · Brain · brain 1065 · Vinyl, LP, Album"]);
      assert.deepEqual(rows[1].slice(0, 2), ["Sowiesoso", "—"]);
      assert.deepEqual(rows[2].slice(0, 2), [" - Ohne Kopf", "—"], "a title starting with the separator has no artist");
      await page.click("#btnMehr");
      await page.waitForSelector("text=6 von 9 Treffern");
      await page.click("#btnMehr");
      await page.waitForSelector("text=9 von 9 Treffern");
      assert.equal(await page.isVisible("#btnMehr"), false, "the last page hides the button");
      assert.deepEqual(discogsRequests("/database/search").slice(-2).map((r) => new URL(r.url, "https://x").searchParams.get("page")), ["2", "3"]);

      await page.click("#trefferliste .treffer >> nth=0");
      await toast(page, "Daten übernommen. Cover kannst du jetzt laden.");
      assert.equal(await page.isVisible("#dlgDiscogs"), false);
      await page.waitForFunction(() => document.getElementById("f_cover_datei").value !== "" && document.getElementById("f_angebote").value !== "");
      await page.click("#btnSpeichern");
      await waitClosed(page);
      const saved = (await records()).at(-1);
      const expected = {
        kuenstler: "Cluster, Eno", album: "Zuckerzeit", jahr: "1974", label: "Brain, Metronome",
        katalognummer: "brain 1065, 0060.070", format: "2× Vinyl LP Album Gatefold", genre: "Electronic",
        stil: "Krautrock, Ambient", land: "Germany", tracklist: "A1. Hollywood (2:57) | Caramel",
        cover_url: "https://i.discogs.com/front.jpg", discogs_id: "249504",
        discogs_url: "https://www.discogs.com/Cluster-Zuckerzeit/release/249504", notizen: "Erstpressung.",
        regal: "Wohnzimmer", angebote: "26", verkaufspreis: "2,09 €", preis_stand: today(),
      };
      for (const [name, text] of Object.entries(expected)) assert.equal(saved[name], text, name);
      assert.ok(await coverServed(saved.cover_datei));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the query follows the fields and the two boxes; an empty search sends nothing", async () => {
    const { page, context, errors } = await openDiscogsPage();
    try {
      await newRecordWithSearch(page);
      const cases = [
        { fields: { kuenstler: "bob" }, vinyl: false, genau: false, query: "type=release&per_page=24&q=bob&page=1" },
        { fields: { kuenstler: "bob" }, vinyl: false, genau: true, query: "type=release&per_page=24&artist=bob&page=1" },
        { fields: { barcode: "4006759950127" }, vinyl: true, genau: false,
          query: "type=release&per_page=24&barcode=4006759950127&format=Vinyl&page=1" },
        { fields: { q: "rot", kuenstler: "Neu!", album: "Neu! 75", jahr: "1970-1979", stil: "Krautrock" }, vinyl: true, genau: false,
          query: "type=release&per_page=24&year=1970-1979&style=Krautrock&q=rot+Neu%21+Neu%21+75&format=Vinyl&page=1" },
      ];
      for (const { fields, vinyl, genau, query } of cases) {
        for (const name of ["kuenstler", "album", "barcode", "q", "jahr", "stil"]) await page.fill(`#d_${name}`, fields[name] ?? "");
        await page.setChecked("#d_vinyl", vinyl);
        await page.setChecked("#d_genau", genau);
        const before = discogsRequests("/database/search").length;
        await page.press("#d_album", "Enter");
        await page.waitForFunction(() => !document.getElementById("btnDiscogsSuchen").disabled && document.getElementById("discogsStatus").textContent.includes("9"));
        assert.equal(discogsRequests("/database/search").length, before + 1);
        assert.equal(discogsRequests("/database/search").at(-1).url, `/database/search?${query}`);
        await page.evaluate(() => { document.getElementById("discogsStatus").textContent = ""; });
      }
      for (const name of ["kuenstler", "album", "barcode", "q", "jahr", "stil"]) await page.fill(`#d_${name}`, "");
      const before = images.requests.length;
      await page.click("#btnDiscogsSuchen");
      await toast(page, "Bitte mindestens ein Suchfeld ausfüllen.");
      assert.equal(images.requests.length, before);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a refusing Discogs shows its reason and changes nothing", async () => {
    const { page, context, errors } = await openDiscogsPage();
    try {
      await newRecordWithSearch(page, { kuenstler: "Harmonia" });
      await page.click("#btnDiscogsSuchen");
      await page.waitForSelector("text=3 von 9 Treffern");
      failWith = 401;
      await page.click("#btnMehr");
      await toast(page, "Discogs lehnt den Token ab. Bitte in den Einstellungen prüfen.");
      assert.equal(await page.locator("#trefferliste .treffer").count(), 3, "the list stays");
      await page.click("#trefferliste .treffer >> nth=0");
      await page.waitForSelector(".meldung >> text=Discogs lehnt den Token ab. >> nth=1");
      assert.equal(await page.isVisible("#dlgDiscogs"), true, "the dialog stays open");
      assert.equal(await value(page, "album"), "", "the form is unchanged");
      assert.equal(await value(page, "kuenstler"), "Harmonia");
      assert.deepEqual(errors, []);
    } finally {
      failWith = 0;
      await context.close();
    }
  });
});

describe("market price", () => {
  test("the price rule fills offers, price and date, keeps the price when nothing is offered", async () => {
    await saveRecord({ kuenstler: "Neu!", album: "Neu! 2", verkaufspreis: "30,00 €" });
    const { id } = (await records()).at(-1);
    const { page, context, errors } = await openDiscogsPage();
    try {
      await page.waitForFunction((id) => platten.some((p) => p.id === id), String(id));
      await page.evaluate((id) => platteOeffnen(id), String(id));
      await page.click("#btnPreisHolen");
      await toast(page, "Für die Preisabfrage braucht es eine Discogs-Nummer.");
      await page.fill("#f_discogs_id", "249504");

      const cases = [
        { reply: { num_for_sale: 26, lowest_price: { value: 1234.5 } }, toastText: "Günstigstes Angebot: 1.234,50 € bei 26 Exemplaren.",
          angebote: "26", verkaufspreis: "1.234,50 €" },
        { reply: { num_for_sale: 0, lowest_price: null }, toastText: "Für diese Pressung wird derzeit kein Exemplar angeboten.",
          angebote: "0", verkaufspreis: "1.234,50 €" },
        { reply: { blocked_from_sale: false }, toastText: "Für diese Pressung wird derzeit kein Exemplar angeboten.",
          angebote: "0", verkaufspreis: "1.234,50 €" },
      ];
      for (const c of cases) {
        stats = c.reply;
        await page.evaluate(() => { document.getElementById("f_preis_stand").value = ""; });
        await page.click("#btnPreisHolen");
        await page.waitForSelector(`.meldung >> text=${c.toastText} >> nth=-1`);
        await page.waitForFunction(() => !document.getElementById("btnPreisHolen").disabled);
        assert.equal(await value(page, "angebote"), c.angebote);
        assert.equal(await value(page, "verkaufspreis"), c.verkaufspreis);
        assert.equal(await value(page, "preis_stand"), today());
      }
      assert.equal(await page.textContent("#btnPreisHolen"), "💶 Aktuellen Marktpreis abrufen");
      assert.equal(discogsRequests("/marketplace/stats/249504?curr_abbr=EUR").length >= 3, true);
      // English dates have two-digit day and month.
      const english = await page.evaluate(() => { SPRACHE = "en"; const text = datumKurz(new Date(2026, 8, 3)); SPRACHE = "de"; return text; });
      assert.equal(english, "03/09/2026");
      assert.equal(await page.evaluate(() => datumKurz(new Date(2026, 8, 3))), "3.9.2026");
      assert.deepEqual(errors, []);
    } finally {
      stats = { num_for_sale: 26, lowest_price: { currency: "EUR", value: 2.09 } };
      await context.close();
    }
  });

  test("follow-ups that end after their form closed or moved on are dropped and leave no cover behind", async () => {
    const { page, context, errors, answers } = await openDiscogsPage();
    try {
      // Every cover file the program stored for this page.
      const stored = [];
      page.on("response", async (r) => { if (r.url().endsWith("/api/cover")) stored.push((await r.json()).datei); });
      // Series mode: the record is saved while cover and price are still on their way.
      holdFollowUps = true;
      await newRecordWithSearch(page, { kuenstler: "Cluster" });
      await page.click("#btnDiscogsSuchen");
      await page.waitForSelector("text=3 von 9 Treffern");
      await page.click("#trefferliste .treffer >> nth=0");
      await toast(page, "Daten übernommen.");
      await page.evaluate(() => { document.getElementById("mehrereAn").checked = true; });
      await page.fill("#f_regal", "Flur");
      await page.fill("#f_position", "4");
      await page.click("#btnSpeichern");
      await page.waitForFunction(() => document.getElementById("f_position").value === "5");
      while (held.length < 2) await new Promise((r) => setTimeout(r, 50));
      held.splice(0).forEach((reply) => reply());
      await page.waitForFunction(() => document.getElementById("btnPreisHolen").disabled === false);
      await new Promise((r) => setTimeout(r, 700));
      for (const name of ["cover_datei", "angebote", "verkaufspreis", "preis_stand", "kuenstler"]) assert.equal(await value(page, name), "", name);
      const saved = (await records()).find((r) => r.regal === "Flur");
      assert.equal(saved.cover_datei, "");
      assert.equal(saved.angebote, "");
      assert.equal(stored.length, 1, "the late cover was stored once");
      assert.equal(await coverServed(stored[0]), false, "the late cover file is removed");

      // A closed dialog: the answers find no form and nothing is stored.
      await page.click("#btnDiscogsAuf");
      await page.fill("#d_kuenstler", "Cluster");
      await page.click("#btnDiscogsSuchen");
      await page.waitForSelector("text=3 von 9 Treffern");
      await page.click("#trefferliste .treffer >> nth=0");
      await toast(page, "Daten übernommen.");
      while (held.length < 2) await new Promise((r) => setTimeout(r, 50));
      answers.push(true);
      await page.keyboard.press("Escape");
      await waitClosed(page);
      held.splice(0).forEach((reply) => reply());
      await new Promise((r) => setTimeout(r, 700));
      assert.equal(stored.length, 2);
      assert.equal(await coverServed(stored[1]), false, "the cover of the closed form is removed");
      assert.deepEqual(errors, []);
    } finally {
      holdFollowUps = false;
      held.splice(0).forEach((reply) => reply());
      await context.close();
    }
  });
  test("a cover loaded by hand whose answer comes after the form moved on to another record is dropped", async () => {
    const first = await saveRecord({ kuenstler: "Cluster", album: "Sowiesoso" });
    const second = await saveRecord({ kuenstler: "Harmonia", album: "Deluxe" });
    const { page, context, errors, answers } = await openDiscogsPage();
    try {
      const stored = [];
      page.on("response", async (r) => { if (r.url().endsWith("/api/cover")) stored.push((await r.json()).datei); });
      await page.waitForFunction((id) => platten.some((p) => p.id === id), String(second.id));
      await page.evaluate((id) => platteOeffnen(id), String(first.id));
      await page.fill("#f_cover_url", "https://i.discogs.com/spaet.jpg");
      holdFollowUps = true;
      await page.click("#btnCoverLaden");
      while (held.length < 1) await new Promise((r) => setTimeout(r, 50));
      answers.push(true);
      await page.keyboard.press("Escape");
      await waitClosed(page);
      await page.evaluate((id) => platteOeffnen(id), String(second.id));
      held.splice(0).forEach((reply) => reply());
      await page.waitForFunction(() => !document.getElementById("btnCoverLaden").disabled);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await value(page, "cover_datei"), "", "the other record's form got nothing");
      assert.equal(await value(page, "album"), "Deluxe");
      assert.equal(stored.length, 1);
      assert.equal(await coverServed(stored[0]), false, "the late file is removed");
      for (const id of [first.id, second.id]) assert.equal((await records()).find((r) => r.id === id).cover_datei, "");
      assert.deepEqual(errors, []);
    } finally {
      holdFollowUps = false;
      held.splice(0).forEach((reply) => reply());
      await context.close();
    }
  });
});
