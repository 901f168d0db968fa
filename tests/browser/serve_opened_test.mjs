// --serve as a player starts it: without --no-open, the companion writes its
// forwarding file and hands it to xdg-open, here a stand-in that starts
// Debian's Chromium on it (standin_xdg_open.sh). The file's location.replace
// reaches the bridge as a cross-site navigation; the page must load, trade
// the one-time ticket and reach the backend (an empty home: the game is not
// found), and the printed address must be spent afterwards.
//   node serve_opened_test.mjs DEV_BINARY SCREENSHOT_DIR
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync} from "node:fs";
import {tmpdir} from "node:os";
import path from "node:path";
import {createInterface} from "node:readline";
import {chromium} from "playwright-core";

const [binary, shots] = process.argv.slice(2);
const here = path.dirname(new URL(import.meta.url).pathname);
const root = mkdtempSync(path.join(tmpdir(), "qmm-serve-open-"));
const home = path.join(root, "home");
const runtime = path.join(root, "runtime");
const profile = path.join(root, "browser-profile");
for (const dir of [home, runtime, path.join(root, "bin")]) mkdirSync(dir, {recursive: true});
chmodSync(runtime, 0o700);
symlinkSync(path.join(here, "standin_xdg_open.sh"), path.join(root, "bin/xdg-open"));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(what, probe, ms = 20000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    const value = probe();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

let companion;
let browser;
let code = 0;
try {
  companion = spawn(binary, ["--serve", "--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
    env: {
      HOME: home,
      USER: "qmm-nobody",
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: path.join(home, ".local/share"),
      PATH: `${path.join(root, "bin")}:/usr/bin:/bin`,
      // Nothing listens there: the update check fails at once.
      QMM_SERVICE_HOST: "127.0.0.1:9",
      QMM_TEST_CHROMIUM: process.env.QMM_CHROMIUM || "/usr/bin/chromium",
      QMM_TEST_PROFILE: profile,
    },
  });
  const printed = await new Promise((resolve, reject) => {
    createInterface({input: companion.stdout}).once("line", (line) => resolve(line.trim()));
    companion.once("exit", (exit) => reject(new Error(`the companion ended early (${exit})`)));
  });
  const match = /^(http:\/\/127\.0\.0\.1:\d+)\/#qmm-ticket=([0-9a-f]{64})$/.exec(printed);
  assert.ok(match, `the printed address carries a one-time ticket: ${printed}`);
  const [, origin, ticket] = match;

  const opened = await waitFor("the opener", () => existsSync(`${profile}.opened`) && readFileSync(`${profile}.opened`, "utf8").trim());
  assert.ok(opened.startsWith(runtime + "/") && opened.endsWith(".html"), `the opener got the forwarding file: ${opened}`);
  const port = await waitFor("the browser's DevTools", () => {
    const file = path.join(profile, "DevToolsActivePort");
    return existsSync(file) && readFileSync(file, "utf8").split("\n")[0].trim();
  });
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await waitFor("the page", () =>
    browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith(origin + "/")));
  page.setDefaultTimeout(20000);
  await page.setViewportSize({width: 440, height: 680});
  await page.getByText("Quorvale was not found. Install it from Steam and start it once, then reopen this app.", {exact: true})
    .first().waitFor();
  mkdirSync(shots, {recursive: true});
  await page.screenshot({path: path.join(shots, "serve-opened-by-xdg-open.png")});
  // The page keeps neither the ticket nor a secret in its address, and what
  // the browser's history keeps of the printed address buys nothing now.
  assert.equal(page.url(), origin + "/");
  const again = await fetch(origin + "/session", {method: "POST", headers: {"X-QMM-Ticket": ticket}});
  assert.equal(again.status, 403);
  console.log("PASS --serve opened through xdg-open reaches a working page");
} catch (error) {
  console.error(`FAIL --serve opened through xdg-open: ${error.stack || error}`);
  code = 1;
} finally {
  if (browser) {
    // A browser connected to is only let go by close(): end it first.
    await browser.newBrowserCDPSession().then((cdp) => cdp.send("Browser.close")).catch(() => {});
    await browser.close().catch(() => {});
  }
  if (existsSync(`${profile}.pid`)) {
    const group = Number(readFileSync(`${profile}.pid`, "utf8").trim());
    try {
      process.kill(-group, "SIGKILL");
    } catch {
      // already gone
    }
  }
  if (companion && companion.exitCode === null) {
    const ended = new Promise((resolve) => companion.once("exit", resolve));
    companion.kill("SIGTERM");
    await ended;
  }
  rmSync(root, {recursive: true, force: true, maxRetries: 20, retryDelay: 100});
}
process.exit(code);
