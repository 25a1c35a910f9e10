// The duplicate finder in a real browser: how records are grouped, the dialog, and deleting with
// details taken over, each checked against what the program stores afterwards.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { getJson, post, start, stop, tempFolder, writeSettings } from "../api/harness.mjs";
import { launchBrowser } from "./browser.mjs";

let browser;
let run;
let page;
let errors;

async function save(fields) {
  const reply = await post(run.port, "/api/platten/speichern", { id: "", ...fields });
  assert.equal(reply.status, 200, reply.text);
  return JSON.parse(reply.text);
}

async function records() {
  return (await getJson(run.port, "/api/platten")).json.platten;
}

async function clearCollection() {
  for (const r of await records()) await post(run.port, "/api/platten/loeschen", { id: r.id });
}

async function openFinder() {
  await page.evaluate(async () => { await allesLaden(); dupDialogOeffnen(); });
  await page.waitForSelector("#dlgDup:not([hidden])");
}

// Accepts or declines every prompt and keeps their texts.
function answerPrompts(answers) {
  const asked = [];
  const handler = async (dialog) => {
    asked.push(dialog.message());
    const yes = answers.length ? answers.shift() : false;
    if (yes) await dialog.accept(); else await dialog.dismiss();
  };
  page.on("dialog", handler);
  return { asked, done: () => page.off("dialog", handler) };
}

async function lastToast() {
  await page.waitForSelector("#meldungen .meldung");
  return page.$$eval("#meldungen .meldung", (els) => els.map((el) => el.textContent));
}

before(async () => {
  const folder = tempFolder();
  writeSettings(folder, ["sprache = de"]);
  run = await start({ folder });
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  page = await context.newPage();
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`http://127.0.0.1:${run.port}/`);
  await page.waitForFunction(() => typeof dupDialogOeffnen === "function" && document.getElementById("ladeanzeige") === null);
});

after(async () => {
  await browser?.close();
  await stop(run);
});

beforeEach(async () => {
  errors = [];
  await page.unroute("**/api/backup");
  await page.unroute("**/api/status");
  await page.evaluate(() => dialogZu("dlgDup"));
  await page.evaluate(() => { for (const el of document.querySelectorAll("#meldungen .meldung")) el.remove(); });
});

describe("grouping", () => {
  // Each case: the records in list order (a: artist, b: album, d: release number) and the groups
  // expected, as lists of record numbers, heaviest first.
  const cases = [
    ["same release number, different writing of the artist", [{ a: "Can", b: "Tago Mago", d: "5" }, { a: "The Can", b: "Tago Mago", d: "5" }], [[1, 2]]],
    ["a chain through both marks",
      [{ a: "", b: "", d: "5" }, { a: "X", b: "Y", d: "5" }, { a: "X", b: "Y", d: "" }], [[2, 3, 1]]],
    ["case, blanks and hyphens are ignored",
      [{ a: "Nordlicht Quartett", b: "Kalte Sonne" }, { a: "nordlicht quartett", b: "Kalte-Sonne" }], [[1, 2]]],
    ["records with nothing never match", [{ a: "", b: "" }, { a: "", b: "" }], []],
    ["a name without its album is no mark", [{ a: "Solo", b: "" }, { a: "Solo", b: "" }, { a: "", b: "Live" }, { a: "", b: "Live" }], []],
    ["names in other scripts keep their letters",
      [{ a: "坂本龍一", b: "Left Handed Dream" }, { a: "細野晴臣", b: "Left Handed Dream" }, { a: "Kino", b: "Группа крови" }, { a: "Kino", b: "Звезда по имени Солнце" }], []],
    ["the same name in another script still matches", [{ a: "Кино", b: "Группа крови" }, { a: "КИНО", b: "группа  крови!" }], [[1, 2]]],
    ["composed and decomposed accents are one name", [{ a: "Café Tacvba", b: "Re" }, { a: "Cafe\u0301 Tacvba", b: "Re" }], [[1, 2]]],
    ["two release numbers are two pressings, even through a shared name",
      [{ a: "Can", b: "Tago Mago", d: "111" }, { a: "Can", b: "Tago Mago", d: "222" }, { a: "Can", b: "Tago Mago", d: "" }], [[1, 3]]],
    ["a chain cannot join two pressings either",
      [{ a: "Can", b: "Tago Mago", d: "" }, { a: "Can", b: "Tago Mago", d: "111" }, { a: "Can", b: "Tago Mago", d: "222" }, { a: "", b: "", d: "222" }], [[2, 1], [3, 4]]],
  ];

  test("the table of cases", async () => {
    for (const [name, list, expected] of cases) {
      const got = await page.evaluate((items) => dupGruppenFinden(items.map((r, i) => ({
        id: String(i + 1), kuenstler: r.a, album: r.b, discogs_id: r.d ?? "", regal: r.regal ?? "",
      }))).map((g) => g.map((p) => Number(p.id))), list);
      assert.deepEqual(got, expected, name);
    }
  });

  test("the heaviest entry leads its group, a cover and a shelf weigh extra, equal weights keep the list order", async () => {
    const got = await page.evaluate(() => dupGruppenFinden([
      { id: "1", kuenstler: "A", album: "B", jahr: "1970", label: "L", land: "DE" },
      { id: "2", kuenstler: "A", album: "B", regal: "R" },
      { id: "3", kuenstler: "A", album: "B", jahr: "1970", label: "L", land: "DE" },
      { id: "4", kuenstler: "A", album: "B", cover_datei: "x.jpg" },
    ]).map((g) => g.map((p) => p.id)));
    // Weights: 5, 3 + 2, 5, 3 + 3.
    assert.deepEqual(got, [["4", "1", "2", "3"]]);
  });
});

