// The record dialog's covers in a real browser: by URL through the program from a TLS image host,
// the page's own second way when the program cannot fetch it, an own upload, removal, and the
// clean-up of covers stored and then abandoned. Every flow is checked against the stored record.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { request } from "../api/harness.mjs";
import {
  coverServed, IMAGE_HOST, images, main, openPage, openRecord, PNG, recordById, records, toast, useProgram, value, visible,
  waitClosed,
} from "./editor-page.mjs";

useProgram();

describe("covers in the record dialog", () => {
  test("a cover loads by URL through the program; covers loaded and then abandoned are removed", async () => {
    const { page, context, errors, answers } = await openPage();
    try {
      await page.click("#btnNeu");
      await page.fill("#f_kuenstler", "Cluster");
      await page.fill("#f_album", "Zuckerzeit");
      await page.click("#btnCoverLaden");
      await toast(page, "Bitte zuerst eine Cover-URL eintragen (oder eine Platte bei Discogs auswählen).");

      await page.fill("#f_cover_url", `https://${IMAGE_HOST}/good.jpg`);
      assert.equal(await visible(page, "#coverHinweis"), true, "a URL without a file is explained");
      await page.click("#btnCoverLaden");
      await toast(page, "Cover gespeichert: neu_cluster-zuckerzeit.jpg");
      assert.equal(await value(page, "cover_datei"), "neu_cluster-zuckerzeit.jpg");
      assert.equal(await page.getAttribute("#coverVorschau img", "src"), "cover/neu_cluster-zuckerzeit.jpg");
      assert.equal(await page.textContent("#btnCoverLaden"), "Cover von URL laden");
      await page.click("#btnSpeichern");
      await waitClosed(page);
      const saved = (await records()).at(-1);
      assert.equal(saved.cover_datei, "neu_cluster-zuckerzeit.jpg");
      assert.equal(saved.cover_url, `https://${IMAGE_HOST}/good.jpg`);
      assert.ok(await coverServed(saved.cover_datei));

      // Two covers loaded into a new record and then cancelled leave nothing behind.
      await page.click("#btnNeu");
      await page.fill("#f_album", "Verworfen");
      await page.fill("#f_cover_url", `https://${IMAGE_HOST}/good.jpg`);
      await page.click("#btnCoverLaden");
      await page.waitForFunction(() => document.getElementById("f_cover_datei").value === "neu_verworfen.jpg");
      await page.click("#btnCoverLaden");
      await page.waitForFunction(() => document.getElementById("f_cover_datei").value === "neu_verworfen-2.jpg");
      assert.ok(await coverServed("neu_verworfen.jpg"));
      answers.push(true);
      await page.click("#btnAbbrechen");
      await waitClosed(page);
      await page.waitForFunction(async () => (await fetch("cover/neu_verworfen-2.jpg")).status === 404);
      assert.equal(await coverServed("neu_verworfen.jpg"), false);

      // For a stored record with a cover, only the newly loaded one goes.
      await openRecord(page, saved.id);
      await page.click("#btnCoverLaden");
      await page.waitForFunction(() => /^\d+_cluster-zuckerzeit\.jpg$/.test(document.getElementById("f_cover_datei").value));
      const fresh = await value(page, "cover_datei");
      answers.push(true);
      await page.keyboard.press("Escape");
      await waitClosed(page);
      await page.waitForFunction(async (name) => (await fetch("cover/" + name)).status === 404, fresh);
      assert.ok(await coverServed(saved.cover_datei));
      assert.equal((await recordById(saved.id)).cover_datei, saved.cover_datei);

      // Removing the cover clears it from the stored record at once, even without saving.
      await openRecord(page, saved.id);
      await page.click("#btnCoverWeg");
      assert.equal(await value(page, "cover_url"), "");
      await page.waitForFunction(async (name) => (await fetch("cover/" + name)).status === 404, saved.cover_datei);
      assert.equal((await recordById(saved.id)).cover_datei, "");
      answers.push(true);
      await page.keyboard.press("Escape");
      await waitClosed(page);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("when the program cannot fetch a cover the page fetches it itself; when both fail the program's reason shows", async () => {
    const { page, context, errors } = await openPage();
    try {
      await page.click("#btnNeu");
      await page.fill("#f_kuenstler", "Harmonia");
      await page.fill("#f_cover_url", `https://localhost:${images.port}/page-only.png`);
      await page.click("#btnCoverLaden");
      await toast(page, "Cover gespeichert: neu_harmonia.png");
      assert.equal(await visible(page, "#coverHinweis"), false);
      await page.click("#btnSpeichern");
      await waitClosed(page);
      const saved = (await records()).at(-1);
      assert.equal(saved.cover_datei, "neu_harmonia.png");
      const served = await request(main.port, { target: "/cover/neu_harmonia.png" });
      assert.equal(served.status, 200);
      assert.ok(images.requests.some((r) => r.url === "/page-only.png" && r.headers.origin), "the page fetched it");

      await openRecord(page, saved.id);
      await page.fill("#f_cover_url", `https://${IMAGE_HOST}/missing.jpg`);
      await page.click("#btnCoverLaden");
      await page.waitForSelector("#coverHinweis.fehler");
      assert.equal(await page.textContent("#coverHinweis"),
        "Das Cover konnte nicht gespeichert werden: Cover konnte nicht geladen werden (Fehler 404).");
      assert.equal(await value(page, "cover_datei"), "neu_harmonia.png", "the form keeps its cover");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("an own image is uploaded and stored with the record", async () => {
    const { page, context, errors } = await openPage();
    try {
      await page.click("#btnNeu");
      await page.fill("#f_kuenstler", "La Düsseldorf");
      await page.setInputFiles("#coverWahl", { name: "Scan.PNG", mimeType: "image/png", buffer: PNG });
      await toast(page, "Cover gespeichert: neu_la-dusseldorf.png");
      assert.equal(await page.$eval("#coverWahl", (e) => e.value), "", "the chooser is reset");
      await page.click("#btnSpeichern");
      await waitClosed(page);
      const saved = (await records()).at(-1);
      assert.equal(saved.cover_datei, "neu_la-dusseldorf.png");
      const served = await request(main.port, { target: "/cover/neu_la-dusseldorf.png" });
      assert.equal(served.header("content-type"), "image/png");
      assert.deepEqual(served.body, PNG);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
