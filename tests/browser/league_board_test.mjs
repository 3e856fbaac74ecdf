// The league's board in a real browser: a PostgreSQL server of its own,
// two members who joined it from two directories, and headless Chromium
// on the first member's `zel-hisc-league --serve --league`. A race the
// second member runs is published, and must appear on the open board
// without a reload, its hostile member name shown as text; no policy
// violation, no console error. Every wait is for a condition, with a
// deadline far beyond the second it takes; bench/league_board.sh measures.
//
// Usage: node league_board_test.mjs TOOL SOURCE_DIR [SCREENSHOT_DIR]
// Exits 77 (a skip for CTest) when PostgreSQL, chromium or puppeteer-core
// is missing, except under CI=true, where that fails.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { PATIENCE, browserParts, check, listening, missing, writeRace } from "./common.mjs";

const [tool, source, shots] = process.argv.slice(2).map((a) => path.resolve(a));
const { chromium, puppeteer } = await browserParts();
const versions = fs.existsSync("/usr/lib/postgresql") ? fs.readdirSync("/usr/lib/postgresql") : [];
const pgbin = versions
  .map((v) => `/usr/lib/postgresql/${v}/bin`)
  .filter((b) => fs.existsSync(`${b}/initdb`))
  .sort((a, b) => a.length - b.length || a.localeCompare(b))
  .pop();
if (!pgbin) missing("PostgreSQL (apt-get install postgresql)");

// The server runs as nobody, on a Unix socket in its own folder alone.
const nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"];
function asNobody(program, args) {
  return execFileSync(nobody[0], [...nobody.slice(1), program, ...args], {
    cwd: "/tmp",
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
}
const pg = fs.mkdtempSync(path.join(os.tmpdir(), "zh-league-pg-"));
fs.chownSync(pg, 65534, 65534);
const admin = "zh_cluster_admin";
function psql(database, sql) {
  return asNobody(`${pgbin}/psql`, ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg, "-U", admin,
    "-d", database, "-c", sql]);
}
function connection(user) {
  return `host=${pg} port=5432 user=${user} dbname=league`;
}

// The tool in a directory of its own; its status and what it said.
function run(dir, args) {
  try {
    return { status: 0, out: execFileSync(tool, args, { cwd: dir, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }) };
  } catch (e) {
    return { status: e.status, out: String(e.stdout) + String(e.stderr) };
  }
}
function must(dir, args) {
  const r = run(dir, args);
  check(r.status === 0, `${args.join(" ")}: ${r.status} ${r.out}`);
  return r.out;
}

// A race as the simulation writes its results: code page 437, CR LF lines.
// The tool serving in dir until it is stopped; its address.
async function serve(dir, args) {
  const server = spawn(tool, args, { cwd: dir, stdio: ["ignore", "pipe", "inherit"] });
  server.ended = new Promise((resolve) => server.on("exit", (code) => resolve(code)));
  servers.push(server);
  return listening(server, (chunk) => (said += chunk));
}

// Every file under dir and its bytes, to tell that nothing was written.
function snapshot(dir) {
  const files = {};
  for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    const at = path.join(entry.parentPath ?? entry.path, entry.name);
    if (entry.isFile()) files[path.relative(dir, at)] = fs.readFileSync(at).toString("base64");
  }
  return JSON.stringify(files);
}

