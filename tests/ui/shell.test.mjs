// The page's frame in a real browser: brand, texts and language, server calls, dialogs, keyboard,
// theme, the first-start language choice, toasts, and the heartbeat whose goodbye ends the program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { fakePrograms, getJson, start, stop, tempFolder, waitForExit, writeSettings } from "../api/harness.mjs";
import { launchBrowser } from "./browser.mjs";

const MAKE_COLLECTION = fileURLToPath(new URL("../../scripts/make-collection.py", import.meta.url));
const DARK_BG = "rgb(18, 16, 15)";
const LIGHT_BG = "rgb(246, 243, 240)";

// A program folder with the given name, so the data folder's last component is that name.
function programFolder(name, { settings = null, records = 0 } = {}) {
  const folder = path.join(tempFolder(), name);
  fs.mkdirSync(path.join(folder, "Data"), { recursive: true });
  if (records > 0) {
    execFileSync("python3", [MAKE_COLLECTION, "--count", String(records), "--out", path.join(folder, "Data", "korvanta.db")],
      { stdio: "ignore" });
  }
  if (settings) writeSettings(folder, settings);
  return folder;
}

let browser;
// The main run lives in a folder named like the default data folder and has its language set;
// it has a display, so the goodbye of its page ends it (the last test).
let main;
let page;
const beats = [];
// The second run has no language yet and a folder named Platten.
let fresh;

const url = (run, rest = "") => `http://127.0.0.1:${run.port}/${rest}`;
const visible = (p, id) => p.evaluate((i) => { const el = document.getElementById(i); return !!el && !el.hidden; }, id);

before(async () => {
  browser = await launchBrowser();
  main = await start({
    folder: programFolder("Korvanta", { settings: ["sprache = de"], records: 60 }),
    display: true,
    pathFirst: fakePrograms(["xdg-open"]),
  });
  fresh = await start({ folder: programFolder("Platten") });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: "de-DE" });
  page = await context.newPage();
  page.on("request", (r) => { if (r.url().endsWith("/api/lebt")) beats.push({ method: r.method(), at: Date.now() }); });
  await page.goto(url(main));
  await page.waitForFunction(() => platten.length > 0);
});

after(async () => {
  await browser?.close();
  await stop(main);
  await stop(fresh);
});

test("the frame: brand symbol, title, header buttons only for screens that exist, watermark from 820 px", async () => {
  assert.equal(await page.title(), "Korvanta");
  const symbolWidth = await page.locator("header img").evaluate((img) => img.complete && img.naturalWidth);
  assert.equal(symbolWidth, 360);
  assert.equal(await page.getAttribute("html", "lang"), "de");

  assert.ok(await page.locator("#btnHilfe").isVisible());
  assert.ok(await page.locator("#btnTheme").isVisible());
  const buttons = await page.evaluate(() => KOPFKNOEPFE.map(([id, funktion]) =>
    ({ id, shown: !document.getElementById(id).hidden, exists: typeof globalThis[funktion] === "function" })));
  for (const { id, shown, exists } of buttons) assert.equal(shown, exists, `${id} shows exactly when its screen exists`);

  for (const [width, shown] of [[819, false], [820, true]]) {
    await page.setViewportSize({ width, height: 860 });
    assert.equal(await page.locator(".wasserzeichen").isVisible(), shown, `watermark at ${width} px`);
  }
  await page.setViewportSize({ width: 1280, height: 860 });
});

test("the header's second line names the data folder, but not when it is the default Korvanta", async () => {
  const status = (await getJson(main.port, "/api/status")).json;
  assert.ok(status.datenordner.endsWith("/Korvanta"), status.datenordner);
  assert.equal(await page.textContent("#kopfPfad"), "");
  assert.equal(await page.getAttribute("#kopfPfad", "title"), status.datenordner);

  const cases = [
    ["C:\\Users\\Anna\\Documents\\KORVANTA", ""],
    ["/home/anna/korvanta/", ""],
    ["D:\\Sammlung\\Platten", "Platten"],
    ["D:\\Sammlung/Platten/", "Platten"],
    ["/srv/Korvanta-alt", "Korvanta-alt"],
    ["", ""],
  ];
  const shown = await page.evaluate((list) => list.map(([ordner]) => {
    kopfPfadSetzen(ordner);
    return document.getElementById("kopfPfad").textContent;
  }), cases);
  await page.evaluate(() => kopfPfadSetzen(status_.datenordner));
  assert.deepEqual(shown, cases.map(([, expected]) => expected));
});

