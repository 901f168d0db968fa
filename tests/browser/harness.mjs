// What every browser test needs: a sandbox with the companion serving the
// page (tests/standins/sandbox.py), Debian's Chromium driven by
// playwright-core, screenshots at the window's sizes, and clean-up.
import {spawn} from "node:child_process";
import {mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync, writeFileSync} from "node:fs";
import {tmpdir} from "node:os";
import path from "node:path";
import {createInterface} from "node:readline";
import assert from "node:assert/strict";
import {chromium} from "playwright-core";
import {axeViolations, closeButtonReachable, mainControlsInView} from "./page_checks.mjs";

export {answerCall, holdCall} from "./page_checks.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const source = path.resolve(here, "../..");

// Where the companion under test runs and how its paths look. Linux: the
// Linux executable in a temporary folder. Windows: the Windows executable of
// the cross build under Wine, in the build's own prefix, with the sandbox on
// its drive C.
export const backends = {
  linux: {
    family: "linux",
    makeRoot: () => mkdtempSync(path.join(tmpdir(), "qmm-page-")),
    sandboxArgs: (build) => ["--build", build],
  },
  windows: {
    family: "windows",
    makeRoot: (build) => mkdtempSync(path.join(build, "wine-prefix/drive_c/qmm-page-")),
    sandboxArgs: (build) => ["--build", build, "--wine-prefix", path.join(build, "wine-prefix")],
  },
};

// The path `file` of this system as the companion names it: itself on Linux;
// on Windows C: for the prefix's drive_c, Z: for the root folder.
function companionPath(info, file) {
  if (info.family !== "windows") return file;
  const inside = path.relative(info.drive_c, file);
  const windows = inside.startsWith("..") ? `Z:${file}` : `C:\\${inside}`;
  return windows.replaceAll("/", "\\");
}

export async function startSandbox(build, options = [], backend = backends.linux) {
  const root = backend.makeRoot(build);
  const child = spawn("python3", [path.join(source, "tests/standins/sandbox.py"), "serve", "--root", root,
    ...backend.sandboxArgs(build), "--watch-stdin", "--remove", ...options], {stdio: ["pipe", "pipe", "inherit"]});
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({input: child.stdout});
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the sandbox ended early (${code})`)));
  });
  const info = JSON.parse(line);
  return {
    ...info,
    root,
    // The path of a file of this system as the companion shows and takes it.
    shown: (file) => companionPath(info, file),
    async stop() {
      child.stdin.end();
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
      rmSync(root, {recursive: true, force: true});
    },
    quitGame() {
      writeFileSync(path.join(info.home, "standin-game.quit"), "");
    },
    openedLinks() {
      const file = path.join(info.home, "xdg-open.log");
      return existsSync(file) ? readFileSync(file, "utf8").split("\n").map((l) => l.trim()).filter(Boolean) : [];
    },
    serviceRequests() {
      const file = path.join(info.service_state, "requests.jsonl");
      return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
    },
  };
}

// `beforeLoad(page)` runs before the page is loaded (routes a flow needs
// from the first request).
export async function openPage(sandbox, shots, beforeLoad = null) {
  const browser = await chromium.launch({
    executablePath: process.env.QMM_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"],
  });
  const context = await browser.newContext({viewport: {width: 440, height: 680}, deviceScaleFactor: 2, locale: "en-GB"});
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(sandbox.url);
  mkdirSync(shots, {recursive: true});

  return {
    page,
    problems,
    // Saves the page at 440 x 680, at the minimum 400 x 520 and at 200 %
    // zoom (440 x 680 device pixels at twice the scale), and checks at each
    // size that the page itself does not scroll or spill sideways.
    async shoot(name) {
      // The context draws at twice the scale: the window sizes are saved at
      // CSS scale, and 220 x 340 at device scale is 440 x 680 at 200 % zoom.
      const sizes = [
        {file: `${name}.png`, width: 440, height: 680, scale: "css"},
        {file: `${name}-400x520.png`, width: 400, height: 520, scale: "css"},
        {file: `${name}-zoom200.png`, width: 220, height: 340, scale: "device"},
      ];
      for (const size of sizes) {
        await page.setViewportSize({width: size.width, height: size.height});
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        await page.evaluate(() => document.fonts.ready);
        const fit = await page.evaluate(() => ({
          scrollWidth: document.documentElement.scrollWidth,
          scrollHeight: document.documentElement.scrollHeight,
          width: window.innerWidth,
          height: window.innerHeight,
          // Anything whose visible part (after clipping by its ancestors)
          // reaches past the right edge.
          wide: Array.from(document.querySelectorAll("body *"))
            .filter((el) => {
              if (el.getClientRects().length === 0) return false;
              let right = el.getBoundingClientRect().right;
              for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
                if (getComputedStyle(up).overflowX !== "visible") right = Math.min(right, up.getBoundingClientRect().right);
              }
              return right > window.innerWidth + 1;
            })
            .map((el) => el.outerHTML.slice(0, 80)),
          // Scrolling areas (overlays, the main area, lists) scroll only up and down.
          sideways: Array.from(document.querySelectorAll("body *"))
            .filter((el) => ["auto", "scroll"].includes(getComputedStyle(el).overflowX) && el.scrollWidth > el.clientWidth + 1)
            .map((el) => `${el.outerHTML.slice(0, 80)} (${el.scrollWidth} > ${el.clientWidth})`),
        }));
        assert.ok(fit.scrollWidth <= fit.width && fit.scrollHeight <= fit.height,
          `${size.file}: the page scrolls (${fit.scrollWidth}x${fit.scrollHeight} in ${fit.width}x${fit.height})`);
        assert.deepEqual(fit.wide, [], `${size.file}: elements spill past the right edge`);
        assert.deepEqual(fit.sideways, [], `${size.file}: an area scrolls sideways`);
        if (size.scale === "device") assert.equal(await closeButtonReachable(page), null, `${size.file}: close button`);
        if (size.scale === "css" && size.width === 440) {
          assert.deepEqual(await mainControlsInView(page), [], `${size.file}: Play or the alert is out of view`);
          assert.deepEqual(await axeViolations(page), [], `${size.file}: accessibility violations`);
        }
        await page.screenshot({path: path.join(shots, size.file), scale: size.scale});
      }
      await page.setViewportSize({width: 440, height: 680});
    },
    async close() {
      await browser.close();
    },
  };
}

// Runs one flow with a fresh sandbox and browser; exits non-zero on failure.
export async function runFlow(flow, build, shots, backend = backends.linux) {
  let sandbox;
  let browser;
  try {
    sandbox = await startSandbox(build, flow.sandbox || [], backend);
    browser = await openPage(sandbox, shots, flow.beforeLoad || null);
    await flow.run({...browser, sandbox});
    assert.deepEqual(browser.problems, [], "the page logged errors");
    console.log(`PASS ${flow.name}`);
    return 0;
  } catch (error) {
    console.error(`FAIL ${flow.name}: ${error.stack || error}`);
    if (browser) {
      try {
        await browser.page.screenshot({path: path.join(shots, `FAILED-${flow.name}.png`), scale: "css"});
      } catch {
        // the browser may be gone
      }
    }
    return 1;
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (sandbox) await sandbox.stop().catch(() => {});
  }
}
