// What the browser tests share: the skip rule, the deadline of every wait,
// Chromium and puppeteer-core, races written as the simulation writes
// them, and the address a serving tool says it listens on.

import fs from "node:fs";
import path from "node:path";

// The status CTest takes for a skip.
export const SKIP = 77;
// The deadline of every wait.
export const PATIENCE = 60000;

// Ends the test as skipped, or as failed under CI=true, where nothing may
// be missing.
export function missing(what) {
  console.error(`${what} is missing`);
  process.exit(process.env.CI === "true" ? 1 : SKIP);
}

export function check(ok, message) {
  if (!ok) throw new Error(message);
}

// Debian's Chromium and puppeteer-core (npm ci in tests/browser).
export async function browserParts() {
  const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => fs.existsSync(p));
  if (!chromium) missing("chromium (apt-get install chromium)");
  let puppeteer;
  try {
    puppeteer = (await import("puppeteer-core")).default;
  } catch {
    missing("puppeteer-core (npm ci in tests/browser)");
  }
  return { chromium, puppeteer };
}

const FIELD = [
  " 1  Marco Vidal                   Ferrano 412 / Scuderia V        25",
  " 2  Ayrton Sousa                  McLane MP4/9 / McLane           25",
];

// A race as the simulation writes its results: code page 437, CR LF lines;
// field the finishers' lines.
export function results(track, speed, driver, { lap = "71.234", field = FIELD } = {}) {
  const average = "Winner's average race speed".padEnd(66, ".");
  return [
    "==========", "ZEL Racing Simulation - Race Results", "", track, "Race distance: 25 laps",
    "", "", "Sunny, 24 C", "", "Pos Driver", "---", "", `${average}127.431 mph.`,
    ...field,
    "", `${driver} Best Lap: ${lap} ${speed}mph`,
  ].map((l) => l + "\r\n").join("");
}

// Writes that race as results.txt of dir.
export function writeRace(dir, track, speed, driver, options) {
  fs.writeFileSync(path.join(dir, "results.txt"), Buffer.from(results(track, speed, driver, options), "latin1"));
}

// The address a serving tool says it listens on ("http://127.0.0.1:N"),
// read from its standard output; heard is given all it says.
export function listening(server, heard = () => {}) {
  let said = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no address: " + said)), PATIENCE);
    server.stdout.on("data", (chunk) => {
      said += chunk;
      heard(chunk);
      const m = /on (http:\/\/127\.0\.0\.1:\d+)\//.exec(said);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
}
