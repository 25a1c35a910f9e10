// The record dialog in a real browser: adding, editing, cancelling, the series mode and deleting.
// Every flow is checked against the stored record.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  dialogOpen, openPage, openRecord, recordById, records, saveRecord, toast, useProgram, value, visible, waitClosed,
} from "./editor-page.mjs";

useProgram();

describe("the record dialog", () => {
  test("a new record is added with focus in the artist field, rating and favourite; a double click saves it once", async () => {
    const { page, context, errors, saves } = await openPage();
    try {
      const before = (await records()).length;
      await page.click("#btnNeu");
      await page.waitForSelector("#dlgPlatte:not([hidden])");
      assert.equal(await page.textContent("#platteTitel"), "Neue Platte");
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === "f_kuenstler");
      assert.equal(await visible(page, "#btnLoeschen"), false);
      assert.equal(await visible(page, "#mehrereWahl"), true);
      assert.equal(await visible(page, "#btnSpeichern"), true);
      assert.equal(await page.textContent("#btnAbbrechen"), "Abbrechen");
      assert.equal(await page.textContent("#verleihStand"), "Steht im Regal.");

      // Nothing is sent without artist and album.
      await page.click("#btnSpeichern");
      await toast(page, "Bitte mindestens Künstler oder Album ausfüllen.");
      assert.equal(saves.length, 0);

      await page.fill("#f_kuenstler", "Nina Hagen");
      await page.fill("#f_album", "Unbehagen");
      await page.fill("#f_regal", "Wohnzimmer");
      await page.selectOption("#f_zustand_platte", "Near Mint (NM)");
      await page.click('#sterne .stern[data-n="4"]');
      assert.equal(await page.textContent("#bewertText"), "4 von 5");
      await page.click('#sterne .stern[data-n="3"]');
      await page.click('#sterne .stern[data-n="3"]');
      assert.equal(await value(page, "bewertung"), "", "the same star twice clears the rating");
      await page.click('#sterne .stern[data-n="4"]');
      await page.click("#btnFavorit");

      await page.dblclick("#btnSpeichern");
      await waitClosed(page);
      await toast(page, "Platte angelegt.");
      assert.equal(saves.length, 1, "a double click sends one request");
      assert.equal(saves[0].get("id"), "");
      assert.equal([...saves[0].keys()].length, 32, "a new record sends the id and all 31 fields");

      const all = await records();
      assert.equal(all.length, before + 1);
      const saved = all[all.length - 1];
      assert.equal(saved.kuenstler, "Nina Hagen");
      assert.equal(saved.album, "Unbehagen");
      assert.equal(saved.regal, "Wohnzimmer");
      assert.equal(saved.zustand_platte, "Near Mint (NM)");
      assert.equal(saved.bewertung, "4");
      assert.equal(saved.favorit, "1");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("editing sends only the changed fields; imported grades, odd dates and Discogs values stay as stored", async () => {
    const stored = await saveRecord({
      kuenstler: "Kraan", album: "Andy Nogger", zustand_platte: "VG++ (Händler)", zustand_cover: "Very Good (VG)",
      kaufdatum: "15.03.2021", verliehen_am: "irgendwann", tracklist: "A1. Nogger (4:10) | B1. Far West (5:00)",
      discogs_id: "12345", discogs_url: "https://www.discogs.com/release/12345", preis_stand: "23.9.2026",
      angebote: "7", notizen: "alt",
    });
    const { page, context, errors, saves } = await openPage();
    try {
      await openRecord(page, stored.id);
      assert.equal(await page.textContent("#platteTitel"), "Kraan – Andy Nogger");
      assert.equal(await visible(page, "#btnSpeichern"), false);
      assert.equal(await visible(page, "#keineAenderung"), true);
      assert.equal(await page.textContent("#btnAbbrechen"), "Schließen");
      assert.equal(await visible(page, "#mehrereWahl"), false);
      assert.equal(await visible(page, "#btnLoeschen"), true);

      // The imported grade is the last entry, marked, and selected; the odd date shows beside its picker.
      const last = await page.$eval("#f_zustand_platte", (s) => [s.value, s.options[s.options.length - 1].textContent]);
      assert.deepEqual(last, ["VG++ (Händler)", "VG++ (Händler) (importiert)"]);
      assert.equal(await page.textContent('.altdatum[data-fuer="f_kaufdatum"] .altwert'), "Gespeichert: 15.03.2021");

      // Changing a field and changing it back leaves the form unchanged.
      await page.fill("#f_notizen", "neu");
      assert.equal(await visible(page, "#btnSpeichern"), true);
      assert.equal(await page.textContent("#btnAbbrechen"), "Abbrechen");
      await page.fill("#f_notizen", "alt");
      assert.equal(await visible(page, "#btnSpeichern"), false);

      // Closing an unchanged record asks nothing and sends nothing.
      await page.click("#btnAbbrechen");
      await waitClosed(page);

      await openRecord(page, stored.id);
      await page.fill("#f_notizen", "neu");
      await page.selectOption("#f_zustand_cover", "Mint (M)");
      await page.click("#btnSpeichern");
      await waitClosed(page);
      await toast(page, "Änderungen gespeichert.");
      assert.equal(saves.length, 1);
      assert.deepEqual([...saves[0].keys()].sort(), ["id", "notizen", "zustand_cover"]);

      const after = await recordById(stored.id);
      for (const field of ["zustand_platte", "kaufdatum", "verliehen_am", "tracklist", "discogs_id", "discogs_url",
        "preis_stand", "angebote", "erfasst_am"]) {
        assert.equal(after[field], stored[field], field);
      }
      assert.equal(after.notizen, "neu");
      assert.equal(after.zustand_cover, "Mint (M)");

      // Picking a real grade and a real date replaces the imported values; discarding an odd date empties it.
      await openRecord(page, stored.id);
      await page.selectOption("#f_zustand_platte", "Good (G)");
      await page.fill("#f_kaufdatum", "2021-03-15");
      assert.equal(await visible(page, '.altdatum[data-fuer="f_kaufdatum"]'), false);
      await page.click('.altdatum[data-fuer="f_verliehen_am"] .altweg');
      await page.click("#btnSpeichern");
      await waitClosed(page);
      const changed = await recordById(stored.id);
      assert.equal(changed.zustand_platte, "Good (G)");
      assert.equal(changed.kaufdatum, "2021-03-15");
      assert.equal(changed.verliehen_am, "");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("closing with changes asks first: declining keeps the dialog, Escape and ✕ go through the same question", async () => {
    const stored = await saveRecord({ kuenstler: "Can", album: "Tago Mago" });
    const { page, context, errors, questions, answers } = await openPage();
    try {
      await openRecord(page, stored.id);
      await page.fill("#f_album", "Ege Bamyasi");
      answers.push(false);
      await page.keyboard.press("Escape");
      assert.equal(await dialogOpen(page), true);
      answers.push(false);
      await page.click("#dlgPlatte .dialogkopf [data-schliessen]");
      assert.equal(await dialogOpen(page), true);
      answers.push(false);
      await page.mouse.click(5, 5); // the backdrop
      assert.equal(await dialogOpen(page), true);
      assert.deepEqual(questions, Array(3).fill("Es gibt ungespeicherte Änderungen. Wirklich verwerfen?"));
      answers.push(true);
      await page.click("#btnAbbrechen");
      await waitClosed(page);
      assert.equal((await recordById(stored.id)).album, "Tago Mago");

      // A new record counts as changed once something is typed; an untouched one closes without a question.
      await page.keyboard.press("n");
      await page.waitForSelector("#dlgPlatte:not([hidden])");
      await page.keyboard.press("Escape");
      await waitClosed(page);
      assert.equal(questions.length, 4);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the series mode adds three records on one shelf and slot, counting the position on", async () => {
    const { page, context, errors } = await openPage();
    try {
      const before = (await records()).length;
      await page.click("#btnNeu");
      await page.waitForSelector("#dlgPlatte:not([hidden])");
      await page.check("#mehrereAn");
      await page.fill("#f_regal", "Serie");
      await page.fill("#f_fach", "3");
      await page.fill("#f_position", "17");
      await page.fill("#f_kuenstler", "Eins");
      await page.click('#sterne .stern[data-n="2"]');
      await page.click("#btnVerleihen");
      await page.fill("#f_verliehen_an", "Bernd");
      await page.click("#btnSpeichern");
      await toast(page, "„Eins“ angelegt – weiter mit der nächsten.");

      assert.equal(await dialogOpen(page), true);
      assert.deepEqual([await value(page, "regal"), await value(page, "fach"), await value(page, "position")], ["Serie", "3", "18"]);
      assert.equal(await value(page, "kuenstler"), "");
      assert.equal(await value(page, "bewertung"), "");
      assert.equal(await value(page, "verliehen_an"), "");
      assert.equal(await page.textContent("#verleihStand"), "Steht im Regal.");
      assert.equal(await page.textContent("#platteTitel"), "Neue Platte");
      await page.waitForFunction(() => document.activeElement.id === "f_kuenstler");

      await page.keyboard.type("Zwei");
      await page.fill("#f_album", "Zweites");
      await page.click("#btnSpeichern");
      await toast(page, "„Zweites“ angelegt – weiter mit der nächsten.");
      assert.equal(await value(page, "position"), "19");

      await page.fill("#f_position", "A3");
      await page.fill("#f_kuenstler", "Drei");
      await page.click("#btnSpeichern");
      await toast(page, "„Drei“ angelegt – weiter mit der nächsten.");
      assert.equal(await value(page, "position"), "", "a position that does not begin with a number is not counted on");
      assert.equal(await page.isChecked("#mehrereAn"), true);
      await page.keyboard.press("Escape");
      await waitClosed(page);

      const added = (await records()).slice(before);
      assert.deepEqual(added.map((p) => [p.kuenstler, p.regal, p.fach, p.position, p.bewertung, p.verliehen_an]), [
        ["Eins", "Serie", "3", "17", "2", "Bernd"],
        ["Zwei", "Serie", "3", "18", "", ""],
        ["Drei", "Serie", "3", "A3", "", ""],
      ]);
      // The switch keeps its tick for the next new record.
      await page.click("#btnNeu");
      assert.equal(await page.isChecked("#mehrereAn"), true);
      await page.uncheck("#mehrereAn");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("deleting asks with the album's name; declining keeps the record", async () => {
    const stored = await saveRecord({ kuenstler: "Faust", album: "So Far" });
    const { page, context, errors, questions, answers } = await openPage();
    try {
      await openRecord(page, stored.id);
      answers.push(false);
      await page.click("#btnLoeschen");
      assert.equal(await dialogOpen(page), true);
      assert.ok(await recordById(stored.id));
      answers.push(true);
      await page.click("#btnLoeschen");
      await waitClosed(page);
      await toast(page, "Platte gelöscht.");
      assert.deepEqual(questions, Array(2).fill("„So Far“ wirklich aus der Sammlung löschen?"));
      assert.equal(await recordById(stored.id), undefined);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
