// The page in Debian's Chromium against the Windows executable's bridge
// running under Wine: the page, its settings and its calls reach the Windows
// backend, and a folder with a drive letter and backslashes travels both ways.
//   node windows_serve_test.mjs WINE_RUN PREFIX EXE SCREENSHOT_DIR
// The prefix has no Steam, so the page shows that the game was not found.
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {createInterface} from "node:readline";
import {openPage} from "./harness.mjs";

const [wineRun, prefix, exe, shots] = process.argv.slice(2);

async function startCompanion() {
  const child = spawn(wineRun, [prefix, exe, "--serve", "--no-open", "--port", "0"], {stdio: ["ignore", "pipe", "inherit"]});
  const url = await new Promise((resolve, reject) => {
    createInterface({input: child.stdout}).once("line", (line) => resolve(line.trim()));
    child.once("exit", (code) => reject(new Error(`the companion ended early (${code})`)));
  });
  // The page trades the one-time ticket for the secret itself.
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/#qmm-ticket=[0-9a-f]{64}$/);
  return {url, child};
}

let companion;
let browser;
let code = 0;
try {
  companion = await startCompanion();
  browser = await openPage({url: companion.url}, shots);
  const {page} = browser;
  await page.getByText("Quorvale was not found. Install it from Steam and start it once, then reopen this app.", {exact: true}).first().waitFor();
  await browser.shoot("windows-not-found");

  const missing = "C:\\Games\\No Such Folder\\Quorvale";
  await page.getByLabel("Or enter the game folder").fill(missing);
  await page.getByRole("button", {name: "Use folder", exact: true}).click();
  const refused = page.locator(".notice .alert-error");
  await refused.waitFor();
  // The backend's message names the folder as the page sent it.
  assert.ok((await refused.textContent()).includes(missing), await refused.textContent());
  await browser.shoot("windows-folder-refused");
  assert.deepEqual(browser.problems, [], "the page logged errors");
  console.log("PASS windows page on the Wine bridge");
} catch (error) {
  console.error(`FAIL windows page on the Wine bridge: ${error.stack || error}`);
  code = 1;
} finally {
  if (browser) await browser.close().catch(() => {});
  if (companion && companion.child.exitCode === null) {
    const ended = new Promise((resolve) => companion.child.once("exit", resolve));
    companion.child.kill("SIGKILL");
    await ended;
  }
}
process.exit(code);
