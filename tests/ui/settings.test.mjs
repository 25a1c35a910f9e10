// The settings dialog in a real browser against the real program: saving settings, the backup list
// with backup, restore and delete, and the second backup location; each checked on disk and
// through the API afterwards.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { damagedCollection, dbPath, getJson, post, sqlite, start, stop, tempFolder, writeSettings } from "../api/harness.mjs";
import { launchBrowser } from "./browser.mjs";

let browser;
let run;
let page;
let posted;
let questions;
let answer;

const ini = () => fs.readFileSync(path.join(run.folder, "Data", "korvanta.ini"), "utf8");
const iniValue = (key) => (ini().match(new RegExp(`^${key} = (.*)\\r$`, "m")) ?? [])[1];
const status = async () => (await getJson(run.port, "/api/status")).json;
const backupFiles = () => {
  const folder = path.join(run.folder, "Backups");
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((n) => !n.endsWith(".part")).sort() : [];
};
const lastToast = () => page.locator(".meldung").last().textContent();
// The dialog closes before the page has reloaded everything; the success toast comes after that.
const toastShown = (text) => page.waitForFunction((wanted) =>
  [...document.querySelectorAll(".meldung")].some((m) => m.textContent === wanted), text, { timeout: 10000 });

async function addRecords(n, name) {
  for (let i = 1; i <= n; i++) await post(run.port, "/api/platten/speichern", { id: "", kuenstler: `${name} ${i}`, album: "LP" });
}

before(async () => {
  const folder = tempFolder();
  writeSettings(folder, ["sprache = de", "backup_beim_start = 0"]);
  run = await start({ folder });
  await addRecords(3, "Can");
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  page = await context.newPage();
  page.on("request", (r) => {
    if (r.method() === "POST") posted.push({ path: new URL(r.url()).pathname, body: new URLSearchParams(r.postData() ?? "") });
  });
  page.on("dialog", (dialog) => {
    questions.push(dialog.message());
    return answer ? dialog.accept() : dialog.dismiss();
  });
  await page.goto(`http://127.0.0.1:${run.port}/`);
  await page.waitForFunction(() => platten.length === 3);
});

after(async () => {
  await browser?.close();
  await stop(run);
});

beforeEach(async () => {
  posted = [];
  questions = [];
  answer = true;
  await page.unrouteAll();
  await page.evaluate(() => {
    for (const el of document.querySelectorAll(".meldung")) el.remove();
    dialogZu("dlgEinstellungen");
  });
});

async function openSettings(tab) {
  await page.click("#btnEinstellungen");
  await page.waitForSelector("#dlgEinstellungen:not([hidden])");
  if (tab) await page.click(`#dlgEinstellungen .reiter[data-reiter="${tab}"]`);
}