test("t: language fallback, placeholders and the language attribute of the page", async () => {
  const result = await page.evaluate(() => {
    TEXTE.de.probe_doppelt = "{a} und {a}, {b}";
    TEXTE.de.probe_nur_de = "nur deutsch";
    const out = {
      missingValue: t("m_start_fehler", {}),
      everyOccurrence: t("probe_doppelt", { a: 7 }),
      valueLooksLikePlaceholder: t("probe_doppelt", { a: "{b}", b: "x" }),
      noValues: t("probe_doppelt"),
      unknownName: t("gibt_es_nicht"),
    };
    spracheAnwenden("en");
    out.englishFallsBackToGerman = t("probe_nur_de");
    out.emptyEnglishStaysEmpty = t("d_marke_en");
    out.englishText = t("m_start_fehler", { fehler: "timeout" });
    out.langAttribute = document.documentElement.lang;
    out.placeholder = document.getElementById("suche").placeholder;
    out.englishNoticeHidden = document.querySelector("#dlgHilfe .marke-en").hidden;
    spracheAnwenden();
    out.keptWithoutArgument = SPRACHE;
    spracheAnwenden("fr");
    out.otherValueGivesGerman = SPRACHE;
    out.germanNoticeHidden = document.querySelector("#dlgHilfe .marke-en").hidden;
    out.germanNotice = document.querySelector("#dlgHilfe .marke-en").textContent;
    delete TEXTE.de.probe_doppelt;
    delete TEXTE.de.probe_nur_de;
    return out;
  });
  assert.deepEqual(result, {
    missingValue: "Start fehlgeschlagen: {fehler}",
    everyOccurrence: "7 und 7, {b}",
    valueLooksLikePlaceholder: "{b} und {b}, x",
    noValues: "{a} und {a}, {b}",
    unknownName: "gibt_es_nicht",
    englishFallsBackToGerman: "nur deutsch",
    emptyEnglishStaysEmpty: "",
    englishText: "Could not start: timeout",
    langAttribute: "en",
    placeholder: "Search the collection …",
    englishNoticeHidden: true,
    keptWithoutArgument: "en",
    otherValueGivesGerman: "de",
    germanNoticeHidden: false,
    germanNotice: "This application uses Discogs’ API but is not affiliated with, sponsored or endorsed by Discogs. “Discogs” is a trademark of Zink Media, LLC.",
  });
});

test("both text tables name the same texts, and every text the page's markup names exists", async () => {
  const { onlyDe, onlyEn, missing } = await page.evaluate(() => {
    const de = Object.keys(TEXTE.de);
    const en = Object.keys(TEXTE.en);
    const named = [...document.querySelectorAll("[data-t],[data-th],[data-tp],[data-tt]")]
      .flatMap((el) => [el.dataset.t, el.dataset.th, el.dataset.tp, el.dataset.tt]).filter(Boolean);
    return {
      onlyDe: de.filter((k) => !Object.hasOwn(TEXTE.en, k)),
      onlyEn: en.filter((k) => !Object.hasOwn(TEXTE.de, k)),
      missing: [...new Set(named)].filter((k) => !Object.hasOwn(TEXTE.de, k)),
    };
  });
  assert.deepEqual({ onlyDe, onlyEn, missing }, { onlyDe: [], onlyEn: [], missing: [] });
});

test("escape_ and preisText", async () => {
  const escaped = await page.evaluate(() => [escape_(`<a href="x">'&'</a>`), escape_(null), escape_(undefined), escape_(5)]);
  assert.deepEqual(escaped, ["&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;", "", "", "5"]);

  const prices = [
    [1234.5, "1.234,50 €"],
    [24.9, "24,90 €"],
    [0, "0,00 €"],
    [999.999, "1.000,00 €"],
    [1234567.891, "1.234.567,89 €"],
    [-1234.5, "-1.234,50 €"],
    [-0.001, "0,00 €"],
    ["12.5", "12,50 €"],
    ["abc", "0,00 €"],
  ];
  const written = await page.evaluate((list) => list.map(([value]) => preisText(value)), prices);
  assert.deepEqual(written, prices.map(([, text]) => text));
});

