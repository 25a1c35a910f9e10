// Shared by the record dialog's page tests: one program per test file (aimed at a TLS server that
// stands in for image hosts), a browser, and helpers that read the stored records back.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { getJson, post, request, start, stop, tempFolder, writeSettings } from "../api/harness.mjs";
import { envFor, startTlsServer } from "../api/tls.mjs";
import { launchBrowser } from "./browser.mjs";

// A 1x1 PNG: small, but a real image, so the preview shows it.
export const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
export const IMAGE_HOST = "img.example.test";

export let browser;
export let main;
export let images; // the TLS server standing in for image hosts

// Image host: /good.jpg answers an image to anyone; /page-only.png answers only requests that
// carry an Origin (the browser's own fetch), the program gets 403; anything else is 404.
function imageHandler(req, res) {
  const url = req.url.split("?")[0];
  const cors = { "access-control-allow-origin": "*" };
  if (url === "/good.jpg" || (url === "/page-only.png" && req.headers.origin)) {
    res.writeHead(200, { "content-type": url.endsWith(".png") ? "image/png" : "image/jpeg", ...cors });
    res.end(PNG);
    return;
  }
  res.writeHead(url === "/page-only.png" ? 403 : 404, { "content-type": "text/plain", ...cors });
  res.end("");
}

// Called once at the top of a test file.
export function useProgram() {
  before(async () => {
    images = await startTlsServer(imageHandler);
    const folder = tempFolder();
    writeSettings(folder, ["sprache = de"]);
    [main, browser] = await Promise.all([start({ folder, extra: envFor(images) }), launchBrowser()]);
  });
  after(async () => {
    await browser?.close();
    await stop(main);
    await images?.close();
  });
}

export async function records() {
  const { json } = await getJson(main.port, "/api/platten");
  return json.platten;
}

export async function recordById(id) {
  return (await records()).find((p) => p.id === String(id));
}

export async function saveRecord(fields) {
  const reply = await post(main.port, "/api/platten/speichern", { id: "", ...fields });
  assert.equal(reply.status, 200, reply.text);
  return JSON.parse(reply.text);
}

export async function coverServed(name) {
  return (await request(main.port, { target: "/cover/" + encodeURIComponent(name) })).status === 200;
}

// A page whose browser confirmations are answered from the queue given (true accepts); every
// question asked is kept in order.
export async function openPage({ width = 1280, height = 860, answers = [] } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, ignoreHTTPSErrors: true });
  const page = await context.newPage();
  const errors = [];
  const questions = [];
  const saves = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("dialog", async (dialog) => {
    questions.push(dialog.message());
    if (answers.length && answers.shift()) await dialog.accept();
    else await dialog.dismiss();
  });
  page.on("request", (r) => { if (r.url().endsWith("/api/platten/speichern")) saves.push(new URLSearchParams(r.postData() ?? "")); });
  await page.goto(`http://127.0.0.1:${main.port}/`);
  await page.waitForFunction(() => document.getElementById("zaehler").textContent !== "–");
  return { page, context, errors, questions, saves, answers };
}

// Waits until the page's copy of the collection holds the record as stored (a save reloads it
// only after the dialog has closed).
export async function openRecord(page, id) {
  const stored = JSON.stringify(await recordById(id));
  await page.waitForFunction((text) => platten.some((p) => JSON.stringify(p) === text), stored);
  await page.evaluate((id) => platteOeffnen(id), String(id));
  await page.waitForSelector("#dlgPlatte:not([hidden])");
}

export const dialogOpen = (page) => page.isVisible("#dlgPlatte");
export const value = (page, field) => page.inputValue(`#f_${field}`);
export const visible = (page, selector) => page.isVisible(selector);
export const toast = (page, text) => page.waitForSelector(`.meldung >> text=${text}`);
export const waitClosed = (page) => page.waitForSelector("#dlgPlatte", { state: "hidden" });