test("saving: language, port, backups and start backup reach the status and the file; the token only when typed", async () => {
  await openSettings();
  assert.equal(await page.getAttribute("#reiterKnopfAllgemein", "aria-selected"), "true");
  assert.deepEqual(await page.$eval("#e_token", (el) => [el.type, el.autocomplete, el.value, el.placeholder]),
    ["password", "new-password", "", "noch nicht hinterlegt"]);
  assert.match(await page.textContent("#statusZeile"), /^3 Platten · Version \S+$/);
  assert.equal(await page.inputValue("#e_csv"), run.folder);

  await page.selectOption("#e_sprache", "en");
  await page.fill("#e_port", "9123");
  await page.fill("#e_token", "  geheimer-token-123  ");
  await page.click('#dlgEinstellungen .reiter[data-reiter="backup"]');
  await page.fill("#e_behalten", "7");
  await page.check("#e_startbackup");
  await page.click("#btnEinstellungenSpeichern");
  await page.waitForSelector("#dlgEinstellungen", { state: "hidden" });
  await toastShown("Settings saved. A changed port takes effect on the next start.");
  assert.equal(await lastToast(), "Settings saved. A changed port takes effect on the next start.");
  assert.equal(await page.getAttribute("html", "lang"), "en");

  const s = await status();
  assert.deepEqual([s.sprache, s.port, s.backups_behalten, s.backup_beim_start, s.token_gesetzt], ["en", 9123, 7, true, true]);
  assert.deepEqual([iniValue("sprache"), iniValue("port"), iniValue("backups_behalten"), iniValue("backup_beim_start")],
    ["en", "9123", "7", "1"]);
  const storedToken = iniValue("discogs_token");
  assert.ok(storedToken && !storedToken.includes("geheimer-token"), "the token is kept protected, not in the clear");

  // Next opening: the stored token is never shown; empty fields send the documented fallbacks.
  await openSettings("allgemein");
  assert.deepEqual(await page.$eval("#e_token", (el) => [el.value, el.placeholder]), ["", "stored – enter a new token to replace it"]);
  await page.selectOption("#e_sprache", "de");
  await page.fill("#e_port", "");
  await page.click('#dlgEinstellungen .reiter[data-reiter="backup"]');
  await page.fill("#e_behalten", "");
  await page.uncheck("#e_startbackup");
  posted = [];
  await page.click("#btnEinstellungenSpeichern");
  await page.waitForSelector("#dlgEinstellungen", { state: "hidden" });
  const body = posted.find((p) => p.path === "/api/config").body;
  assert.deepEqual([body.get("port"), body.get("backups_behalten"), body.get("backup_beim_start"), body.has("discogs_token")],
    ["8777", "0", "0", false]);
  assert.deepEqual([iniValue("port"), iniValue("backups_behalten"), iniValue("backup_beim_start"), iniValue("sprache")],
    ["8777", "0", "0", "de"]);
  assert.equal((await status()).token_gesetzt, true, "an empty token field keeps the stored token");
  assert.ok(iniValue("discogs_token").startsWith("geschuetzt:"));
  await toastShown("Einstellungen gespeichert. Ein geänderter Port gilt ab dem nächsten Start.");
  assert.equal(await lastToast(), "Einstellungen gespeichert. Ein geänderter Port gilt ab dem nächsten Start.");
});

test("backups: one made now is listed, a chosen one is restored after asking, another is deleted", async () => {
  await openSettings("backup");
  const before = backupFiles();
  await page.click("#btnBackupJetzt");
  await page.waitForSelector(".meldung.gut");
  const made = backupFiles().filter((n) => !before.includes(n));
  assert.equal(made.length, 1);
  assert.equal(await lastToast(), `Backup erstellt: ${made[0]}`);
  const row = page.locator(".backupzeile", { hasText: made[0] });
  await row.waitFor();
  assert.match(await row.locator(".backupangaben").textContent(), /^\d{2}\.\d{2}\.\d{4} \d{2}:\d{2} · 3 Platten · \d+ KB$/);

  // Two more records, then back to the state of that backup.
  await addRecords(2, "Neu");
  answer = false;
  await row.getByText("Wiederherstellen").click();
  assert.deepEqual(questions, [`Backup „${made[0]}“ wiederherstellen?\n\nDeine aktuelle Sammlung wird vorher automatisch gesichert.`]);
  assert.equal(posted.filter((p) => p.path === "/api/backup/wiederherstellen").length, 0, "a declined question sends nothing");
  assert.equal((await status()).anzahl, 5);

  answer = true;
  await row.getByText("Wiederherstellen").click();
  await page.waitForSelector(".meldung.gut:has-text('Wiederhergestellt')");
  const previous = backupFiles().filter((n) => !before.includes(n) && n !== made[0]);
  assert.equal(previous.length, 1);
  assert.equal(await lastToast(), `Wiederhergestellt – 3 Platten. Vorheriger Stand: ${previous[0]}`);
  assert.equal((await status()).anzahl, 3);
  assert.equal(await page.evaluate(() => platten.length), 3, "the page has the restored collection");
  const listed = (await getJson(run.port, "/api/backups")).json.backups;
  assert.equal(listed.find((b) => b.datei === previous[0]).platten, 5, "the state before the restore was kept");
  assert.match(await page.textContent("#statusZeile"), /^3 Platten/);

  // A refusal from the server (a sync is running) shows its message and changes nothing.
  await page.route("**/api/backup/wiederherstellen", (route) => route.fulfill({ status: 409, contentType: "application/json",
    body: JSON.stringify({ fehler: "Erst wenn der Discogs-Abgleich fertig ist." }) }));
  await row.getByText("Wiederherstellen").click();
  await page.waitForSelector(".meldung.fehler");
  assert.equal(await lastToast(), "Erst wenn der Discogs-Abgleich fertig ist.");
  await page.unroute("**/api/backup/wiederherstellen");

  const victim = page.locator(".backupzeile", { hasText: previous[0] });
  questions = [];
  await victim.locator("button[title='Dieses Backup löschen']").click();
  await victim.waitFor({ state: "detached" });
  assert.deepEqual(questions, [`Backup „${previous[0]}“ endgültig löschen?`]);
  assert.equal(await lastToast(), "Backup gelöscht.");
  assert.ok(!backupFiles().includes(previous[0]));
  assert.ok(!(await getJson(run.port, "/api/backups")).json.backups.some((b) => b.datei === previous[0]));
  assert.ok(backupFiles().includes(made[0]));
});