test("api: form-encoded POST in the map's order, GET without data, and the failure messages", async () => {
  const seen = [];
  await page.route("**/api/probe/**", (route) => {
    const r = route.request();
    seen.push({ method: r.method(), type: r.headers()["content-type"] ?? null, body: r.postData() });
    const replies = {
      echo: { status: 200, body: '{"ok":true}' },
      text: { status: 200, body: "fine, thanks" },
      html: { status: 502, body: "<html><body>Bad gateway</body></html>" },
      leer: { status: 500, body: "null" },
    };
    route.fulfill({ ...replies[r.url().split("/").pop()], contentType: "text/plain" });
  });
  const outcome = await page.evaluate(async () => {
    const attempt = (promise) => promise.then((value) => ({ value }), (error) => ({ error: error.message }));
    return [
      await attempt(api("api/probe/echo", { z: "ä & = +", a: "1", leer: "", zahl: 3 })),
      await attempt(api("api/probe/echo")),
      await attempt(api("api/probe/text")),
      await attempt(api("api/probe/html", { x: "1" })),
      await attempt(api("api/probe/leer")),
      await attempt(api("api/gibt-es-nicht")),
      await attempt(api("cover/gibt-es-nicht.jpg")),
    ];
  });
  await page.unroute("**/api/probe/**");
  assert.deepEqual(seen[0], {
    method: "POST", type: "application/x-www-form-urlencoded;charset=UTF-8", body: "z=%C3%A4%20%26%20%3D%20%2B&a=1&leer=&zahl=3",
  });
  assert.equal(seen[1].method, "GET");
  assert.deepEqual(outcome, [
    { value: { ok: true } },
    { value: { ok: true } },
    { value: {} },
    { error: "Fehler 502" },
    { error: "Fehler 500" },
    { error: "Unbekannte Adresse." },
    { error: "Fehler 404" },
  ]);
});

test("dialogs: stacking by document order, Escape closes the top one, backdrop and close buttons", async () => {
  // The filter choice comes before the guide in the document; without it a stand-in does.
  const lower = await page.evaluate(() => {
    if (document.getElementById("dlgFilter")) return "dlgFilter";
    document.getElementById("dlgHilfe").insertAdjacentHTML("beforebegin",
      '<div id="dlgProbe" class="schleier" hidden><div class="dialog schmal"><div class="dialogkoerper">Probe</div></div></div>');
    return "dlgProbe";
  });
  const overflow = () => page.evaluate(() => getComputedStyle(document.documentElement).overflowY);
  const scrolling = await overflow();
  // Opened in the other order: the guide still covers the earlier overlay.
  await page.evaluate((id) => { dialogAuf("dlgHilfe"); dialogAuf(id); }, lower);
  const onTop = await page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest(".schleier")?.id);
  assert.equal(onTop, "dlgHilfe");
  assert.equal(await overflow(), "hidden", "the page behind stands still");

  await page.keyboard.press("Escape");
  assert.deepEqual([await visible(page, "dlgHilfe"), await visible(page, lower)], [false, true]);
  await page.keyboard.press("Escape");
  assert.equal(await visible(page, lower), false);
  assert.equal(await overflow(), scrolling);
  await page.keyboard.press("Escape");  // nothing open: nothing happens

  // A click on the dialog keeps it, a click beside it closes it, and so does the foot's button.
  await page.click("#btnHilfe");
  await page.click("#dlgHilfe .kapitel h3");
  assert.equal(await visible(page, "dlgHilfe"), true);
  await page.mouse.click(8, 430);
  assert.equal(await visible(page, "dlgHilfe"), false);
  await page.click("#btnHilfe");
  await page.click("#dlgHilfe .dialogfuss [data-schliessen]");
  assert.equal(await visible(page, "dlgHilfe"), false);
  await page.click("#btnHilfe");
  await page.click("#dlgHilfe .dialogkopf [data-schliessen]");
  assert.equal(await visible(page, "dlgHilfe"), false);

  // A guide scrolled down before opens at its top again.
  await page.click("#btnHilfe");
  // Scrolled once the guide's body has its height, which a busy machine may take a moment for.
  await page.waitForFunction(() => {
    const body = document.querySelector("#dlgHilfe .dialogkoerper");
    body.scrollTop = 900;
    return body.scrollTop > 0;
  });
  await page.keyboard.press("Escape");
  await page.click("#btnHilfe");
  assert.equal(await page.locator("#dlgHilfe .dialogkoerper").evaluate((k) => k.scrollTop), 0);
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.activeElement.id), "btnHilfe", "the focus goes back where it was");
});

