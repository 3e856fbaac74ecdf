// The live leaderboard in a real browser: headless Chromium opens the page
// of `zel-hisc --watch --serve`, a race is written as the simulation writes
// it, and the new row must appear on the open page without a reload and
// without the page's policy refusing anything; the overlay renders with a
// transparent background and its new entry marked; a page of another
// site whose name was pointed at 127.0.0.1 (DNS rebinding, here by the
// browser's own resolver rules) reads nothing. Every wait is for a
// condition, with a deadline far beyond the fraction of a second it takes;
// bench/serve_load.py measures the delays.
//
// Usage: node serve_test.mjs TOOL SOURCE_DIR [SCREENSHOT_DIR]
// Exits 77 (a skip for CTest) when chromium or puppeteer-core is missing,
// except under CI=true, where that fails.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { PATIENCE, browserParts, check, listening, writeRace } from "./common.mjs";

const [tool, source, shots] = process.argv.slice(2).map((a) => path.resolve(a));
const { chromium, puppeteer } = await browserParts();

function race(track, speed, driver) {
  writeRace(sim, track, speed, driver);
}

const sim = fs.mkdtempSync(path.join(os.tmpdir(), "zh-browser-"));
fs.cpSync(path.join(source, "examples", "sim"), sim, { recursive: true });
const server = spawn(tool, ["--watch", "--serve", "127.0.0.1:0"], {
  cwd: sim,
  stdio: ["ignore", "pipe", "inherit"],
});
const ended = new Promise((resolve) => server.on("exit", (code) => resolve(code)));
let said = "";
const base = await listening(server, (chunk) => (said += chunk));

let browser;
let status = 1;
try {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // The suite runs as root in CI, where Chromium's sandbox cannot start.
    args: [
      "--no-sandbox", "--disable-gpu", "--no-first-run",
      "--host-resolver-rules=MAP rebind.attacker.test 127.0.0.1",
    ],
  });
  const refused = [];
  // Opens target in a new page and waits until the page's event stream has
  // brought its first event: the page then fetched itself anew, so the
  // stream is open and takes every later one. Counts the page's
  // navigations, which an update must not add to.
  async function open(target, viewport) {
    const page = await browser.newPage();
    page.setDefaultTimeout(PATIENCE);
    await page.setViewport(viewport);
    page.on("console", (m) => {
      if (/Content Security Policy|Refused/.test(m.text())) refused.push(m.text());
    });
    page.on("pageerror", (e) => refused.push(String(e)));
    page.navigations = 0;
    page.on("framenavigated", (frame) => {
      if (frame === page.mainFrame()) page.navigations++;
    });
    const refreshed = page.waitForResponse(
      (r) => r.url() === base + target && r.request().resourceType() === "fetch",
    );
    await page.goto(base + target, { waitUntil: "load" });
    await refreshed;
    // Set once the page is loaded: a reload would lose it.
    await page.evaluate(() => {
      window.keptAcrossUpdates = true;
    });
    return page;
  }
  async function notReloaded(page) {
    check(await page.evaluate(() => window.keptAcrossUpdates === true), "the page was reloaded");
    check(page.navigations === 1, `${page.navigations} navigations`);
  }

  const page = await open("/", { width: 900, height: 700 });
  check((await page.title()) === "Top ten laps", "not the leaderboard");
  race("Oval", "141.414", "Ayrton Sousa");
  await page.waitForFunction(
    () => [...document.querySelectorAll("h2")].some((h) => h.textContent === "Oval") &&
      document.body.textContent.includes("141.414"),
    { timeout: PATIENCE, polling: 20 },
  );
  await notReloaded(page);
  check(refused.length === 0, "refused: " + refused.join("; "));
  if (shots) await page.screenshot({ path: path.join(shots, "serve.png"), fullPage: true });

  // The overlay, open before the next race, follows it too: a lap placed
  // third on the other track, marked.
  const overlay = await open("/latest?overlay", { width: 560, height: 330 });
  check((await overlay.$eval("h2", (h) => h.textContent)) === "Oval", "overlay before the race");
  race("Circuit de la C\x93te", "132.000", "Ayrton Sousa");
  await overlay.waitForFunction(
    () => document.querySelector("tr.new td:nth-child(2)")?.textContent === "132.000",
    { timeout: PATIENCE, polling: 20 },
  );
  await notReloaded(overlay);
  const shown = await overlay.evaluate(() => ({
    background: getComputedStyle(document.body).backgroundColor,
    title: document.querySelector("h2")?.textContent,
    place: document.querySelector("tr.new td")?.textContent,
    colour: getComputedStyle(document.querySelector("tr.new td")).color,
  }));
  check(shown.background === "rgba(0, 0, 0, 0)", "overlay background " + shown.background);
  check(shown.title === "Circuit de la Côte" && shown.place === "3", "overlay " + JSON.stringify(shown));
  check(shown.colour === "rgb(255, 255, 85)", "the new entry's colour " + shown.colour);
  check(refused.length === 0, "refused: " + refused.join("; "));
  if (shots) {
    await overlay.screenshot({ path: path.join(shots, "overlay.png"), omitBackground: true });
  }

  // The rebound name reaches the server, which refuses it, so that the
  // page's script cannot read the tables as its own origin; the
  // machine's own names are answered.
  const port = new URL(base).port;
  const rebound = await browser.newPage();
  rebound.setDefaultTimeout(PATIENCE);
  const landing = await rebound.goto(`http://rebind.attacker.test:${port}/`);
  check(landing.status() === 421, "the rebound page's status " + landing.status());
  const read = await rebound.evaluate(async () => {
    const r = await fetch("/tables.json", { cache: "no-store" });
    return { status: r.status, text: await r.text() };
  });
  check(read.status === 421 && !read.text.includes("Oval"), "the rebound read " + JSON.stringify(read));
  for (const name of ["localhost", "127.0.0.1"]) {
    const own = await rebound.goto(`http://${name}:${port}/tables.json`);
    check(own.status() === 200 && (await own.text()).includes("Oval"), `${name}: ${own.status()}`);
  }
  status = 0;
} catch (e) {
  console.error(String(e && e.stack ? e.stack : e));
  console.error(said);
} finally {
  if (browser) await browser.close();
  server.kill("SIGINT");
  const code = await ended;
  if (code !== 0) {
    console.error("the serve ended with " + code);
    status = 1;
  }
  fs.rmSync(sim, { recursive: true, force: true });
}
process.exit(status);
