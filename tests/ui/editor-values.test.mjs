// The record dialog in a real browser: lending, the tracklist editor, values that must come back
// exactly as typed, English texts and a refused save. Every flow is checked against the stored record.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { post } from "../api/harness.mjs";
import {
  dialogOpen, main, openPage, openRecord, recordById, records, saveRecord, toast, useProgram, value, visible, waitClosed,
} from "./editor-page.mjs";

useProgram();

describe("the record dialog", () => {
  test("lending with one click, the overdue status, and getting the record back", async () => {
    const stored = await saveRecord({ kuenstler: "Neu!", album: "Neu! 75" });
    const { page, context, errors } = await openPage();
    try {
      const today = await page.evaluate(() => heuteJmt());
      const yesterday = await page.evaluate(() => {
        const d = new Date(); d.setDate(d.getDate() - 1);
        return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
      });
      await openRecord(page, stored.id);
      assert.equal(await visible(page, "#btnZurueckErhalten"), false);
      await page.click("#btnVerleihen");
      assert.equal(await value(page, "verliehen_am"), today);
      await page.waitForFunction(() => document.activeElement.id === "f_verliehen_an");
      await page.keyboard.type("Bernd");
      assert.equal(await visible(page, "#btnVerleihen"), false);
      assert.equal(await page.textContent("#verleihStand"), "Bei Bernd");

      await page.fill("#f_rueckgabe_am", today);
      assert.equal(await page.$eval("#verleihStand", (e) => e.classList.contains("ueberfaellig")), false, "due today is not overdue");
      await page.fill("#f_rueckgabe_am", yesterday);
      assert.match(await page.textContent("#verleihStand"), /^Bei Bernd, überfällig seit \d\d\.\d\d\.\d{4}$/);
      assert.equal(await page.$eval("#verleihStand", (e) => e.classList.contains("ueberfaellig")), true);

      // "Lend now" keeps a lending date already entered.
      await page.fill("#f_verliehen_an", "");
      await page.fill("#f_verliehen_am", "2020-02-02");
      await page.click("#btnVerleihen");
      assert.equal(await value(page, "verliehen_am"), "2020-02-02");
      await page.fill("#f_verliehen_an", "Bernd");
      await page.click("#btnSpeichern");
      await waitClosed(page);
      let saved = await recordById(stored.id);
      assert.deepEqual([saved.verliehen_an, saved.verliehen_am, saved.rueckgabe_am], ["Bernd", "2020-02-02", yesterday]);

      // The borrower is offered again next time.
      await page.waitForFunction(() => [...document.querySelectorAll("#listeEntleiher option")].some((o) => o.value === "Bernd"));

      await openRecord(page, stored.id);
      await page.click("#btnZurueckErhalten");
      assert.equal(await page.textContent("#verleihStand"), "Steht im Regal.");
      await page.click("#btnSpeichern");
      await waitClosed(page);
      saved = await recordById(stored.id);
      assert.deepEqual([saved.verliehen_an, saved.verliehen_am, saved.rueckgabe_am], ["", "", ""]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the tracklist editor edits, moves and removes rows, and a title with a bar stays one track", async () => {
    const stored = await saveRecord({ kuenstler: "Popol Vuh", album: "Hosianna Mantra", tracklist: "A1. Ah! (5:20) | A2. Kyrie (5:27)" });
    const { page, context, errors } = await openPage();
    try {
      await openRecord(page, stored.id);
      assert.equal(await page.textContent("#btnTracks"), "✎ Titel bearbeiten");
      assert.deepEqual(await page.$$eval("#trackAnzeige .trackseite", (e) => e.map((x) => x.textContent)), ["Seite A"]);
      assert.equal(await page.textContent("#trackAnzeige .trackfuss"), "2 Titel · Spielzeit 10:47");

      await page.click("#btnTracks");
      await page.waitForSelector("#dlgTracks:not([hidden])");
      await page.waitForFunction(() => document.activeElement.matches('#trackZeilen [data-i="0"] input[data-teil="titel"]'));
      await page.click("#btnTrackPlus");
      assert.equal(await page.inputValue('#trackZeilen [data-i="2"] input[data-teil="pos"]'), "A3");
      await page.keyboard.type("Abschied | Ankunft");
      await page.fill('#trackZeilen [data-i="2"] input[data-teil="dauer"]', "1:02:03");
      assert.equal(await page.textContent("#trackSumme"), "3 Titel · 1:12:50");
      await page.click('#trackZeilen [data-i="2"] button[data-tun="hoch"]');
      await page.click('#trackZeilen [data-i="0"] button[data-tun="weg"]');
      // Escape closes only the editor, the record dialog stays.
      await page.keyboard.press("Escape");
      assert.equal(await visible(page, "#dlgTracks"), false);
      assert.equal(await dialogOpen(page), true);
      assert.equal(await visible(page, "#btnSpeichern"), false, "cancelling the editor changes nothing");

      await page.click("#btnTracks");
      await page.click("#btnTrackPlus");
      await page.keyboard.type("Abschied | Ankunft");
      await page.click('#trackZeilen [data-i="2"] button[data-tun="hoch"]');
      await page.click('#trackZeilen [data-i="0"] button[data-tun="weg"]');
      await page.click("#btnTracksUebernehmen");
      assert.equal(await visible(page, "#dlgTracks"), false);
      assert.equal(await visible(page, "#btnSpeichern"), true);
      await page.click("#btnSpeichern");
      await waitClosed(page);

      const saved = await recordById(stored.id);
      assert.equal(saved.tracklist, "A3. Abschied \\| Ankunft | A2. Kyrie (5:27)");
      await openRecord(page, stored.id);
      assert.deepEqual(await page.$$eval("#trackAnzeige .tracktitel", (e) => e.map((x) => x.textContent)),
        ["Abschied | Ankunft", "Kyrie"]);

      // A list whose only row has no title stores an empty tracklist.
      await page.click("#btnTracks");
      await page.click('#trackZeilen [data-i="1"] button[data-tun="weg"]');
      await page.fill('#trackZeilen [data-i="0"] input[data-teil="titel"]', "");
      await page.click("#btnTracksUebernehmen");
      assert.equal(await page.textContent("#trackAnzeige"), "Noch keine Titel erfasst.");
      assert.equal(await page.textContent("#btnTracks"), "＋ Titel erfassen");
      await page.click("#btnSpeichern");
      await waitClosed(page);
      assert.equal((await recordById(stored.id)).tracklist, "");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("hostile and awkward values round-trip exactly and never run as markup", async () => {
    const CASES = [
      ["kuenstler", "Die Ärzte & Öl-Übermaß ß"],
      ["album", `"Quoted" 'Apostroph' „deutsch“ it’s`],
      ["label", "<script>window.__pwned=1</script>"],
      ["katalognummer", "=HYPERLINK(\"http://x\")"],
      ["regal", `"><img src=x onerror=window.__pwned=2>`],
      ["haendler", "+49 & -1 @SUM(A1)"],
      ["notizen", "Zeile 1\nZeile \"2\"\n\n  eingerückt <b>fett</b>"],
      ["verliehen_an", "O'Brien <i>"],
    ];
    const LONG = ("Langer Text mit Umlauten äöü – ".repeat(70).slice(0, 1999) + "!");
    const { page, context, errors } = await openPage();
    try {
      await page.click("#btnNeu");
      for (const [field, text] of CASES) await page.fill(`#f_${field}`, text);
      await page.click("#btnSpeichern");
      await waitClosed(page);
      const saved = (await records()).at(-1);
      for (const [field, text] of CASES) assert.equal(saved[field], text, field);

      // Reopened, the form shows every value as stored and counts as unchanged.
      await openRecord(page, saved.id);
      for (const [field, text] of CASES) assert.equal(await value(page, field), text, field);
      assert.equal(await visible(page, "#btnSpeichern"), false);
      assert.equal(await page.textContent("#platteTitel"), `${CASES[0][1]} – ${CASES[1][1]}`);

      await page.fill("#f_notizen", LONG);
      await page.click("#btnSpeichern");
      await waitClosed(page);
      const long = await recordById(saved.id);
      assert.equal(long.notizen, LONG);
      assert.equal(long.notizen.length, 2000);
      for (const [field, text] of CASES.filter(([f]) => f !== "notizen")) assert.equal(long[field], text, field);

      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("English texts and a server refusal keep the dialog and its values", async () => {
    const stored = await saveRecord({ kuenstler: "Amon Düül II", album: "Yeti" });
    const { page, context, errors } = await openPage();
    try {
      await page.evaluate(async () => { await api("api/sprache", { sprache: "en" }); await allesLaden(); });
      await openRecord(page, stored.id);
      assert.equal(await page.textContent("#btnAbbrechen"), "Close");
      assert.equal(await page.textContent("#keineAenderung"), "Nothing changed");
      assert.equal(await page.textContent("#verleihStand"), "On the shelf.");
      assert.equal(await page.textContent("#bewertText"), "not rated yet");
      await page.fill("#f_jahr", "1970");
      // The record goes away behind the dialog's back: the save is refused and nothing is lost.
      assert.equal((await post(main.port, "/api/platten/loeschen", { id: stored.id })).status, 200);
      await page.click("#btnSpeichern");
      await toast(page, "Record not found.");
      assert.equal(await dialogOpen(page), true);
      assert.equal(await value(page, "jahr"), "1970");
      assert.equal(await page.isEnabled("#btnSpeichern"), true);
      await page.evaluate(() => api("api/sprache", { sprache: "de" }));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