test("a damaged database: the notice leads to the backup list, whose restore brings the collection back and keeps the damaged file", async () => {
  const { folder, good, bytes } = await damagedCollection({ settings: ["sprache = de", "backup_beim_start = 0"] });
  const damaged = await start({ folder });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  try {
    const own = await context.newPage();
    const asked = [];
    own.on("dialog", (dialog) => { asked.push(dialog.message()); return dialog.accept(); });
    await own.goto(`http://127.0.0.1:${damaged.port}/`);
    await own.waitForSelector("#datenbankHinweis:not([hidden])");
    assert.match(await own.textContent("#datenbankText"), /beschädigt/);
    const button = own.locator("#btnDatenbankBackup");
    assert.equal(await button.textContent(), "Aus einem Backup wiederherstellen …");

    await button.click();
    await own.waitForSelector("#dlgEinstellungen:not([hidden])");
    assert.equal(await own.getAttribute("#dlgEinstellungen .reiter.aktiv", "data-reiter"), "backup");
    await own.locator(".backupzeile", { hasText: good }).getByText("Wiederherstellen").click();
    await own.waitForSelector(".meldung.gut:has-text('Wiederhergestellt')");
    assert.equal(asked.length, 1);

    const copies = fs.readdirSync(path.join(folder, "Backups")).filter((n) => n.endsWith("-beschaedigt.db"));
    assert.equal(copies.length, 1);
    assert.ok(fs.readFileSync(path.join(folder, "Backups", copies[0])).equals(bytes), "the damaged file is kept byte for byte");
    assert.equal(await own.locator(".meldung.gut").last().textContent(),
      `Wiederhergestellt – 400 Platten. Vorheriger Stand: ${copies[0]}`);
    assert.equal(await own.evaluate(() => platten.length), 400, "the page has the restored collection");
    assert.equal(await own.isVisible("#datenbankHinweis"), false);
    const after = (await getJson(damaged.port, "/api/status")).json;
    assert.equal(after.datenbank_ok, true);
    assert.equal(after.anzahl, 400);
    assert.equal(sqlite(dbPath(folder), "PRAGMA quick_check; SELECT COUNT(*) FROM platten;"), "ok\n400\n");
  } finally {
    await context.close();
    await stop(damaged);
  }
});

test("second location: a temporary folder is checked, backed up to and only then remembered", async () => {
  const target = tempFolder("korvanta-zweit-");
  await openSettings("backup");
  assert.equal(await page.isVisible("#zweitMeldung"), false);
  assert.equal(await page.isVisible("#btnZweitDurchsuchen"), false, "no folder chooser without a display");

  await page.click("#btnZweitPruefen");
  assert.equal(await page.textContent("#zweitMeldung.fehler"), "Trag erst einen Zielordner ein.");

  await page.fill("#e_zweitsicherung", target);
  await page.click("#btnZweitPruefen");
  await page.waitForSelector("#zweitMeldung.gut");
  assert.match(await page.textContent("#zweitMeldung"), /^Ziel ist erreichbar und beschreibbar\. Frei: \d+(\.\d)? (B|KB|MB|GB|TB)$/);
  assert.equal((await status()).zweitsicherung, "", "checking stores nothing");

  await page.click("#btnZweitJetzt");
  await page.waitForSelector("#zweitMeldung:has-text('Sicherung abgelegt')");
  const copies = fs.readdirSync(target);
  assert.equal(copies.length, 1);
  assert.equal(await page.textContent("#zweitMeldung"), `Sicherung abgelegt: ${copies[0]}`);
  assert.equal(iniValue("zweitsicherung"), target);
  assert.equal((await status()).zweitsicherung, target);

  // A backup made now goes there as well, and the line says so.
  await page.click("#btnBackupJetzt");
  await page.waitForSelector("#zweitMeldung:has-text('Zuletzt zusätzlich gesichert')");
  assert.equal(fs.readdirSync(target).length, 2);
  assert.ok(fs.readdirSync(target).includes((await status()).zweitsicherung_stand));
});

