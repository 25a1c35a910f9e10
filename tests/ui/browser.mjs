// Headless Chromium for the page tests, driven by playwright-core with Debian's browser.
// Loopback only: background networking is switched off so nothing reaches outside.
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.KORVANTA_CHROMIUM ?? "/usr/bin/chromium";

export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-features=Translate,TranslateUI"],
  });
}