// A member whose name is markup, quotes and SQL at once.
const hostile = "'; DROP TABLE x; --<img src=x onerror=pwned()>";
const dirs = [];
const servers = [];
let browser;
let status = 1;
let said = "";
try {
  asNobody(`${pgbin}/initdb`, ["--no-sync", "--auth=trust", "--encoding=UTF8", "--locale=C",
    "-U", admin, "-D", `${pg}/data`]);
  asNobody(`${pgbin}/pg_ctl`, ["-D", `${pg}/data`, "-l", `${pg}/server.log`, "-o",
    `-k ${pg} -p 5432 -c listen_addresses='' -c fsync=off`, "-w", "-t", "60", "start"]);
  psql("postgres", "CREATE ROLE league_owner LOGIN CREATEROLE");
  psql("postgres", "CREATE DATABASE league OWNER league_owner");
  must("/tmp", ["--league", "setup", connection("league_owner")]);
  must("/tmp", ["--league", "add-member", "ann", connection("league_owner")]);
  must("/tmp", ["--league", "add-member", hostile, connection("league_owner")]);
  for (const member of ["ann", hostile]) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zh-league-sim-"));
    fs.cpSync(path.join(source, "examples", "sim"), dir, { recursive: true });
    fs.rmSync(path.join(dir, "results.txt"), { force: true });
    must(dir, ["--log", "start"]);
    // libpq quotes a value with blanks or quotes; the key=value form takes it.
    const quoted = "'" + member.replace(/\\/g, "\\\\").replace(/'/g, "\\'") + "'";
    must(dir, ["--league", "join", `host=${pg} port=5432 user=${quoted} dbname=league`]);
    dirs.push(dir);
  }
  const [annDir, hostileDir] = dirs;
  writeRace(annDir, "Oval", "131.077", "Marco Vidal");
  must(annDir, []);

  const annBefore = snapshot(annDir);
  // The first member's board served alone; the other's beside its watch.
  const base = await serve(annDir, ["--serve", "--league", "127.0.0.1:0"]);
  const watchBase = await serve(hostileDir, ["--watch", "--serve", "--league", "127.0.0.1:0"]);

  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  const page = await browser.newPage();
  page.setDefaultTimeout(PATIENCE);
  await page.setViewport({ width: 390, height: 800 });
  const faults = [];
  page.on("console", (m) => {
    if (m.type() === "error" || /Content Security Policy|Refused/.test(m.text())) faults.push(`${m.text()} (${m.location().url})`);
  });
  page.on("pageerror", (e) => faults.push(String(e)));
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      window.violations = (window.violations || []).concat(e.violatedDirective);
    });
  });
  let navigations = 0;
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) navigations++;
  });
  // The page's first event makes it fetch itself: its stream is open then.
  const refreshed = page.waitForResponse((r) => r.url() === base + "/" && r.request().resourceType() === "fetch");
  await page.goto(base + "/", { waitUntil: "load" });
  await refreshed;
  await page.evaluate(() => {
    window.keptAcrossUpdates = true;
  });
  check((await page.title()) === "The league's board", "not the board: " + (await page.title()));
  // The member's own race is on Oval; the other's laps, taken from its
  // tables when it joined, on another track.
  const oval = (name) => {
    const track = [...document.querySelectorAll("section")]
      .find((s) => s.querySelector("h2").textContent === "Oval");
    return !!track && [...track.querySelectorAll("td")].some((td) => td.textContent === name);
  };
  check(await page.evaluate(oval, "ann"), "ann's race is not shown");
  check(!(await page.evaluate(oval, hostile)), "the other member's race is there before it ran");

  // The other member races: its watch enters the race and publishes it,
  // the league notifies, the board takes its new body.
  writeRace(hostileDir, "Oval", "140.000", "Ayrton Sousa");
  await page.waitForFunction(oval, { timeout: PATIENCE, polling: 20 }, hostile);
  const shown = await page.evaluate(() => ({
    kept: window.keptAcrossUpdates === true,
    pwned: typeof window.pwned,
    images: document.querySelectorAll("img").length,
    lines: [...document.querySelectorAll("section")]
      .find((s) => s.querySelector("h2").textContent === "Oval")
      .querySelectorAll("figure.chart svg g").length,  // a group a member
    violations: window.violations || [],
    overflow: document.documentElement.scrollWidth - window.innerWidth,
  }));
  check(shown.kept && navigations === 1, `the page was reloaded (${navigations} navigations)`);
  check(shown.images === 0, "the member's name became markup");
  check(shown.lines === 2, `${shown.lines} lines on Oval's chart`);
  check(shown.violations.length === 0, "policy violations: " + shown.violations.join(", "));
  check(faults.length === 0, "console: " + faults.join("; "));
  // The chart fits a phone's width; a wide table may scroll in its own box.
  check(shown.overflow <= 0, `the page is ${shown.overflow}px wider than a phone`);
  const json = JSON.parse(await page.evaluate(async () => (await fetch("/tables.json")).text()));
  check(json.tracks[0].bests.some((b) => b.best.member === hostile), "the JSON lacks the member");
  if (shots) await page.screenshot({ path: path.join(shots, "league_board.png"), fullPage: true });
  check(must(annDir, ["--show", "--league"]).includes("Oval"), "--show --league lacks Oval");
  // The other member's race reached the first one's board, and nothing of
  // that member's directory: no table, log or file is written from the league.
  check(snapshot(annDir) === annBefore, "the board wrote to its member's directory");
  // The watch's own board has the race too.
  const has = (board) =>
    board.tracks.some((t) => t.title === "Oval" && t.top_ten.some((r) => r.member === hostile));
  for (const end = Date.now() + PATIENCE; ; await new Promise((r) => setTimeout(r, 50))) {
    const r = await fetch(watchBase + "/tables.json", { cache: "no-store" });
    if (r.status === 200 && has(await r.json())) break;
    check(Date.now() < end, "the watch's board never showed its race");
  }

  // The league goes: the open page keeps the board, marked stale, and
  // --show --league says so in one line, with status 1.
  asNobody(`${pgbin}/pg_ctl`, ["-D", `${pg}/data`, "-m", "fast", "-w", "stop"]);
  await page.waitForFunction(() => document.querySelector("p.stale") !== null,
    { timeout: PATIENCE, polling: 20 });
  check(await page.evaluate(oval, hostile), "the stale board lost its races");
  const down = run(annDir, ["--show", "--league"]);
  check(down.status === 1 && down.out.trim().split("\n").length === 1,
    `--show --league on a league gone: ${down.status} ${down.out}`);
  status = 0;
} catch (e) {
  console.error(String(e && e.stack ? e.stack : e));
  console.error(said);
} finally {
  if (browser) await browser.close();
  for (const server of servers) {
    server.kill("SIGINT");
    const code = await server.ended;
    if (code !== 0) {
      console.error("the serve ended with " + code);
      status = 1;
    }
  }
  try {
    asNobody(`${pgbin}/pg_ctl`, ["-D", `${pg}/data`, "-m", "immediate", "-w", "stop"]);
  } catch {}
  for (const dir of [pg, ...dirs]) fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(status);
