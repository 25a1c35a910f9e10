// The maintenance tab of the settings in a real browser: F10 and the maintainer area, also over
// the first-start language choice, and the buttons that empty the cover folder and reset the
// program, checked on disk and through the API.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { getJson, post, start, stop, tempFolder, writeSettings } from "../api/harness.mjs";
import { launchBrowser } from "./browser.mjs";

let browser;
const runs = [];

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const run of runs) await stop(run);
});

async function openPage(settingsLines) {
  const folder = tempFolder();
  if (settingsLines) writeSettings(folder, settingsLines);
  const run = await start({ folder });
  runs.push(run);
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: "de-DE" });
  const page = await context.newPage();
  const seen = { posted: [], questions: [] };
  page.on("request", (r) => { if (r.method() === "POST") seen.posted.push(new URL(r.url()).pathname); });
  page.on("dialog", (dialog) => { seen.questions.push(dialog.message()); return dialog.accept(); });
  await page.goto(`http://127.0.0.1:${run.port}/`);
  return { run, page, seen };
}

const masterShown = (page) => page.evaluate(() => ({
  open: !document.getElementById("dlgEinstellungen").hidden,
  tab: document.querySelector("#dlgEinstellungen .reiter.aktiv")?.dataset.reiter,
  area: !document.getElementById("herstellerBereich").hidden,
}));

test("F10 opens the maintenance tab with the maintainer area, which stays; an empty password sends nothing", async () => {
  const { page, seen } = await openPage(["sprache = de"]);
  await page.waitForFunction(() => status_.sprache === "de" && document.getElementById("ladeanzeige") === null);
  await page.click("#btnEinstellungen");
  await page.waitForSelector("#dlgEinstellungen:not([hidden])");
  assert.deepEqual(await masterShown(page), { open: true, tab: "allgemein", area: false });
  assert.equal(await page.innerHTML("#verwCoverText").then((h) => h.includes('<code class="mono">Photos</code>')), true);

  await page.keyboard.press("F10");
  await page.waitForSelector("#herstellerBereich:not([hidden])");
  assert.deepEqual(await masterShown(page), { open: true, tab: "master", area: true });
  assert.equal(await page.locator(".meldung").last().textContent(), "Herstellerbereich sichtbar.");

  await page.click("#btnAuslieferung");
  assert.equal(await page.textContent("#ausFehler"), "Bitte das Master-Passwort eingeben.");
  assert.deepEqual(seen.questions, []);
  assert.ok(!seen.posted.includes("/api/master/auslieferung"));

  // Closed and opened again: the last tab and the area are still there.
  await page.keyboard.press("Escape");
  await page.waitForSelector("#dlgEinstellungen", { state: "hidden" });
  await page.click("#btnEinstellungen");
  await page.waitForSelector("#dlgEinstellungen:not([hidden])");
  assert.deepEqual(await masterShown(page), { open: true, tab: "master", area: true });
  assert.equal(await page.isVisible("#ausFehler"), false);
});

test("F10 over the first-start language choice brings up the maintenance tab; closing returns to the choice", async () => {
  const { page } = await openPage(null);
  await page.waitForSelector("#dlgSprache:not([hidden])");
  await page.keyboard.press("F10");
  await page.waitForSelector("#dlgEinstellungen:not([hidden])");
  assert.equal(await page.isVisible("#dlgSprache"), false);
  assert.deepEqual(await masterShown(page), { open: true, tab: "master", area: true });
  await page.keyboard.press("Escape");
  await page.waitForSelector("#dlgSprache:not([hidden])");
  assert.equal(await page.isVisible("#dlgEinstellungen"), false);
});

// The maintenance endpoints answer 404 until they are built; a wrong password has no effect, so
// it tells whether they are there.
async function maintenanceMissing(run) {
  const probe = await post(run.port, "/api/master/auslieferung", { passwort: "sicher-falsch" });
  return probe.status === 404 ? null : JSON.parse(probe.text).fehler;
}

test("maintenance buttons: a wrong password shows the server's word, covers are emptied, a reset asks for the language", async (t) => {
  const { run, page, seen } = await openPage(["sprache = de"]);
  const wrongPassword = await maintenanceMissing(run);
  if (wrongPassword === null) {
    t.skip("/api/master/auslieferung, /api/master/photos-leeren and /api/master/zuruecksetzen are not built yet");
    return;
  }
  const photos = path.join(run.folder, "Photos");
  fs.mkdirSync(photos, { recursive: true });
  fs.writeFileSync(path.join(photos, "cover1.jpg"), Buffer.from([0xff, 0xd8, 0xff, 0xd9]));
  await post(run.port, "/api/platten/speichern", { id: "", kuenstler: "Can", album: "Ege Bamyasi", cover_datei: "cover1.jpg" });
  await page.reload();
  await page.waitForFunction(() => platten.length === 1);

  await page.keyboard.press("F10");
  await page.waitForSelector("#herstellerBereich:not([hidden])");
  await page.fill("#m_passwort_aus", "sicher-falsch");
  await page.click("#btnAuslieferung");
  await page.waitForSelector("#ausFehler:not([hidden])");
  assert.equal(await page.textContent("#ausFehler"), wrongPassword);
  assert.equal((await getJson(run.port, "/api/status")).json.anzahl, 1, "a wrong password changes nothing");

  seen.questions.length = 0;
  await page.click("#btnMasterPhotos");
  await page.waitForSelector(".meldung.gut:has-text('Bilder gelöscht')");
  assert.match(seen.questions[0], /^Wirklich ALLE Cover-Bilder löschen\?/);
  assert.equal(await page.locator(".meldung").last().textContent(), "1 Bilder gelöscht.");
  assert.deepEqual(fs.readdirSync(photos), []);
  assert.equal((await getJson(run.port, "/api/platten")).json.platten[0].cover_datei, "");

  await page.click("#btnMasterReset");
  await page.waitForSelector("#dlgSprache:not([hidden])");
  assert.match(seen.questions.at(-1), /^Wirklich das gesamte Programm zurücksetzen\?/);
  assert.equal(await page.isVisible("#dlgEinstellungen"), false);
  const after = (await getJson(run.port, "/api/status")).json;
  assert.deepEqual([after.anzahl, after.sprache], [0, ""]);
});
