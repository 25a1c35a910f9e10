// The page in a real browser: it shows the brand, keeps the heartbeat going, and its goodbye
// on closing ends the program.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fakePrograms, start, stop, waitForExit } from "../api/harness.mjs";
import { launchBrowser } from "./browser.mjs";

test("the page loads its brand, beats, and closing it ends the program", async () => {
  const run = await start({ display: true, pathFirst: fakePrograms(["xdg-open"]) });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const beats = [];
    page.on("request", (r) => { if (r.url().endsWith("/api/lebt")) beats.push(r.method()); });
    await page.goto(`http://127.0.0.1:${run.port}/`);
    assert.equal(await page.title(), "Korvanta");
    const symbolWidth = await page.locator("header img").evaluate((img) => img.complete && img.naturalWidth);
    assert.equal(symbolWidth, 360);
    await page.waitForTimeout(5600);
    assert.ok(beats.length >= 2, `heartbeats seen: ${beats.length}`);

    const closedAt = Date.now();
    await page.close({ runBeforeUnload: true });
    const ended = await waitForExit(run, 10000);
    assert.equal(ended?.code, 0, "the program ends after the goodbye");
    assert.ok(ended.at - closedAt >= 3000);
  } finally {
    await browser.close();
    await stop(run);
  }
});
