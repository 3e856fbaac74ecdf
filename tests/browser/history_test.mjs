// The race log's history pages in a real browser: headless Chromium opens
// /history of `zel-hisc --watch --serve` with the log started; each chart
// must be inline SVG with a line per driver of its legend, the page's
// policy must refuse nothing (securitypolicyviolation events, console
// errors), the dark scheme and a phone's width must apply, and a race
// that a run logs must appear on the open page without a reload. Every
// wait is for a condition, with a deadline far beyond the fraction of a
// second it takes; bench/race_log.sh measures the pages.
//
// Usage: node history_test.mjs TOOL SOURCE_DIR [SCREENSHOT_DIR]
// Exits 77 (a skip for CTest) when chromium or puppeteer-core is missing,
// except under CI=true, where that fails.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { PATIENCE, browserParts, check, listening, writeRace } from "./common.mjs";

const [tool, source, shots] = process.argv.slice(2).map((a) => path.resolve(a));
const { chromium, puppeteer } = await browserParts();

const sim = fs.mkdtempSync(path.join(os.tmpdir(), "zh-history-"));
fs.cpSync(path.join(source, "examples", "sim"), sim, { recursive: true });
const started = spawnSync(tool, ["--log", "start"], { cwd: sim, encoding: "utf8" });
if (started.status !== 0) {
  console.error(started.stdout + started.stderr);
  process.exit(1);
}
const server = spawn(tool, ["--watch", "--serve", "127.0.0.1:0"], {
  cwd: sim,
  stdio: ["ignore", "pipe", "inherit"],
});
const ended = new Promise((resolve) => server.on("exit", (code) => resolve(code)));
let said = "";
const base = await listening(server, (chunk) => (said += chunk));

// Each race is entered by the watch's run and logged; the open page must
// show the track's count of races go up.
async function race(page, track, speed, lap, driver) {
  const before = await races(page, track);
  writeRace(sim, track, speed, driver, {
    lap,
    field: [` 1  ${driver.padEnd(30)}Ferrano 412 / Scuderia V        25`],
  });
  await page.waitForFunction(
    (t, n) => {
      const h = [...document.querySelectorAll("section h2")].find((e) => e.textContent === t);
      const p = h?.parentElement.querySelector("p");
      return p && parseInt(p.textContent, 10) === n + 1;
    },
    { timeout: PATIENCE, polling: 20 },
    track,
    before,
  );
}

// The races the page says a track has; 0 before it has a section.
function races(page, track) {
  return page.evaluate((t) => {
    const h = [...document.querySelectorAll("section h2")].find((e) => e.textContent === t);
    return h ? parseInt(h.parentElement.querySelector("p").textContent, 10) : 0;
  }, track);
}

