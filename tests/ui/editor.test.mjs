// The record dialog in a real browser: adding, editing, cancelling, the series mode, lending,
// deleting, the tracklist editor and values that must come back exactly as typed. Every flow is
// checked against the stored record.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { post } from "../api/harness.mjs";
import { dialogOpen, main, openPage, openRecord, recordById, records, saveRecord, toast, useProgram, value, visible, waitClosed } from "./editor-page.mjs";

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
      assert.deepEqual(await page.$$eval("#listeEntleiher option", (o) => o.map((e) => e.value)), ["Bernd"]);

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