test("a guard can keep a dialog open; closing runs it and the page stays locked meanwhile", async () => {
  await page.evaluate(() => { dialogWaechter.dlgHilfe = () => window.probeDarfZu === true; });
  await page.click("#btnHilfe");
  await page.keyboard.press("Escape");
  await page.mouse.click(8, 430);
  assert.equal(await visible(page, "dlgHilfe"), true);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("gesperrt")), true);
  await page.evaluate(() => { window.probeDarfZu = true; });
  await page.keyboard.press("Escape");
  assert.equal(await visible(page, "dlgHilfe"), false);
  await page.evaluate(() => { delete dialogWaechter.dlgHilfe; });
});

test("the guide: F1 opens it anywhere without the browser's own help; its foot shows the version", async () => {
  await page.evaluate(() => {
    window.probeTasten = [];
    window.addEventListener("keydown", (e) => window.probeTasten.push([e.key, e.defaultPrevented]));
  });
  await page.focus("#suche");
  await page.keyboard.press("F1");
  assert.equal(await visible(page, "dlgHilfe"), true);
  assert.equal(await page.textContent("#dlgHilfe .fussstatus"), "Version 1.0");
  assert.equal(await page.textContent("#hilfeTitel"), "Kurzanleitung");
  assert.deepEqual(await page.locator("#dlgHilfe .kapitel h3").count(), 12);
  assert.deepEqual(await page.locator("#dlgHilfe kbd").allTextContents(), ["N", "/", "F1", "F10", "Esc"]);
  const links = await page.locator("#dlgHilfe a").evaluateAll((list) => list.map((a) => [a.href, a.target, a.rel]));
  assert.deepEqual(links, [
    ["https://www.discogs.com/", "_blank", "noopener"],
    ["https://www.discogs.com/settings/developers", "_blank", "noopener"],
  ]);
  await page.keyboard.press("Escape");
  assert.deepEqual(await page.evaluate(() => window.probeTasten), [["F1", true], ["Escape", true]]);
});

test("'/' jumps into the search field unless the focus is in a field; letters typed in fields stay letters", async () => {
  await page.evaluate(() => { document.activeElement?.blur(); document.getElementById("suche").value = ""; });
  await page.keyboard.press("/");
  assert.equal(await page.evaluate(() => document.activeElement.id), "suche");
  assert.equal(await page.inputValue("#suche"), "", "the slash itself is not typed");
  await page.keyboard.type("n/N");
  assert.equal(await page.inputValue("#suche"), "n/N");
  assert.equal(await page.evaluate(() => offeneOverlays().length), 0);
  await page.fill("#suche", "");
  await page.evaluate(() => { if (typeof anzeigen === "function") anzeigen(); });
});

test("the theme survives a reload and starts dark", async () => {
  const look = () => page.evaluate(() => [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor]);
  assert.deepEqual(await look(), ["dunkel", DARK_BG]);
  await page.click("#btnTheme");
  assert.deepEqual(await look(), ["hell", LIGHT_BG]);
  assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "hell");
  await page.reload();
  assert.deepEqual(await look(), ["hell", LIGHT_BG]);
  await page.click("#btnTheme");
  assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "dunkel");
  beats.length = 0;
  await page.reload();
  assert.deepEqual(await look(), ["dunkel", DARK_BG]);
  await page.waitForFunction(() => platten.length > 0);
});

