// Keeps the program alive while the page is open and says goodbye when it closes.
// Addresses stay relative so every request is same-origin.
const HERZSCHLAG_MS = 5000;

function herzschlag() {
  fetch("api/lebt", { cache: "no-store" }).catch(() => {});
}

function tschuess() {
  navigator.sendBeacon("api/tschuess", new Blob(["x=1"], { type: "application/x-www-form-urlencoded" }));
}

setInterval(herzschlag, HERZSCHLAG_MS);
window.addEventListener("pagehide", tschuess);
herzschlag();