test("second location: a missing folder is refused by check, backup and save, and never stored", async () => {
  const good = (await status()).zweitsicherung || "";
  const missing = path.join(tempFolder("korvanta-weg-"), "nicht", "da");
  await openSettings("backup");
  await page.fill("#e_zweitsicherung", missing);
  await page.click("#btnZweitPruefen");
  await page.waitForSelector("#zweitMeldung.fehler");
  assert.equal(await page.textContent("#zweitMeldung"), "Ziel nicht erreichbar oder schreibgeschützt.");

  await page.click("#btnZweitJetzt");
  await page.waitForSelector("#zweitMeldung.fehler:has-text('Ordner nicht erreichbar')");
  assert.match(await page.textContent("#zweitMeldung"), /^Ordner nicht erreichbar oder schreibgeschuetzt\. - /);
  assert.equal(posted.filter((p) => p.path === "/api/config").length, 0);

  // The save button tries the new target first and keeps the dialog and the old target.
  await page.click('#dlgEinstellungen .reiter[data-reiter="allgemein"]');
  await page.click("#btnEinstellungenSpeichern");
  await page.waitForSelector(".meldung.fehler");
  assert.match(await lastToast(), /^Der neue Zielordner wurde nicht gespeichert: Ordner nicht erreichbar/);
  assert.equal(await page.isVisible("#dlgEinstellungen"), true);
  assert.equal(await page.getAttribute("#reiterKnopfBackup", "aria-selected"), "true", "the tab with the field shows");
  assert.equal(posted.filter((p) => p.path === "/api/config").length, 0);
  assert.equal((await status()).zweitsicherung, good);
  assert.equal(iniValue("zweitsicherung") ?? "", good);
  assert.equal(fs.existsSync(path.dirname(missing)), false, "nothing was created on the way");

  await page.click("#btnZweitAus");
  await page.waitForSelector("#zweitMeldung.gut");
  assert.equal(await page.textContent("#zweitMeldung"), "Zweitziel entfernt – gesichert wird nur noch in den Ordner Backups.");
  assert.equal(iniValue("zweitsicherung"), "");
  assert.equal(await page.inputValue("#e_zweitsicherung"), "");
});