describe("the dialog", () => {
  test("draws the groups with the one that stays unticked, and deletes the ticked ones after taking their details over", async () => {
    await clearCollection();
    fs.mkdirSync(path.join(run.folder, "Photos"), { recursive: true });
    fs.writeFileSync(path.join(run.folder, "Photos", "9_nordlicht.jpg"), "bild");
    const stays = await save({ kuenstler: "Nordlicht Quartett", album: "Kalte Sonne", jahr: "1979", label: "Ohr", notizen: "eigene Notiz",
      zustand_platte: "Very Good (VG)", genre: "Jazz", land: "DE", katalognummer: "OHR 1", format: "LP", stil: "Free", kaufpreis: "12" });
    const goes = await save({ kuenstler: "nordlicht quartett", album: "Kalte-Sonne", regal: "B2", fach: "3", notizen: "fremde Notiz",
      cover_datei: "9_nordlicht.jpg", discogs_instanz: "987654" });
    const single = await save({ kuenstler: "Solo", album: "" });
    const single2 = await save({ kuenstler: "Solo", album: "" });
    // A group whose every member is ticked is left alone.
    const allA = await save({ kuenstler: "Amon Düül", album: "Yeti" });
    const allB = await save({ kuenstler: "Amon Düül", album: "Yeti" });

    await openFinder();
    assert.equal(await page.innerHTML("#dupHinweis"),
      "<b>2 Platten</b> kommen mehrfach vor, insgesamt <b>2 Einträge zu viel</b>. Angehakt ist jeweils das, was gelöscht würde – der vollständigste Eintrag bleibt vorgeschlagen stehen. Angaben, die nur bei den gelöschten stehen, werden vorher übernommen.");
    const groups = await page.$$eval("#dupListe .dupgruppe", (els) => els.map((g) => ({
      head: g.querySelector("h3").textContent,
      rows: [...g.querySelectorAll(".dupeintrag")].map((row) => ({
        id: row.querySelector("input").value, ticked: row.querySelector("input").checked,
        line: row.querySelector(".dupzeile").textContent,
      })),
    })));
    assert.equal(groups.length, 2);
    // Cover and shelf weigh extra (6 fields + 5), but twelve filled fields weigh more.
    assert.equal(groups[0].head, "Nordlicht Quartett – Kalte Sonne · 2× erfasst");
    assert.deepEqual(groups[0].rows.map((r) => [r.id, r.ticked]), [[stays.id, false], [goes.id, true]]);
    assert.equal(groups[0].rows[0].line, "1979 · Ohr · Very Good (VG) · bleibt");
    assert.equal(groups[0].rows[1].line, "B2 · F3");
    assert.ok(!groups.some((g) => g.rows.some((r) => r.id === single.id)), "an artist without album is no duplicate");
    await page.check(`#dupListe input[value="${allA.id}"]`);

    const prompts = answerPrompts([true]);
    try {
      await page.click("#btnDupLoeschen");
      const toasts = await lastToast();
      // Three ticked, one deleted: the group with every member ticked stays whole.
      assert.deepEqual(prompts.asked, ["3 Einträge wirklich löschen? Das lässt sich nicht rückgängig machen."]);
      assert.deepEqual(toasts, ["1 doppelte Einträge gelöscht. Bei 1 Platten wurden fehlende Angaben aus den gelöschten übernommen."]);
    } finally {
      prompts.done();
    }

    const after = await records();
    assert.deepEqual(after.map((r) => r.id).sort(), [stays.id, single.id, single2.id, allA.id, allB.id].sort());
    const kept = after.find((r) => r.id === stays.id);
    assert.equal(kept.regal, "B2");
    assert.equal(kept.fach, "3");
    assert.equal(kept.notizen, "eigene Notiz");
    assert.equal(kept.cover_datei, "9_nordlicht.jpg");
    assert.equal(kept.discogs_instanz, "987654", "the Discogs entry moves, so a sync does not bring the deleted one back");
    assert.ok(fs.existsSync(path.join(run.folder, "Photos", "9_nordlicht.jpg")), "the cover taken over stays");
    assert.ok(fs.readdirSync(path.join(run.folder, "Backups")).some((n) => n.endsWith("-vor-entdoppeln.db")));
    // Drawn again from the new collection: only the fully ticked group is left.
    assert.equal(await page.$$eval("#dupListe .dupgruppe", (els) => els.length), 1);
    assert.deepEqual(errors, []);
  });

  test("a failed backup asks first, and declining deletes nothing", async () => {
    await clearCollection();
    await save({ kuenstler: "Can", album: "Ege Bamyasi" });
    await save({ kuenstler: "Can", album: "Ege Bamyasi" });
    await page.route("**/api/backup", (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"fehler":"Platte voll."}' }));
    await openFinder();
    const prompts = answerPrompts([true, false]);
    try {
      await page.click("#btnDupLoeschen");
      await page.waitForFunction(() => !document.getElementById("btnDupLoeschen").disabled);
      assert.equal(prompts.asked.length, 2);
      assert.match(prompts.asked[1], /^Die Sicherung vor dem Löschen ist misslungen: Platte voll\./);
    } finally {
      prompts.done();
    }
    assert.equal((await records()).length, 2);
  });

  test("a group whose details cannot be taken over keeps its entries", async () => {
    await clearCollection();
    await save({ kuenstler: "Can", album: "Monster Movie", jahr: "1969", label: "Music Factory" });
    await save({ kuenstler: "Can", album: "Monster Movie", notizen: "nur hier" });
    await openFinder();
    await page.route("**/api/platten/speichern", (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"fehler":"voll"}' }));
    const prompts = answerPrompts([true]);
    try {
      await page.click("#btnDupLoeschen");
      await page.waitForFunction(() => document.querySelectorAll("#meldungen .meldung").length === 2);
      assert.deepEqual(await lastToast(), ["0 doppelte Einträge gelöscht.",
        "Bei 1 Platten ließen sich die Angaben nicht übernehmen; ihre doppelten Einträge bleiben stehen."]);
    } finally {
      prompts.done();
      await page.unroute("**/api/platten/speichern");
    }
    assert.deepEqual((await records()).map((r) => r.notizen), ["", "nur hier"]);
  });

  test("nothing is deleted while a Discogs sync runs", async () => {
    await clearCollection();
    await save({ kuenstler: "Can", album: "Future Days" });
    await save({ kuenstler: "Can", album: "Future Days" });
    await openFinder();
    // Another window's run holds the lock.
    const lock = (aktion) => post(run.port, "/api/abgleich/sperre", { aktion, inhaber: "anderes-fenster" });
    assert.equal((await lock("nehmen")).status, 200);
    const prompts = answerPrompts([true]);
    try {
      await page.click("#btnDupLoeschen");
      assert.deepEqual(await lastToast(), ["Gerade läuft ein Discogs-Abgleich. Bitte danach noch einmal löschen."]);
    } finally {
      prompts.done();
      await lock("freigeben");
    }
    assert.equal((await records()).length, 2);
  });

  test("deleting works on the list as it is now, not as the dialog drew it", async () => {
    await clearCollection();
    // Group 1 loses its staying entry in another window, group 2's staying entry gets notes there.
    const stays1 = await save({ kuenstler: "Can", album: "Delay", jahr: "1981", regal: "R1" });
    await save({ kuenstler: "Can", album: "Delay" });
    const stays2 = await save({ kuenstler: "Can", album: "Landed", jahr: "1975", label: "Virgin" });
    const goes2 = await save({ kuenstler: "Can", album: "Landed", notizen: "vom Duplikat" });
    await openFinder();
    assert.equal(await page.$$eval("#dupListe input:checked", (els) => els.length), 2);
    assert.equal((await post(run.port, "/api/platten/loeschen", { id: stays1.id })).status, 200);
    assert.equal((await post(run.port, "/api/platten/speichern", { id: stays2.id, notizen: "von nebenan" })).status, 200);
    const prompts = answerPrompts([true]);
    try {
      await page.click("#btnDupLoeschen");
      assert.deepEqual(await lastToast(), ["1 doppelte Einträge gelöscht."]);
    } finally {
      prompts.done();
    }
    const after = await records();
    assert.deepEqual(after.map((r) => r.album).sort(), ["Delay", "Landed"], "the last entry of Delay stays");
    assert.equal(after.find((r) => r.id === stays2.id).notizen, "von nebenan");
    assert.ok(!after.some((r) => r.id === goes2.id));
    assert.deepEqual(errors, []);
  });

  test("nothing ticked is an error; no groups hide both actions", async () => {
    await clearCollection();
    await save({ kuenstler: "Can", album: "Soon Over Babaluma" });
    await save({ kuenstler: "Can", album: "Soon Over Babaluma" });
    await openFinder();
    await page.click("#btnDupNichts");
    await page.click("#btnDupLoeschen");
    assert.deepEqual(await lastToast(), ["Nichts angehakt."]);
    await clearCollection();
    await openFinder();
    assert.equal(await page.textContent("#dupHinweis"), "Keine doppelten Platten gefunden.");
    assert.equal(await page.isVisible("#btnDupLoeschen"), false);
    assert.equal(await page.isVisible("#btnDupNichts"), false);
  });
});
