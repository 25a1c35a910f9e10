// Times the collection view in a real browser on generated collections: page load to the first
// batch, and a search keystroke to the first and to the last batch of the new list.
//
// Usage: node bench/ui_bench.mjs [COUNT ...]
//   COUNT               collection sizes to run (default 2000 20000); each is generated with
//                       scripts/make-collection.py into a fresh program folder's Data/korvanta.db
//   KORVANTA_BIN        the program to start (default build/korvanta)
//   KORVANTA_CHROMIUM   the browser (default /usr/bin/chromium)
//
//   KORVANTA_UI_BENCH_RUNS  runs per figure (default 5)
//
// Every figure is the median of several runs, printed in milliseconds and as a ratio to a
// reference measured in the same browser in the same run: JSON.parse of the /api/platten reply
// text (fetched first; only the parse is timed). The reference is taken again right after each
// run, in the same page, and each run is divided by its own reference, so a machine whose load
// changes during the bench still gives comparable ratios (the median of those ratios is shown).
// The page reports each drawn batch with a "gezeichnet" event on document; the bench only
// listens, the page does nothing extra for it. The machine's load average is printed beside the
// figures: absolute times from a busy machine say little, the ratios hold up better.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { dbPath, start, stop, tempFolder, writeSettings } from "../tests/api/harness.mjs";
import { launchBrowser } from "../tests/ui/browser.mjs";

const GENERATOR = fileURLToPath(new URL("../scripts/make-collection.py", import.meta.url));
const COUNTS = process.argv.slice(2).map(Number).filter((n) => n > 0);
const RUNS = Number(process.env.KORVANTA_UI_BENCH_RUNS) > 0 ? Number(process.env.KORVANTA_UI_BENCH_RUNS) : 5;
const LOADS = RUNS;
const SEARCHES = RUNS;
const PARSES = 3;
// A broad first letter (most records match, so the whole list is drawn again) and a narrow word.
const SEARCH_TERMS = ["e", "müller"];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Listens before the page's own script runs, so the first batch of the first load is seen.
function listenForBatches() {
  window.__schuebe = [];
  document.addEventListener("gezeichnet", (e) => {
    window.__schuebe.push({ ...e.detail, zeit: performance.now() });
  });
}

async function untilComplete(page) {
  await page.waitForFunction(() => window.__schuebe.some((s) => s.fertig), null, { timeout: 120000, polling: 50 });
}

// The quickest of a few parses of the list, in the given page.
async function parseTime(page) {
  return page.evaluate(async (runs) => {
    const text = await (await fetch("api/platten", { cache: "no-store" })).text();
    let best = Infinity;
    for (let i = 0; i < runs; i++) {
      const begin = performance.now();
      JSON.parse(text);
      best = Math.min(best, performance.now() - begin);
    }
    return best;
  }, PARSES);
}

function summary(times, references) {
  return {
    ms: median(times),
    ratio: median(times.map((ms, i) => ms / references[i])),
  };
}

async function loadTimes(context, url, ansicht) {
  const firstBatch = [];
  const afterList = [];
  const complete = [];
  const references = [];
  for (let i = 0; i < LOADS; i++) {
    const page = await context.newPage();
    await page.addInitScript((modus) => localStorage.setItem("ansicht", modus), ansicht);
    await page.addInitScript(listenForBatches);
    await page.goto(url);
    await untilComplete(page);
    const batches = await page.evaluate(() => window.__schuebe);
    firstBatch.push(batches[0].zeit);
    complete.push(batches.at(-1).zeit);
    // The page's own share: from the last byte of the list to the first batch on screen.
    const listEnd = await page.evaluate(() => performance.getEntriesByType("resource")
      .filter((e) => /\/api\/platten$/.test(e.name)).map((e) => e.responseEnd)[0] ?? 0);
    afterList.push(batches[0].zeit - listEnd);
    references.push(await parseTime(page));
    await page.close();
  }
  return { firstBatch: summary(firstBatch, references), afterList: summary(afterList, references),
    complete: summary(complete, references) };
}