test("drive list: kinds, free space and unreachable drives; a chosen drive becomes a checked target folder", async () => {
  const drives = [
    { laufwerk: "/media/anna/USB-STICK", name: "USB-STICK", art: "wechsel", frei: 15 * 1024 ** 3, erreichbar: true },
    { laufwerk: "/mnt/nas", name: "Archiv", art: "netz", erreichbar: false },
    { laufwerk: "/srv/daten", name: "Sicherung", art: "fest", frei: 300, erreichbar: true },
  ];
  await page.route("**/api/laufwerke", (route) => route.fulfill({ json: { laufwerke: drives } }));
  await page.route("**/api/backup/zielpruefen", (route) => route.fulfill({ json: { ok: true, frei: -1, ordner: "" } }));
  await openSettings("backup");
  const options = () => page.$$eval("#e_zweitlaufwerk option", (els) => els.map((o) => [o.value, o.textContent, o.disabled]));
  await page.waitForFunction(() => document.querySelectorAll("#e_zweitlaufwerk option").length === 4);
  assert.deepEqual(await options(), [
    ["", "Laufwerk wählen …", false],
    ["/media/anna/USB-STICK", "/media/anna/USB-STICK (Wechseldatenträger) · 15.0 GB", false],
    ["/mnt/nas", "/mnt/nas (Netzlaufwerk) – nicht erreichbar", true],
    ["/srv/daten", "/srv/daten Sicherung (Festplatte) · 300 B", false],
  ]);

  await page.selectOption("#e_zweitlaufwerk", "/media/anna/USB-STICK");
  await page.waitForSelector("#zweitMeldung.gut");
  assert.equal(await page.inputValue("#e_zweitsicherung"), "/media/anna/USB-STICK/Korvanta-Sicherung");
  assert.equal(await page.inputValue("#e_zweitlaufwerk"), "");
  assert.equal(posted.at(-1).body.get("ordner"), "/media/anna/USB-STICK/Korvanta-Sicherung");
  assert.equal(await page.textContent("#zweitMeldung"), "Ziel ist erreichbar und beschreibbar.", "no free space for -1");

  const sizes = await page.evaluate(() => [undefined, -1, 0, 1023, 1536, 1.5 * 1024 ** 2, 1.5 * 1024 ** 3, 3 * 1024 ** 4, 5 * 1024 ** 5]
    .map(groesseLesbar));
  assert.deepEqual(sizes, ["", "", "0 B", "1023 B", "2 KB", "2 MB", "1.5 GB", "3.0 TB", "5120.0 TB"]);

  // A failing list leaves only the first entry; a folder chooser that fails says to type the path.
  await page.route("**/api/laufwerke", (route) => route.fulfill({ status: 500, json: { fehler: "kaputt" } }));
  await page.route("**/api/status", async (route) => {
    const reply = await route.fetch();
    await route.fulfill({ response: reply, json: { ...(await reply.json()), ordnerdialog: true } });
  });
  await page.route("**/api/ordnerwahl", (route) => route.fulfill({ status: 500, json: { fehler: "kein Dialog" } }));
  await page.evaluate(() => dialogZu("dlgEinstellungen"));
  await openSettings();
  await page.waitForFunction(() => document.querySelectorAll("#e_zweitlaufwerk option").length === 1);
  await page.click("#btnZweitDurchsuchen");
  await page.waitForSelector("#zweitMeldung.fehler");
  assert.equal(await page.textContent("#zweitMeldung"),
    "Der Ordnerdialog steht hier nicht zur Verfügung – trag den Pfad bitte von Hand ein.");
});

test("the backup list: a record-less entry shows time and size, a tiny file 1 KB, an old CSV backup says so", async () => {
  await page.route("**/api/backups", (route) => route.fulfill({ json: { backups: [
    { datei: "korvanta_2026-01-02_1000.csv", zeitpunkt: "02.01.2026 10:00", platten: -1, groesse: 300, art: "csv" },
    { datei: "korvanta_2026-01-03_1000.db", zeitpunkt: "03.01.2026 10:00", platten: 0, groesse: 2048, art: "db" },
  ] } }));
  await openSettings("backup");
  await page.waitForFunction(() => document.querySelectorAll(".backupzeile").length === 2);
  assert.deepEqual(await page.locator(".backupangaben").allTextContents(),
    ["02.01.2026 10:00 · 1 KB · ältere CSV-Sicherung", "03.01.2026 10:00 · 0 Platten · 2 KB"]);
  await page.route("**/api/backups", (route) => route.fulfill({ json: { backups: [] } }));
  await page.click("#btnBackupJetzt");
  await page.waitForSelector(".backupleer");
  assert.equal(await page.textContent(".backupleer"), "Noch keine Backups vorhanden.");
});

test("the ways into the sync and the duplicate finder show once those screens exist and open them", async () => {
  await openSettings("allgemein");
  assert.deepEqual([await page.isVisible("#btnAbgleichAuf"), await page.isVisible("#btnDupAuf")],
    [await page.evaluate(() => typeof abgleichOeffnen === "function"), await page.evaluate(() => typeof dupDialogOeffnen === "function")]);
  await page.evaluate(() => {
    dialogZu("dlgEinstellungen");
    globalThis.aufgerufen = [];
    globalThis.abgleichOeffnen = () => aufgerufen.push(["abgleich", !document.getElementById("dlgEinstellungen").hidden]);
    globalThis.dupDialogOeffnen = () => aufgerufen.push(["dup", !document.getElementById("dlgEinstellungen").hidden]);
  });
  await openSettings("allgemein");
  await page.click("#btnDupAuf");
  await page.click("#btnAbgleichAuf");
  assert.deepEqual(await page.evaluate(() => aufgerufen), [["dup", true], ["abgleich", false]],
    "the duplicate finder opens over the settings, the sync after they closed");
});