test("first start: an opaque language choice that cannot be escaped, switches at once and is stored", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: "en-GB" });
  const p = await context.newPage();
  try {
    await p.goto(url(fresh));
    await p.waitForSelector("#dlgSprache:not([hidden])");
    assert.equal(await p.getAttribute("html", "lang"), "en", "preselected from the browser's language");
    assert.equal(await p.textContent("#btnSpracheWeiter"), "Continue");
    assert.deepEqual(await p.locator(".sprachknopf").allTextContents(), ["🇩🇪 Deutsch", "🇬🇧 English"]);
    assert.deepEqual(await p.locator(".sprachknopf.aktiv").allTextContents(), ["🇬🇧 English"]);
    assert.equal(await p.locator("header").isVisible(), false);
    assert.equal(await p.locator("#inhalt").evaluate((el) => el.childElementCount), 0);
    assert.equal(await p.locator("#dlgSprache").evaluate((el) => getComputedStyle(el).backgroundColor), DARK_BG);
    assert.equal(await p.locator("#dlgSprache [data-schliessen]").count(), 0);

    await p.keyboard.press("Escape");
    await p.mouse.click(10, 10);
    await p.mouse.click(1270, 850);
    assert.equal(await visible(p, "dlgSprache"), true);
    await p.keyboard.press("F1");
    assert.equal(await visible(p, "dlgHilfe"), false, "no guide opens behind the choice");

    await p.click('.sprachknopf[data-sprache="de"]');
    assert.deepEqual([await p.getAttribute("html", "lang"), await p.textContent("#btnSpracheWeiter"),
      await p.getAttribute("#suche", "placeholder")], ["de", "Weiter", "Sammlung durchsuchen …"]);
    await p.click('.sprachknopf[data-sprache="en"]');
    assert.deepEqual([await p.getAttribute("html", "lang"), await p.textContent("#sprachTitel")], ["en", "Welcome to Korvanta"]);

    // The server cannot store it: the toast says why, and the page goes on in English all the same.
    await p.route("**/api/sprache", (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"fehler":"Festplatte voll."}' }));
    await p.click("#btnSpracheWeiter");
    await p.waitForSelector("#dlgSprache", { state: "hidden" });
    assert.equal(await p.textContent(".meldung.fehler"), "Festplatte voll.");
    assert.equal(await p.locator("header").isVisible(), true);
    assert.equal(await p.getAttribute("html", "lang"), "en");
    await p.waitForFunction(() => document.getElementById("kopfPfad").textContent === "Platten");
    assert.equal((await getJson(fresh.port, "/api/status")).json.sprache, "");
    await p.unroute("**/api/sprache");

    // Not stored, so the next page asks again; this time the choice reaches the server.
    await p.reload();
    await p.waitForSelector("#dlgSprache:not([hidden])");
    await p.click("#btnSpracheWeiter");
    await p.waitForSelector("#dlgSprache", { state: "hidden" });
    assert.equal((await getJson(fresh.port, "/api/status")).json.sprache, "en");
    assert.equal(await p.evaluate(() => status_.sprache), "en");
    await p.waitForFunction(() => document.getElementById("kopfPfad").textContent === "Platten");
    assert.equal(await p.getAttribute("#suche", "placeholder"), "Search the collection …");

    await p.reload();
    await p.waitForFunction(() => status_.sprache === "en");
    assert.equal(await visible(p, "dlgSprache"), false);
    assert.equal(await p.locator("header").isVisible(), true);
  } finally {
    await context.close();
  }
});