let browser;
let status = 1;
try {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // The suite runs as root in CI, where Chromium's sandbox cannot start.
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  const refused = [];
  const page = await browser.newPage();
  page.setDefaultTimeout(PATIENCE);
  await page.setViewport({ width: 820, height: 760 });
  page.on("console", (m) => {
    // The browser asks for /favicon.ico on its own; the server has none.
    if (/\/favicon\.ico$/.test(m.location()?.url ?? "")) return;
    if (m.type() === "error" || /Content Security Policy|Refused/.test(m.text())) {
      refused.push(m.text());
    }
  });
  page.on("pageerror", (e) => refused.push(String(e)));
  await page.exposeFunction("violated", (what) => refused.push("violation: " + what));
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      window.violated(`${e.violatedDirective} ${e.blockedURI}`));
  });
  let navigations = 0;
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) navigations++;
  });
  // The first event makes the page fetch itself: its stream is open then.
  const refreshed = page.waitForResponse(
    (r) => r.url() === base + "/history" && r.request().resourceType() === "fetch",
  );
  await page.goto(base + "/history", { waitUntil: "load" });
  await refreshed;
  await page.evaluate(() => {
    window.keptAcrossUpdates = true;
  });
  check((await page.title()) === "Race history", "not the history page");

  // Races by three drivers on the Oval, whose table the log has not seen.
  const laps = [
    ["141.414", "71.234", "Ayrton Sousa"], ["139.002", "72.470", "Marco Vidal"],
    ["142.880", "70.505", "Ayrton Sousa"], ["138.120", "72.932", "Jan Kowalski"],
    ["140.300", "71.796", "Marco Vidal"], ["143.010", "70.441", "Jan Kowalski"],
    ["141.990", "70.942", "Ayrton Sousa"],
  ];
  for (const [speed, lap, driver] of laps) await race(page, "Oval", speed, lap, driver);
  check(await page.evaluate(() => window.keptAcrossUpdates === true), "the page was reloaded");
  check(navigations === 1, `${navigations} navigations`);

  // Every chart: inline SVG, a line (or a driver's point) per legend entry.
  const charts = await page.evaluate(() =>
    [...document.querySelectorAll("figure.chart")].map((f) => ({
      svg: f.querySelector("svg") !== null,
      drivers: f.querySelectorAll("svg g[class^='c']").length,
      keys: f.querySelectorAll(".legend .key[class*=' c']").length,
      best: f.querySelectorAll("svg path.best").length,
      title: f.closest("section").querySelector("h2").textContent,
      oval: [...f.querySelectorAll("svg g[class^='c'] > title")].map((t) => t.textContent),
    })));
  check(charts.length >= 2, "charts: " + JSON.stringify(charts));
  for (const c of charts) {
    check(c.svg && c.drivers >= 1 && c.drivers === c.keys && c.best === 1, JSON.stringify(c));
  }
  const oval = charts.find((c) => c.title === "Oval");
  check(oval && oval.drivers === 3 && oval.oval.includes("Jan Kowalski"), JSON.stringify(oval));
  const polylines = await page.$$eval("figure.chart svg polyline", (p) => p.length);
  check(polylines >= 3, polylines + " polylines");
  check(refused.length === 0, "refused: " + refused.join("; "));
  // The Oval's section: its chart, legend and drivers.
  const section = () => page.evaluateHandle(() =>
    [...document.querySelectorAll("section")].find((s) => s.querySelector("h2").textContent === "Oval"));
  if (shots) await (await section()).asElement().screenshot({ path: path.join(shots, "history.png") });

  // The dark scheme: the page's background and the lines' colours change.
  const colours = () => page.evaluate(() => ({
    background: getComputedStyle(document.body).backgroundColor,
    line: getComputedStyle(document.querySelector("svg polyline")).stroke,
  }));
  const light = await colours();
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  const dark = await colours();
  check(dark.background === "rgb(11, 11, 12)", "dark background " + dark.background);
  check(dark.line !== light.line, "the lines keep their light colours: " + dark.line);
  if (shots) {
    await (await section()).asElement().screenshot({ path: path.join(shots, "history-dark.png") });
  }

  // A phone's width: the chart fits, the page does not scroll sideways,
  // and the Oval's own page opens from its heading.
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  await page.setViewport({ width: 390, height: 760, isMobile: true, hasTouch: true });
  // The heading's link, followed: a click could land on a body an update
  // has just replaced.
  const own = await page.$eval("section h2 a", (a) => a.href);
  check(/\/history\/[1-9][0-9]*$/.test(own), "the heading links to " + own);
  await page.goto(own, { waitUntil: "load" });
  await page.waitForSelector("figure.chart svg");
  const fits = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth,
    chart: document.querySelector("figure.chart svg").getBoundingClientRect().width,
    font: parseFloat(getComputedStyle(document.querySelector("svg text")).fontSize),
  }));
  check(fits.page <= 390 && fits.chart <= 390 && fits.chart > 300, "phone " + JSON.stringify(fits));
  check(fits.font > 12, "the chart's text is not larger on a phone: " + fits.font);
  check(refused.length === 0, "refused: " + refused.join("; "));
  if (shots) {
    await page.goto(base + "/history", { waitUntil: "load" });
    await (await section()).asElement().screenshot({ path: path.join(shots, "history-phone.png") });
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
