// Barcode entry in a real browser against a TLS server in Discogs' place: codes typed as fast as a
// scanner types become records in scan order, with shelf, slot, condition, cover and price; a code
// known only for a CD, an unknown code, a short one and a second scan of the same release.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { post } from "../api/harness.mjs";
import { images, main, openPage, PNG, records, useProgram } from "./editor-page.mjs";

useProgram();

// barcode -> [vinyl hits, all hits]; the release number names the release.
const CATALOGUE = {
  "4006759950127": [[701], [701]],
  "5012345678900": [[], [702]],
  "7777777777777": [[703, 704], [703, 704]],
};
const RELEASES = {
  701: { id: 701, title: "Zuckerzeit", artists: [{ name: "Cluster" }], year: 1974, labels: [{ name: "Brain", catno: "1065" }],
    formats: [{ qty: "1", name: "Vinyl", descriptions: ["LP"] }], images: [{ type: "primary", uri: "https://i.discogs.com/701.jpg" }] },
  702: { id: 702, title: "Musik von Harmonia", artists: [{ name: "Harmonia" }], year: 1974, labels: [], formats: [{ name: "CD" }], images: [] },
  703: { id: 703, title: "Neu! 75", artists: [{ name: "Neu!" }], year: 1975, labels: [{ name: "Brain", catno: "1062" }], formats: [], images: [] },
};

function discogsHandler(req, res) {
  const url = new URL(req.url, "https://x");
  const send = (body, type = "application/json") => { res.writeHead(200, { "content-type": type }); res.end(body); };
  if (req.headers.host.startsWith("i.discogs.com")) return send(PNG, "image/jpeg");
  if (url.pathname === "/database/search") {
    const [vinyl, all] = CATALOGUE[url.searchParams.get("barcode")] ?? [[], []];
    const ids = url.searchParams.get("format") === "Vinyl" ? vinyl : all;
    return send(JSON.stringify({ pagination: { page: 1, pages: 1, items: ids.length }, results: ids.map((id) => ({ id, title: "x - y", uri: "/release/" + id })) }));
  }
  if (url.pathname.startsWith("/releases/")) return send(JSON.stringify(RELEASES[url.pathname.split("/")[2]]));
  if (url.pathname.startsWith("/marketplace/stats/")) return send(JSON.stringify({ num_for_sale: 3, lowest_price: { value: 19.5 } }));
  res.writeHead(404); res.end("{}");
}

describe("barcode entry", () => {
  test("fast scans become records in scan order; unknown, short and repeated codes make rows only", async () => {
    images.handler = discogsHandler;
    assert.equal((await post(main.port, "/api/config", { discogs_token: "abc" })).status, 200);
    const { page, context, errors } = await openPage();
    try {
      await page.click("#btnScan");
      await page.waitForSelector("#dlgScan:not([hidden])");
      await page.fill("#scan_regal", "Flur");
      await page.fill("#scan_fach", "3");
      await page.selectOption("#scan_zustand", "Near Mint (NM)");
      await page.focus("#scan_code");
      // A scanner types every code within milliseconds and ends it with Enter.
      for (const code of ["4006-7599 50127", "5012345678900", "12345", "abc", "9999999999999", "7777777777777", "4006759950127"]) {
        await page.keyboard.type(code, { delay: 3 });
        await page.keyboard.press("Enter");
      }
      await page.waitForFunction(() => document.querySelectorAll("#scanListe .scanzeile").length === 6, null, { timeout: 20000 });
      await page.waitForFunction(() => document.getElementById("scanStatus").textContent.startsWith("Bereit"));
      const rows = await page.$$eval("#scanListe .scanzeile", (list) => list.map((r) => [r.className, r.querySelector("b").textContent, r.querySelector(".scantext > span").textContent, r.querySelector(".scannummer").textContent]));
      // The short code's row comes at its Enter, the others once their search has ended: on a busy
      // machine the first scan may end before the short code is typed.
      const short = ["scanzeile fehlt", "Das war kein vollständiger Barcode.", "", "12345"];
      assert.deepEqual(rows.filter((r) => r[3] === "12345"), [short]);
      assert.deepEqual(rows.reverse().filter((r) => r[3] !== "12345"), [
        ["scanzeile", "Cluster – Zuckerzeit", "1974 · Brain · 19,50 €", "4006759950127"],
        ["scanzeile", "Harmonia – Musik von Harmonia", "1974 · 19,50 €", "5012345678900"],
        ["scanzeile fehlt", "Nichts gefunden", "Discogs kennt diesen Barcode nicht – die Platte von Hand anlegen.", "9999999999999"],
        ["scanzeile", "Neu! – Neu! 75", "1975 · Brain · 19,50 € · 2 Treffer – bitte prüfen", "7777777777777"],
        ["scanzeile doppelt", "Cluster – Zuckerzeit", "Steht schon in der Sammlung", "4006759950127"],
      ]);
      assert.equal(await page.textContent("#scanZaehler"), "3 angelegt");
      assert.equal(await page.inputValue("#scan_code"), "");
      const stored = (await records()).filter((r) => r.regal === "Flur");
      assert.deepEqual(stored.map((r) => r.discogs_id), ["701", "702", "703"]);
      for (const r of stored) {
        assert.equal(r.fach, "3");
        assert.equal(r.zustand_platte, "Near Mint (NM)");
        assert.equal(r.verkaufspreis, "19,50 €");
        assert.equal(r.angebote, "3");
      }
      assert.match(stored[0].cover_datei, /^\d+_cluster-zuckerzeit\.jpg$/);
      // A row of a record opens it in the record dialog: the first scan's row is the lowest row
      // of a record (the short code's row, which may come before or after it, is none).
      await page.click("#scanListe .scanzeile[data-id] >> nth=-1");
      await page.waitForSelector("#dlgPlatte:not([hidden])");
      assert.equal(await page.inputValue("#f_album"), "Zuckerzeit");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a field someone enters right after a dialog opens keeps the focus when the dialog's own focus comes late", async () => {
    const { page, context } = await openPage();
    try {
      // [button that opens the dialog, a field other than the one it focuses itself, entered at once]
      for (const [button, other] of [["btnScan", "scan_regal"], ["btnNeu", "f_album"]]) {
        const focused = await page.evaluate(([button, other]) => new Promise((resolve) => {
          document.getElementById(button).click();
          document.getElementById(other).focus();
          setTimeout(() => resolve(document.activeElement.id), 300);
        }), [button, other]);
        assert.equal(focused, other, button);
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => !document.querySelector(".schleier:not([hidden])"));
      }
      // Left alone, each dialog still puts the focus into its own field.
      await page.click("#btnScan");
      await page.waitForFunction(() => document.activeElement.id === "scan_code");
    } finally {
      await context.close();
    }
  });
});