test("a status that says the database could not be read shows a lasting notice; the records stay readable", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const p = await context.newPage();
  // The status as the server gives it, with the database members set as each case says.
  let members = {};
  await p.route("**/api/status", async (route) => {
    const reply = await route.fetch();
    const json = { ...(await reply.json()), ...members };
    for (const [name, value] of Object.entries(json)) if (value === undefined) delete json[name];
    await route.fulfill({ response: reply, json });
  });
  const notice = async () => p.evaluate(() => {
    const el = document.getElementById("datenbankHinweis");
    const box = el.getBoundingClientRect();
    return { shown: !el.hidden && box.height > 0, role: el.getAttribute("role"), text: el.querySelector("#datenbankText").textContent,
      belowHeader: box.top >= document.querySelector("header").getBoundingClientRect().bottom };
  });
  try {
    for (const [name, set, expected] of [
      ["fine", { datenbank_ok: true, datenbank_meldung: "" }, null],
      ["members absent", { datenbank_ok: undefined, datenbank_meldung: undefined }, null],
      ["refused with the server's words", { datenbank_ok: false, datenbank_meldung: "Die Datenbank ist beschädigt." },
        "Die Datenbank ist beschädigt."],
      ["refused without words", { datenbank_ok: false, datenbank_meldung: "" },
        "Die Datenbank konnte nicht gelesen werden. Änderungen werden nicht gespeichert, bis sie wieder lesbar ist."],
    ]) {
      members = set;
      await p.goto(url(main));
      await p.waitForFunction(() => platten.length > 0 && document.querySelectorAll("#inhalt [data-id]").length > 0);
      const seen = await notice();
      if (expected === null) assert.equal(seen.shown, false, name);
      else assert.deepEqual(seen, { shown: true, role: "alert", text: expected, belowHeader: true }, name);
    }
    // It lasts: a later load that still says so keeps it; one that says fine takes it away.
    await p.evaluate(() => allesLaden());
    assert.equal((await notice()).shown, true);
    members = { datenbank_ok: true };
    await p.evaluate(() => allesLaden());
    assert.equal((await notice()).shown, false);
  } finally {
    await context.close();
  }
});

test("toasts fade and go after 3 s, error toasts after 5.6 s, and stack in order", async () => {
  const context = await browser.newContext();
  const p = await context.newPage();
  try {
    await p.clock.install({ time: 0 });
    await p.goto(url(fresh));
    await p.clock.pauseAt(60000);
    await p.evaluate(() => { melden("gespeichert", "gut"); melden("kaputt", "fehler"); melden("nur so"); });
    const state = () => p.evaluate(() => [...document.querySelectorAll(".meldung")].map((m) => m.className + ":" + m.textContent));
    assert.deepEqual(await state(), ["meldung gut:gespeichert", "meldung fehler:kaputt", "meldung:nur so"]);
    const steps = [
      [2599, ["meldung gut:gespeichert", "meldung fehler:kaputt", "meldung:nur so"]],
      [1, ["meldung gut weg:gespeichert", "meldung fehler:kaputt", "meldung weg:nur so"]],
      [400, ["meldung fehler:kaputt"]],
      [2200, ["meldung fehler weg:kaputt"]],
      [400, []],
    ];
    for (const [ms, expected] of steps) {
      await p.clock.runFor(ms);
      assert.deepEqual(await state(), expected);
    }
  } finally {
    await context.close();
  }
});

test("heartbeats arrive every 5 s, and closing the page ends the program after its goodbye", async () => {
  // Counted from a reload here: its goodbye is cleared by the new page's first requests, and no
  // other window of the earlier tests is left to say goodbye meanwhile.
  await page.reload();
  beats.length = 0;
  while (beats.length < 2) await page.waitForRequest((r) => r.url().endsWith("/api/lebt"), { timeout: 12000 });
  assert.ok(beats.every((b) => b.method === "GET"));
  const gaps = beats.slice(1).map((b, i) => b.at - beats[i].at);
  assert.ok(gaps.every((gap) => gap > 4000 && gap < 6000), `gaps between heartbeats: ${gaps.join(", ")} ms`);

  // The program stays until 3 s have passed without a request, counted from the last heartbeat:
  // close right after a fresh one, so the wait is not cut short by an older beat. The margin
  // covers the time the request event takes to reach the test.
  await page.waitForRequest((r) => r.url().endsWith("/api/lebt"), { timeout: 12000 });
  const lastBeatAt = Date.now();
  await page.close({ runBeforeUnload: true });
  const ended = await waitForExit(main, 10000);
  assert.equal(ended?.code, 0, "the program ends after the goodbye");
  assert.ok(ended.at - lastBeatAt >= 2900, `ended ${ended.at - lastBeatAt} ms after the last heartbeat`);
});