async function searchTimes(context, url, ansicht, term) {
  const page = await context.newPage();
  await page.addInitScript((modus) => localStorage.setItem("ansicht", modus), ansicht);
  await page.addInitScript(listenForBatches);
  await page.goto(url);
  await untilComplete(page);
  const firstBatch = [];
  const complete = [];
  const references = [];
  let shown = 0;
  for (let i = 0; i < SEARCHES; i++) {
    // Start each run from the full list, so every keystroke draws the same new list.
    await page.evaluate(() => { document.getElementById("sucheLeeren").click(); });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await page.waitForFunction(() => window.__schuebe.at(-1).fertig, null, { timeout: 120000, polling: 50 });
    const result = await page.evaluate((text) => new Promise((resolve) => {
      const feld = document.getElementById("suche");
      const seen = [];
      const zuhoeren = (e) => {
        seen.push({ ...e.detail, zeit: performance.now() });
        if (e.detail.fertig) {
          document.removeEventListener("gezeichnet", zuhoeren);
          resolve({ taste, seen, shown: document.querySelectorAll("#inhalt [data-id]").length });
        }
      };
      document.addEventListener("gezeichnet", zuhoeren);
      feld.value = text;
      const taste = performance.now();
      feld.dispatchEvent(new Event("input", { bubbles: true }));
    }), term);
    // The view waits 120 ms on purpose; what counts is the time after that.
    firstBatch.push(result.seen[0].zeit - result.taste - 120);
    complete.push(result.seen.at(-1).zeit - result.taste - 120);
    shown = result.shown;
    references.push(await parseTime(page));
  }
  await page.close();
  return { firstBatch: summary(firstBatch, references), complete: summary(complete, references), shown };
}

async function parseReference(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  const times = [];
  for (let i = 0; i < 3; i++) times.push(await parseTime(page));
  await page.close();
  return median(times);
}

function machineLoad() {
  return `load average ${os.loadavg().map((n) => n.toFixed(1)).join(" ")} on ${os.cpus().length} cores`;
}

function row(label, figure) {
  return `  ${label.padEnd(46)} ${figure.ms.toFixed(1).padStart(8)} ms   ${figure.ratio.toFixed(2).padStart(6)} x`;
}

async function benchOne(browser, count) {
  const folder = tempFolder("korvanta-uibench-");
  writeSettings(folder, ["sprache = de"]);
  execFileSync("python3", [GENERATOR, "--count", String(count), "--out", dbPath(folder)], { stdio: "ignore" });
  const run = await start({ folder });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  try {
    const url = `http://127.0.0.1:${run.port}/`;
    const reference = await parseReference(context, url);
    console.log(`\n${count} records — reference: JSON.parse of /api/platten ${reference.toFixed(1)} ms at the start`
      + " (each ratio below divides a run by the parse time measured right after it); " + machineLoad());
    for (const ansicht of ["kacheln", "tabelle"]) {
      const load = await loadTimes(context, url, ansicht);
      console.log(row(`${ansicht}: load to first batch`, load.firstBatch));
      console.log(row(`${ansicht}: list received to first batch`, load.afterList));
      console.log(row(`${ansicht}: load to last batch`, load.complete));
      for (const term of SEARCH_TERMS) {
        const search = await searchTimes(context, url, ansicht, term);
        console.log(row(`${ansicht}: search "${term}" (${search.shown}) first batch`, search.firstBatch));
        console.log(row(`${ansicht}: search "${term}" (${search.shown}) last batch`, search.complete));
      }
    }
    console.log(`  at the end: ${machineLoad()}`);
  } finally {
    await context.close();
    await stop(run);
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const browser = await launchBrowser();
try {
  console.log(`program ${path.resolve(process.env.KORVANTA_BIN ?? "build/korvanta")}`);
  console.log(`times after the 120 ms search delay; ratios against the JSON.parse reference; ${RUNS} runs each`);
  for (const count of COUNTS.length ? COUNTS : [2000, 20000]) await benchOne(browser, count);
} finally {
  await browser.close();
}
