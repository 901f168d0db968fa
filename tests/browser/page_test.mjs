// Browser tests of the page, one flow per run:
//   node page_test.mjs [--backend linux|windows] BUILD_DIR FLOW [SCREENSHOT_DIR]
// Each flow gets its own sandbox (fake Steam library, saves, the stand-in
// service and game) and its own headless Chromium on the --serve bridge.
// With --backend windows, BUILD_DIR is the Windows cross build and the
// companion is its Windows executable under Wine (harness.mjs).
// The flows stay one table in one file, longer than the others, so that both
// backends run exactly the same list and a new flow is added in one place.
import assert from "node:assert/strict";
import {existsSync, readFileSync, readdirSync, renameSync, statSync, writeFileSync, mkdirSync, rmSync} from "node:fs";
import path from "node:path";
import {answerCall, backends, holdCall, runFlow} from "./harness.mjs";

const exact = {exact: true};

async function seeText(page, text) {
  await page.getByText(text, exact).first().waitFor();
}

function button(page, name) {
  return page.getByRole("button", {name, exact: true});
}

async function focusedText(page) {
  return page.evaluate(() => document.activeElement && (document.activeElement.textContent || document.activeElement.id));
}

// What has focus, by its accessible name where it has one; "BODY" when
// nothing has.
async function focusedName(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "BODY";
    return el.getAttribute("aria-label") || el.textContent.trim() || el.id;
  });
}

// The first file under `dir` whose name passes `test`.
function findFile(dir, test) {
  for (const entry of readdirSync(dir, {withFileTypes: true})) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(full, test);
      if (found) return found;
    } else if (test(entry.name)) return full;
  }
  return null;
}

// Counts the page's calls of each command from now on.
function countCalls(page) {
  const counts = new Map();
  page.on("request", (request) => {
    const match = /\/call\/([A-Za-z0-9_]+)$/.exec(new URL(request.url()).pathname);
    if (match) counts.set(match[1], (counts.get(match[1]) || 0) + 1);
  });
  return (name) => counts.get(name) || 0;
}

// Makes the page render again as a refresh does (the window regains focus).
async function refreshNow(page) {
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
}

async function stepIsCurrent(page, k) {
  await page.locator(`li.step[data-step="${k}"][aria-current="step"]`).waitFor();
}

async function waitFor(check, what, ms = 20000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The launch panel's waits in seconds, shortened so that its flows take
// seconds: the page takes them from its settings module.
function shortLaunchTimings(notStartedAfter, stillWaitingAfter) {
  return (page) => page.route("**/settings.js", async (route) => {
    const response = await route.fetch();
    const timings = `"launch_not_started_after":${notStartedAfter},"launch_still_waiting_after":${stillWaitingAfter},` +
      `"launch_override_after_exit":0,`;
    const body = (await response.text()).replace("Object.freeze({", `Object.freeze({${timings}`);
    assert.ok(body.includes(timings), "the settings module has the shape the flow expects");
    await route.fulfill({response, body});
  });
}

// How the stand-in game behaves at its next start (standin_game.cpp).
function nextGameStart(sandbox, mode) {
  writeFileSync(path.join(sandbox.home, "standin-game.mode"), mode);
  rmSync(path.join(sandbox.home, "standin-game.quit"), {force: true});
}

// The mod status as a Linux companion reports it once it knows the Proton
// override's state: `state` for every later read.
async function overrideState(page, state) {
  await page.route("**/call/check_mod_status", async (route) => {
    const response = await route.fetch();
    const envelope = await response.json();
    if (envelope.kind === "value") envelope.payload.proton_override = {state, reason: null, user_reg: null};
    await route.fulfill({response, body: JSON.stringify(envelope)});
  });
}

const STILL_WAITING = "Still waiting. If Steam asked you something, answer it there. If the game did not open, close this and press Play again.";

const flows = [
  {
    name: "not_found",
    sandbox: ["--no-game"],
    async run({page, shoot, sandbox}) {
      await seeText(page, "Quorvale was not found. Install it from Steam and start it once, then reopen this app.");
      assert.equal(await button(page, "Saves").count(), 0, "no footer without a game");
      assert.equal(await page.locator(".steps").count(), 0);
      await shoot("not-found");

      const field = page.getByLabel("Or enter the game folder");
      await field.fill(sandbox.shown(path.join(sandbox.root, "nowhere")));
      await button(page, "Use folder").click();
      await page.locator(".notice .alert-error").waitFor();
      const refused = await page.locator(".notice .alert-error").textContent();
      assert.ok(refused.length > 0, "a refused folder shows the backend's message");

      await field.fill(sandbox.shown(sandbox.game_dir));
      await button(page, "Use folder").click();
      await button(page, "Install mod").waitFor();
      await seeText(page, "Unlocks levels past 25 for HALCYRON characters. Your saves are backed up first.");
      assert.equal(await page.locator(".game-dir").getAttribute("title"), sandbox.shown(sandbox.game_dir));
    },
  },
  {
    // Someone else's loader in the game folder; "Check again" shows it works.
    name: "foreign_loader",
    async run({page, shoot, sandbox}) {
      await button(page, "Install mod").waitFor();
      const stray = path.join(sandbox.game_dir, "winhttp.dll");
      writeFileSync(stray, "MZ another loader");
      await page.reload();
      const again = button(page, "Check again");
      await again.waitFor();
      await shoot("foreign");
      const detecting = await holdCall(page, "detect_game_install", {before: true});
      await again.click();
      await detecting.arrived();
      const checking = button(page, "Checking...");
      assert.equal(await checking.getAttribute("aria-busy"), "true");
      assert.equal(await focusedName(page), "Checking...", "focus stays on the button");
      rmSync(stray);
      await detecting.release();
      await button(page, "Install mod").waitFor();
      await waitFor(async () => (await focusedName(page)) === "Install mod", "focus on Install mod");
    },
  },
  {
    name: "install",
    async run({page, shoot, sandbox}) {
      await button(page, "Install mod").waitFor();
      assert.equal(await page.title(), `${sandbox.service_host} Mod & Progression Hub`);
      await stepIsCurrent(page, 1);
      assert.ok(await button(page, "Create HALCYRON character").isDisabled());
      assert.ok(await button(page, "Play HALCYRON").isDisabled());
      assert.equal(await page.locator('li.step.dim').count(), 2, "steps 2 and 3 are at half opacity");
      assert.equal(await button(page, "Mod").count(), 0, "no Mod menu before the install");
      assert.ok(await page.evaluate(() => document.fonts.check('16px "Plus Jakarta Sans"') && document.fonts.check('700 16px "Cinzel"')),
        "the embedded fonts are loaded");
      await shoot("vanilla");

      // While the install runs, its progress lines show and focus stays on
      // the step (the button is gone); then it moves to the next step's button.
      const installing = await holdCall(page, "install_mod");
      await button(page, "Install mod").click();
      await installing.arrived();
      await seeText(page, "Installing the mod...");
      await page.locator(".progress-line", {hasText: /\S/}).waitFor();
      assert.equal(await page.locator("#busy").evaluate((el) => el === document.activeElement), true, "focus is on the busy step");
      await installing.release();
      await page.locator(".step-text", {hasText: "Installed and up to date. Check for updates"}).waitFor();
      await stepIsCurrent(page, 2);
      await waitFor(async () => (await focusedName(page)) === "Create HALCYRON character", "focus on the next step's button");
      await seeText(page, "v1.2.0");
      await seeText(page, "Launch the game once with the mod so this list can show your characters.");
      if (sandbox.family === "windows") {
        assert.equal(await page.locator("#launch-option").count(), 0, "no launch option on Windows");
      } else {
        const option = await page.locator("#launch-option").inputValue();
        assert.match(option, /^WINEDLLOVERRIDES="winhttp=n,b" %command%$/);
        await seeText(page, "In Steam: Quorvale's Properties → Launch Options.");
      }
      assert.ok(await button(page, "Create HALCYRON character").isEnabled());
      await shoot("installed");

      await button(page, "Check for updates").click();
      await seeText(page, "Up to date (v1.2.0).");

      // The shortcut item follows the answer of play_shortcut.
      await button(page, "Mod").click();
      const menu = page.getByRole("menu", {name: "Mod"});
      await menu.waitFor();
      await shoot("mod-menu");
      const add = 'Add "Play HALCYRON" desktop shortcut';
      const remove = "Remove desktop shortcut";
      const shortcut = page.getByRole("menuitem", {name: /desktop shortcut/});
      const before = await shortcut.textContent();
      const desktop = sandbox.desktop;
      assert.equal(before === remove, readdirSync(desktop).length > 0, "the item tells whether the shortcut is there");
      await shortcut.click();
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: before === add ? remove : add}).waitFor();
      assert.equal(readdirSync(desktop).length > 0, before === add);
      await page.keyboard.press("Escape");
      await waitFor(async () => (await menu.count()) === 0, "Escape to close the menu");

      // A shortcut the companion could not make is said so.
      await answerCall(page, "play_shortcut", (args) => (args.want === true ? {value: false} : undefined));
      if ((await shortcut.count()) === 0) await button(page, "Mod").click();
      if ((await page.getByRole("menuitem", {name: remove}).count()) > 0) {
        await page.getByRole("menuitem", {name: remove}).click();
        await button(page, "Mod").click();
      }
      await page.getByRole("menuitem", {name: add}).click();
      await page.locator("#error-alert", {hasText: "The desktop shortcut could not be made."}).waitFor();
      await shoot("shortcut-failed");
      await page.unroute("**/call/play_shortcut");

      // The menu by keyboard: it takes focus when it opens, arrows, Home and
      // End move through it, and Tab leaves and closes it. A refresh after
      // that never pulls focus back.
      await button(page, "Mod").focus();
      await page.keyboard.press("Enter");
      await menu.waitFor();
      assert.equal(await focusedName(page), "Turn mod off");
      await page.keyboard.press("ArrowDown");
      assert.equal(await focusedName(page), "Reinstall");
      await page.keyboard.press("End");
      assert.equal(await focusedName(page), "Uninstall");
      await page.keyboard.press("ArrowDown");
      assert.equal(await focusedName(page), "Turn mod off", "the menu wraps around");
      await page.keyboard.press("ArrowUp");
      assert.equal(await focusedName(page), "Uninstall");
      await page.keyboard.press("Home");
      assert.equal(await focusedName(page), "Turn mod off");
      assert.equal(await button(page, "Mod").getAttribute("aria-controls"), "mod-menu");
      await page.keyboard.press("Tab");
      await menu.waitFor({state: "detached"});
      assert.equal(await focusedName(page), "About", "Tab moves on to the next control");
      assert.equal(await button(page, "Mod").getAttribute("aria-controls"), null, "no reference to a closed menu");
      await Promise.all([page.waitForResponse((r) => r.url().endsWith("/call/list_saves")), refreshNow(page)]);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      assert.equal(await focusedName(page), "About", "a refresh leaves focus where it is");

      // Off and on again; focus lands on what the player needs next.
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Turn mod off"}).click();
      await seeText(page, "The mod is turned off. The game runs unmodded.");
      await waitFor(async () => (await focusedName(page)) === "Turn the mod back on", "focus on Turn the mod back on");
      await shoot("mod-off");
      await page.keyboard.press("Enter");
      await page.locator(".step-text", {hasText: "Installed and up to date. Check for updates"}).waitFor();
      await waitFor(async () => (await focusedName(page)) === "Create HALCYRON character", "focus on the next step's button");
    },
  },
  {
    // The install step's one line about the Proton override (Linux): a new
    // player's prefix does not exist yet; once Proton made it, switching the
    // mod on sets it; a registry file the companion cannot read is named.
    name: "proton_override",
    async run({page, shoot, sandbox}) {
      const prefix = path.resolve(sandbox.saves, "../../../../../../..");
      const userReg = path.join(prefix, "user.reg");
      const line = page.locator("#proton-override");
      const offAndOn = async () => {
        await button(page, "Mod").click();
        await page.getByRole("menuitem", {name: "Turn mod off"}).click();
        await button(page, "Turn the mod back on").click();
        await page.locator(".step-text", {hasText: "Installed"}).waitFor();
      };

      await button(page, "Install mod").click();
      await page.locator(".step-text", {hasText: "Installed"}).waitFor();
      await line.waitFor();
      assert.equal(await line.textContent(), "Quorvale has not started under Proton yet, so its first start runs without " +
        "the mod unless you add this Steam launch option. Every later start loads it: it is set up after the first one.");
      assert.match(await page.locator("#launch-option").inputValue(), /^WINEDLLOVERRIDES="winhttp=n,b" %command%$/);
      assert.equal(existsSync(userReg), false, "no prefix is made");
      await shoot("proton-no-prefix");

      // Proton made the prefix at the first start.
      writeFileSync(userReg, "WINE REGISTRY Version 2\n\n[Software\\\\Wine] 1700000000\n\n");
      await offAndOn();
      await line.filter({hasText: "Proton is set to load the mod. Nothing to do in Steam."}).waitFor();
      assert.equal(await page.locator("#launch-option").count(), 0, "no launch option to copy");
      assert.match(readFileSync(userReg, "utf8"), /\[Software\\\\Wine\\\\DllOverrides\] \d+\n"winhttp"="native,builtin"\n$/);
      await shoot("proton-set");

      writeFileSync(userReg, "WINE REGISTRY Version 2\n[Software\\\\Wine\\\\DllOverrides 1700000000\n");
      await offAndOn();
      await line.filter({hasText: "Proton could not be set to load the mod: "}).waitFor();
      assert.equal(await line.textContent(), `Proton could not be set to load the mod: reading ${userReg}: not a Wine registry ` +
        "file (line 2: key line without its closing bracket). Add this Steam launch option instead.");
      await page.locator("#launch-option").waitFor();
      await shoot("proton-unreadable");
    },
  },
  {
    name: "copy_and_play",
    sandbox: ["--modded"],
    async run({page, shoot, sandbox}) {
      const create = button(page, "Create HALCYRON character");
      await create.waitFor();
      await stepIsCurrent(page, 2);
      await create.click();
      const dialog = page.getByRole("dialog", {name: "Create HALCYRON character"});
      await dialog.waitFor();
      assert.equal(await dialog.getAttribute("aria-modal"), "true");
      const name = page.getByLabel("2. Name the HALCYRON character");
      assert.ok(await name.isDisabled());
      assert.equal(await name.getAttribute("placeholder"), "Pick a character first");
      assert.ok(await dialog.getByRole("button", {exact: true, name: "Create HALCYRON character"}).isDisabled());
      assert.ok(await page.evaluate(() => document.querySelector("[role=dialog]").contains(document.activeElement)),
        "focus moves into the dialog");

      await dialog.getByRole("option", {name: /Bartholomew Stormcaller/}).click();
      assert.equal(await name.inputValue(), "Bartholomew Stormcall HC", "21 characters and the suffix");
      await name.fill("");
      await name.pressSequentially("A name far longer than twenty-four");
      assert.equal((await name.inputValue()).length, 24, "the field stops at 24 characters");
      await dialog.getByRole("option", {name: /Aria/}).click();
      assert.equal(await name.inputValue(), "A name far longer than t", "after typing, picks keep the name");
      // A refused name: the error shows and focus is back in the field.
      await name.fill("corwin");
      await dialog.getByRole("button", {exact: true, name: "Create HALCYRON character"}).click();
      await dialog.locator(".alert-error", {hasText: "a character called corwin already exists"}).waitFor();
      await waitFor(async () => (await page.evaluate(() => document.activeElement.id)) === "copy-name", "focus in the name field");
      await name.fill("  Aria Halcyron ");
      await shoot("copy-dialog");
      // From now on the save listing fails: the copy result the companion
      // hands over once must still reach the player.
      await answerCall(page, "list_saves", () => ({error: {kind: "io", message: "reading the save folder: Input/output error (os error 5)"}}));
      await dialog.getByRole("button", {exact: true, name: "Create HALCYRON character"}).click();

      // Queued: the dialog closes and the play flow launches at once.
      const panel = page.getByRole("dialog", {name: "HALCYRON"});
      await panel.waitFor();
      const shown = await page.locator(".launch-step").allTextContents();
      if (shown.length > 0) {
        assert.equal(shown.length, 5, "a launch with a copy pending has five steps");
        assert.equal(shown[3], 'Creating "Aria Halcyron"');
      }
      await seeText(page, "Playing Quorvale. This closes when you quit the game.");
      await seeText(page, "Playing");
      await seeText(page, "Choose your HALCYRON character, not the original");
      // The polite region tells the launch's steps, not the running clock.
      const live = page.locator(".launch-body [aria-live=polite]");
      assert.equal(await live.count(), 1);
      const clock = page.locator(".playing-time");
      const heard = await live.textContent();
      const before = await clock.textContent();
      await waitFor(async () => (await clock.textContent()) !== before, "the playing clock to tick");
      assert.equal(await live.textContent(), heard, "the live region does not change with the clock");
      assert.ok(!heard.includes(before), heard);
      await shoot("launch-playing");
      await button(page, "Show technical log").click();
      await page.locator(".tech-log", {hasText: "Main menu reached"}).waitFor();
      assert.deepEqual(sandbox.openedLinks(), ["steam://rungameid/4242"]);

      sandbox.quitGame();
      await seeText(page, "Quorvale closed. See you next time.");
      await panel.waitFor({state: "detached"});
      await seeText(page, "Aria Halcyron is ready. Pick it in character select.");
      await page.locator(".char-list .char-name", {hasText: "Aria Halcyron"}).waitFor();
      await stepIsCurrent(page, 3);
      assert.ok(await button(page, "Create another HALCYRON character").isEnabled());
      await page.unroute("**/call/list_saves");
      await shoot("after-copy");

      // Deleting the only HALCYRON character: the old copy result no longer
      // counts as a character, and step 2 is the current step again.
      rmSync(path.join(sandbox.home, "standin-game.quit"), {force: true});
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Delete a character"}).click();
      const deleting = page.getByRole("dialog", {name: "Delete a character"});
      await deleting.getByRole("option", {name: /Aria Halcyron/}).click();
      await page.getByLabel(/to confirm$/).fill("Aria Halcyron");
      await deleting.getByRole("button", {exact: true, name: "Delete Aria Halcyron"}).click();
      await panel.waitFor();
      await seeText(page, "Playing Quorvale. This closes when you quit the game.");
      await button(page, "Close launch progress").click();
      await seeText(page, "Aria Halcyron was deleted. It is removed from the realm the next time you join with any character.");
      await stepIsCurrent(page, 2);
      assert.equal(await page.getByText("Aria Halcyron is ready. Pick it in character select.").count(), 0);
      assert.ok(await button(page, "Create HALCYRON character").isEnabled());
      await seeText(page, "Only HALCYRON characters level past 25. Copy one of your characters; the original stays as it is.");
      await shoot("after-delete");
    },
  },
  {
    name: "launch_steps",
    sandbox: ["--modded"],
    async run({page, shoot, sandbox}) {
      // Play is busy while its launch call runs: a second press starts no
      // second launch.
      const calls = countCalls(page);
      const play = button(page, "Play HALCYRON");
      await play.waitFor();
      // A slow update check shows that Play is working on it.
      const checking = await holdCall(page, "check_app_update", {before: true});
      const launching = await holdCall(page, "launch_game_direct_connect", {before: true});
      await play.click();
      await checking.arrived();
      await page.locator(".launch-status", {hasText: "Checking for updates..."}).waitFor();
      assert.equal(await play.getAttribute("aria-busy"), "true");
      await checking.release();
      await launching.arrived();
      assert.equal(await play.getAttribute("aria-disabled"), "true", "Play is busy while the launch call runs");
      assert.equal(await play.getAttribute("aria-busy"), "true");
      assert.equal(await focusedName(page), "Play HALCYRON", "and keeps focus");
      await seeText(page, "Starting Quorvale through Steam...");
      await play.dispatchEvent("click");
      await shoot("launch-call-running");
      await launching.release();
      // The panel's steps before the game has answered: four without pending work.
      await page.getByRole("dialog", {name: "HALCYRON"}).waitFor();
      assert.equal(calls("launch_game_direct_connect"), 1, "one launch");
      // The stand-in game reaches its menu within a second; while the list
      // shows, it has the four steps of a launch without pending work.
      const shown = await page.locator(".launch-step").count();
      if (shown > 0) assert.equal(shown, 4);
      await shoot("launch-starting");
      await seeText(page, "Playing Quorvale. This closes when you quit the game.");
      await button(page, "Close launch progress").click();
      const playButton = page.locator("#play");
      await playButton.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.id), "play", "focus returns to the Play button");
      // The game still runs: the main screen says so, and Play starts no
      // second launch.
      await button(page, "Quorvale is running").waitFor();
      assert.equal(await playButton.getAttribute("aria-disabled"), "true");
      await seeText(page, "Quorvale is running. Quit the game to play again or to change the mod.");
      await playButton.dispatchEvent("click");
      assert.equal(calls("launch_game_direct_connect"), 1, "no second launch while the game runs");
      await shoot("game-running");

      // Reinstalling while the game runs fails; the alert is in view.
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Reinstall"}).click();
      await page.locator("#error-alert", {hasText: "Close Quorvale first, then try again."}).waitFor();
      await shoot("reinstall-game-running");
      assert.notEqual(await focusedName(page), "BODY");

      // A copy queued while the game is open waits for its main menu; the
      // status line about it goes when the copy is cancelled.
      await button(page, "Create HALCYRON character").click();
      const dialog = page.getByRole("dialog", {name: "Create HALCYRON character"});
      await dialog.getByRole("option", {name: /Aria/}).click();
      await dialog.getByRole("button", {exact: true, name: "Create HALCYRON character"}).click();
      const status = page.locator(".launch-status");
      await status.filter({hasText: 'Quorvale is already open. Go back to its main menu and "Aria HC" is created there.'}).waitFor();
      await stepIsCurrent(page, 3);
      assert.equal(await page.locator('li.step[data-step="2"] .marker').getAttribute("class"), "marker marker-waiting",
        "a pending copy is not a done step");
      await shoot("copy-pending-game-open");
      await page.locator(".box-gold").getByRole("button", {name: "Cancel"}).click();
      await page.locator(".box-gold").waitFor({state: "detached"});
      // The line about the copy went with it; the game still runs.
      await status.filter({hasText: "Quorvale is running. Quit the game to play again or to change the mod."}).waitFor();
      await stepIsCurrent(page, 2);
      assert.notEqual(await focusedName(page), "BODY");

      // Once the game ends, nothing on screen says it runs.
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Reinstall"}).click();
      await page.locator("#error-alert", {hasText: "Close Quorvale first, then try again."}).waitFor();
      sandbox.quitGame();
      await button(page, "Play HALCYRON").waitFor();
      await page.locator("#error-alert").waitFor({state: "detached"});
      assert.equal(await status.isVisible(), false, "no running notice once the game ended");
      await shoot("game-ended");
    },
  },
  {
    name: "backup_restore",
    sandbox: ["--modded"],
    async run({page, shoot, sandbox}) {
      const aria = path.join(sandbox.saves, "Aria.jrf");
      const original = readFileSync(aria, "utf8");
      await button(page, "Saves").click();
      await page.getByRole("menu", {name: "Saves"}).waitFor();
      await shoot("saves-menu");
      // Backup times are whole seconds: the manual backup starts in a later
      // second than the sandbox's install backup, so the list can tell the
      // two apart by their dates below.
      const installBackup = findFile(sandbox.backups, (name) => name.startsWith("quorvale-saves-") && name.endsWith(".zip"));
      assert.ok(installBackup, "the install backup is on disk");
      const installSecond = Math.floor(statSync(installBackup).mtimeMs / 1000);
      await waitFor(async () => Math.floor(Date.now() / 1000) > installSecond, "a second after the install backup");
      // The footer says a backup runs and follows its progress lines.
      const backingUp = await holdCall(page, "create_save_backup");
      await page.getByRole("menuitem", {name: "Save backup now"}).click();
      await backingUp.arrived();
      await page.locator(".saves-status", {hasText: "Backing up..."}).waitFor();
      await page.locator(".saves-status .progress-line", {hasText: /^Backup created: /}).waitFor();
      await shoot("backing-up");
      await backingUp.release();
      await page.locator(".saves-status.good", {hasText: /^Saves backed up \(.+\)\.$/}).waitFor();

      writeFileSync(aria, "changed after the backup");
      await button(page, "Saves").click();
      await page.getByRole("menuitem", {name: "Restore a backup..."}).click();
      const dialog = page.getByRole("dialog", {name: "Restore Save"});
      await dialog.waitFor();
      await seeText(page, "Pick a backup by date. Close the game first.");
      const options = dialog.getByRole("option");
      await waitFor(async () => (await options.count()) >= 2, "the manual and the install backups");
      assert.ok(await button(page, "Select a backup").isDisabled());
      // Once the list is there, focus is on its first backup; the list is one
      // Tab stop and the arrows move the selection.
      await waitFor(async () => page.evaluate(() => document.activeElement?.getAttribute("role") === "option"), "focus on the first backup");
      assert.equal(await dialog.locator('[role=option][tabindex="0"]').count(), 1);
      await page.keyboard.press("End");
      assert.equal(await options.last().getAttribute("aria-selected"), "true");
      await page.keyboard.press("Home");
      assert.equal(await options.first().getAttribute("aria-selected"), "true");
      assert.equal(await dialog.locator('[role=option][tabindex="0"]').count(), 1);
      // Two backups made in the same minute read apart by their seconds.
      const dates = await dialog.locator("[role=option] .mono").allTextContents();
      assert.equal(new Set(dates).size, dates.length, `backup dates read apart: ${dates.join(" | ")}`);
      const manual = options.filter({hasText: "Manual"}).first();
      // Automatic backups are named by their occasion.
      await options.filter({hasText: "Before installing the mod"}).first().waitFor();
      assert.equal(await options.filter({hasText: "Automatic"}).count(), 0);
      if (sandbox.family !== "windows") {
        // (Explorer, which opens it on Windows, has no stand-in under Wine.)
        await dialog.getByRole("button", {exact: true, name: "Open the backups folder"}).click();
        await waitFor(() => sandbox.openedLinks().length === 1, "the backups folder to open");
        assert.match(sandbox.openedLinks()[0], /\/save-backups$/);
        assert.ok(sandbox.openedLinks()[0].startsWith(sandbox.backups), sandbox.openedLinks()[0]);
      }
      await manual.click();
      const restoreButton = dialog.getByRole("button", {exact: true, name: /^Restore .+/});
      await restoreButton.click();
      await dialog.getByText(/^Replace your saves with the backup from .+\? Your current saves are backed up first\.$/).waitFor();
      // The question takes focus from the button it replaced, and gives it back.
      assert.equal(await focusedName(page), "Cancel");
      await shoot("restore-confirm");
      await dialog.getByRole("button", {exact: true, name: "Cancel"}).click();
      assert.match(await focusedName(page), /^Restore .+/);
      await restoreButton.click();
      await dialog.getByRole("button", {exact: true, name: "Yes, restore"}).click();
      await dialog.waitFor({state: "detached"});
      await page.locator(".saves-status.good", {hasText: /^Restored saves from .+\. Your previous saves were backed up first\.$/}).waitFor();
      assert.equal(readFileSync(aria, "utf8"), original, "the save is back as it was");

      // A failed restore shows in the dialog, which stays open. The manual
      // backup is damaged on disk after the list was read.
      await button(page, "Saves").click();
      await page.getByRole("menuitem", {name: "Restore a backup..."}).click();
      await dialog.getByRole("option").filter({hasText: "Before restore"}).first().waitFor();
      await shoot("restore-dialog");
      const archive = findFile(sandbox.backups, (name) => name.startsWith("quorvale-saves-") && name.includes("manual") && name.endsWith(".zip"));
      assert.ok(archive, "the manual backup is on disk");
      writeFileSync(archive, "not a zip any more");
      await options.filter({hasText: "Manual"}).first().click();
      await restoreButton.click();
      await dialog.getByRole("button", {exact: true, name: "Yes, restore"}).click();
      await dialog.locator(".alert-error", {hasText: /^Restore failed: .+/}).waitFor();
      assert.ok(await restoreButton.isVisible(), "back to the restore button, the dialog open");
      await shoot("restore-failed");

      // Escape closes the dialog.
      await page.keyboard.press("Escape");
      await dialog.waitFor({state: "detached"});
      assert.equal(await focusedText(page), "Saves", "focus returns to the Saves button");
      await page.locator(".saves-status.bad", {hasText: /^Restore failed: .+/}).waitFor();
    },
  },
  {
    name: "delete",
    sandbox: ["--modded"],
    async run({page, shoot}) {
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Delete a character"}).click();
      const dialog = page.getByRole("dialog", {name: "Delete a character"});
      await dialog.waitFor();
      const confirm = page.getByLabel(/to confirm$/);
      assert.ok(await confirm.isDisabled());
      assert.ok(await dialog.getByRole("button", {exact: true, name: "Delete character"}).isDisabled());
      // The pick list is one Tab stop, where focus starts; arrows, Home and
      // End pick.
      const options = dialog.getByRole("option");
      await waitFor(async () => (await page.evaluate(() => document.activeElement.getAttribute("role"))) === "option",
        "focus on the list once it is there");
      assert.equal(await dialog.locator('[role=option][tabindex="0"]').count(), 1);
      await page.keyboard.press("ArrowDown");
      assert.equal(await options.nth(1).getAttribute("aria-selected"), "true");
      await page.keyboard.press("End");
      assert.equal(await options.last().getAttribute("aria-selected"), "true");
      await page.keyboard.press("Home");
      assert.equal(await options.first().getAttribute("aria-selected"), "true");
      assert.equal(await focusedName(page), await options.first().textContent());
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.id), "delete-confirm", "Tab leaves the list");
      await dialog.getByRole("option", {name: /Corwin/}).click();
      await seeText(page, "2. Type \"Corwin\" to confirm");
      const del = dialog.getByRole("button", {exact: true, name: "Delete Corwin"});
      for (const typed of ["corwin", "Corwi", "Corwin!"]) {
        await confirm.fill(typed);
        assert.ok(await del.isDisabled(), `"${typed}" does not confirm`);
      }
      await confirm.fill("  Corwin ");
      assert.ok(await del.isEnabled(), "surrounding spaces are accepted");
      await shoot("delete-dialog");
      await del.click();

      const panel = page.getByRole("dialog", {name: "HALCYRON"});
      await panel.waitFor();
      await seeText(page, "Playing Quorvale. This closes when you quit the game.");
      await button(page, "Close launch progress").click();
      await seeText(page, "Corwin was deleted.");
    },
  },
  {
    // Names from the game are text, whatever they hold, and keep the layout.
    name: "odd_names",
    sandbox: ["--modded"],
    async run({page, shoot, sandbox}) {
      const markup = '<img src=x onerror="document.title=1">Mira';
      const rtl = "مرحبا بالعالم الجميل";
      const longWord = "Pneumonoultramicroscopicsilicovolcanoconiosis";
      const emoji = "🐉 Drakna 🔥✨👩‍👩‍👧";
      const config = path.join(sandbox.game_dir, "BepInEx/config");
      const entry = (name, halcyron, level) => ({name, level, className: "Warden", race: "Human", halcyron, lastPlayed: 0});
      writeFileSync(path.join(config, "halcyron-characters.json"), JSON.stringify({
        modVersion: "1.2.0",
        updatedAt: 1,
        characters: [entry(markup, false, 12), entry(`<b>${longWord}</b>`, true, 100), entry(rtl, true, 61), entry(emoji, true, 7),
          entry("Aria", false, 3)],
      }));
      writeFileSync(path.join(config, "halcyron-duplicate.json"), JSON.stringify({source: markup, newName: `${longWord}`}));
      writeFileSync(path.join(config, "halcyron-delete.json"), JSON.stringify({name: rtl}));
      await button(page, "Play HALCYRON").waitFor();
      const title = await page.title();
      await refreshNow(page);
      await seeText(page, `Creating "${longWord}" from ${markup}. It appears here once the game reaches its main menu.`);
      await seeText(page, `Deleting "${rtl}" when the game reaches its main menu. Your saves were backed up first.`);
      await page.locator(".char-list .char-name", {hasText: `<b>${longWord}</b>`}).waitFor();
      await page.locator(".char-list .char-name", {hasText: emoji}).waitFor();
      assert.equal(await page.locator("main img, main b").count(), 0, "markup stays text");
      assert.equal(await page.title(), title);
      // A copy and a deletion both pending: Play stays in view (checked by shoot).
      await shoot("odd-names");

      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Delete a character"}).click();
      const deleting = page.getByRole("dialog", {name: "Delete a character"});
      await deleting.getByRole("option", {name: new RegExp(longWord)}).click();
      await deleting.getByText(new RegExp(`^<b>${longWord}</b> is a HALCYRON character\\.`)).waitFor();
      await shoot("odd-names-delete");
      await page.keyboard.press("Escape");

      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Send logs"}).click();
      await page.getByRole("dialog", {name: "Send logs"}).waitFor();
      await shoot("odd-names-support");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("img:not(.logo)").count(), 0, "markup stays text");
    },
  },
  {
    name: "update_before_play",
    sandbox: ["--modded", "--mod-update", "1.3.0", "--app-update", "1.4.0"],
    async run({page, shoot, sandbox}) {
      await seeText(page, "Red Irerero v1.4.0 is available.");
      await seeText(page, "Update available: v1.3.0");
      await shoot("update-banner");

      await button(page, "Play HALCYRON").click();
      const dialog = page.getByRole("dialog", {name: "Update before you play?"});
      await dialog.waitFor();
      await seeText(page, "HALCYRON mod 1.3.0 is out (you have 1.2.0). The realm expects the latest one.");
      await seeText(page, "Ver Odevazire 1.4.0 is out (you have 1.3.8). It restarts after updating; press Play again then.");
      await shoot("update-before-play");
      await dialog.getByRole("button", {exact: true, name: "Cancel"}).click();
      await dialog.waitFor({state: "detached"});

      // The plugin cannot be downloaded: the update fails, its error shows,
      // and nothing is launched with the old plugin.
      const calls = countCalls(page);
      const plugin = path.join(sandbox.service_state, "root/downloads/HalcyronClient.dll");
      renameSync(plugin, plugin + ".away");
      await button(page, "Play HALCYRON").click();
      await dialog.getByRole("button", {exact: true, name: "Update and play"}).click();
      await page.locator("#error-alert .alert-lead", {hasText:
        `The download from ${sandbox.service_host} did not complete. Check your connection and try again in a few minutes.`}).waitFor();
      await page.locator("#error-alert .alert-detail", {hasText: /download of HalcyronClient v1\.3\.0 failed or was incomplete/}).waitFor();
      await seeText(page, "Update available: v1.3.0");
      await waitFor(async () => (await button(page, "Play HALCYRON").isEnabled()), "Play to be back");
      assert.equal(calls("launch_game_direct_connect"), 0, "no launch after a failed update");
      assert.deepEqual(sandbox.openedLinks(), []);
      assert.equal(await page.getByRole("dialog").count(), 0);
      await shoot("update-failed");
      renameSync(plugin + ".away", plugin);

      await button(page, "Play HALCYRON").click();
      await dialog.getByRole("button", {exact: true, name: "Update and play"}).click();
      const panel = page.getByRole("dialog", {name: "HALCYRON"});
      await panel.waitFor();
      await button(page, "Close launch progress").click();
      await seeText(page, "v1.3.0");

      // The announced companion cannot be downloaded: the failure is shown
      // and nothing is replaced.
      await button(page, "Install").click();
      await page.locator(".alert-error .alert-detail", {hasText: /^Red Irerero update failed: .+/}).waitFor();
      await shoot("app-update-failed");
      await button(page, "Later").click();
      assert.equal(await page.getByText("Red Irerero v1.4.0 is available.").count(), 0);
    },
  },
  {
    // The loader's first start: its files appear for seconds before its log.
    name: "launch_first_start",
    sandbox: ["--modded"],
    beforeLoad: shortLaunchTimings(3, 2),
    async run({page, shoot, sandbox}) {
      nextGameStart(sandbox, "first-start 8");
      await button(page, "Play HALCYRON").click();
      const preparing = page.locator(".launch-step.current .launch-step-detail", {hasText: /files? ready so far\.\.\.$/});
      await preparing.waitFor();
      assert.ok((await preparing.textContent()).startsWith(
        "First start after installing or after a game update: the mod loader is preparing the game's files. This can take a few minutes."));
      assert.equal(await page.locator(".launch-step.current").getAttribute("data-key"), "Loading the mod loader");
      // Well past the shortened wait, the advice to start again stays back
      // while the files keep appearing, and the figure grows.
      const first = await preparing.textContent();
      await new Promise((resolve) => setTimeout(resolve, 4000));
      assert.equal(await page.getByText(STILL_WAITING).count(), 0, "no advice to start again while the loader prepares");
      assert.notEqual(await preparing.textContent(), first, "the figure grows");
      await shoot("launch-first-start");
      await seeText(page, "Playing Quorvale. This closes when you quit the game.");
      assert.equal(await page.getByText(STILL_WAITING).count(), 0);
      sandbox.quitGame();
      await page.getByRole("dialog", {name: "HALCYRON"}).waitFor({state: "detached"});
    },
  },
  {
    // A loader that never starts: Linux without the Proton override, Windows
    // with the proxy removed (as an antivirus does).
    name: "launch_not_started",
    sandbox: ["--modded"],
    beforeLoad: shortLaunchTimings(3, 60),
    async run({page, shoot, sandbox}) {
      const linux = sandbox.family !== "windows";
      const manifest = JSON.parse(readFileSync(path.join(sandbox.game_dir, "BepInEx/quorvale-installer.json"), "utf8"));
      let overrideCalls = 0;
      if (linux) {
        await overrideState(page, "missing");
        await page.route("**/call/set_proton_override", (route) => {
          overrideCalls += 1;
          return route.fulfill({status: 200, contentType: "application/json",
            body: JSON.stringify({kind: "value", payload: {state: "set_in_prefix", reason: null, user_reg: "user.reg"}})});
        });
      } else {
        // Gone after the page read the mod status, as while the page is open.
        await button(page, "Play HALCYRON").and(page.locator(":enabled")).waitFor();
        rmSync(path.join(sandbox.game_dir, manifest.proxy));
      }
      nextGameStart(sandbox, "no-loader");
      // The launch counts what changed under BepInEx from two seconds before
      // it: the sandbox's install is older than that.
      await new Promise((resolve) => setTimeout(resolve, 3000));
      await button(page, "Play HALCYRON").click();
      const alert = page.locator(".overlay-launch .alert-error");
      await alert.waitFor();
      const proxy = manifest.proxy;
      if (linux) {
        assert.equal(await alert.textContent(), `The mod loader did not start. Proton was not told to load ${proxy}. ` +
          "Close Quorvale: the companion then sets it, and the next start will load the mod.");
      } else {
        assert.equal(await alert.textContent(), `The mod loader did not start. ${proxy} is gone from the game folder; ` +
          `an antivirus may have removed it. Allow ${sandbox.shown(sandbox.game_dir)} in your antivirus, then close Quorvale ` +
          "and reinstall the mod from the Mod menu.");
      }
      assert.equal(await page.locator(".launch-step.current").getAttribute("data-key"), "Loading the mod loader");
      await shoot("launch-not-started");
      sandbox.quitGame();
      if (linux) {
        await alert.filter({hasText: "It is set now, and the next start will load the mod."}).waitFor();
        assert.equal(overrideCalls, 1, "the override is set once the game has ended");
        await shoot("launch-not-started-override-set");
      } else {
        // The game has ended and the panel stays with the cause and its fix.
        await waitFor(async () => !existsSync(path.join(sandbox.home, "standin-game.pid")), "the game to end");
        await new Promise((resolve) => setTimeout(resolve, 2500));
        assert.ok((await alert.textContent()).includes(`${proxy} is gone from the game folder`));
      }
      await button(page, "Close launch progress").click();
    },
  },
  {
    name: "launch_closed_early",
    sandbox: ["--modded"],
    async run({page, shoot, sandbox}) {
      // The companion may not know the command yet: the panel works on.
      nextGameStart(sandbox, "early-exit");
      await button(page, "Play HALCYRON").click();
      const alert = page.locator(".overlay-launch .alert-error", {hasText: "Quorvale closed before the mod finished loading."});
      await alert.waitFor();
      const send = alert.getByRole("button", {name: `Send logs to ${sandbox.service_host}`, exact: true});
      await send.waitFor();
      await shoot("launch-closed-early");
      // It stays: the panel does not close by itself on a game that failed.
      await new Promise((resolve) => setTimeout(resolve, 2500));
      assert.equal(await alert.count(), 1);
      await send.click();
      await page.getByRole("dialog", {name: "Send logs"}).waitFor();
    },
  },
  {
    name: "support",
    sandbox: ["--modded"],
    async run({page, shoot, sandbox}) {
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Send logs"}).click();
      const dialog = page.getByRole("dialog", {name: "Send logs"});
      await dialog.waitFor();
      await page.getByLabel("What happened? (optional)").fill("disconnected in the guild hall");
      assert.equal(await page.getByLabel("What happened? (optional)").getAttribute("maxlength"), "500");
      await seeText(page, "30 of 500 characters");
      // No log yet: the backend's error is shown in the dialog, and focus is
      // back on the button.
      await dialog.getByRole("button", {exact: true, name: "Send logs"}).click();
      await dialog.locator(".alert-error").waitFor();
      await waitFor(async () => (await focusedName(page)) === "Send logs", "focus back on Send logs");

      mkdirSync(path.join(sandbox.game_dir, "BepInEx"), {recursive: true});
      writeFileSync(path.join(sandbox.game_dir, "BepInEx/LogOutput.log"), "[Info   :   BepInEx] a line\r\n");
      await shoot("support-dialog");
      await dialog.getByRole("button", {exact: true, name: "Send logs"}).click();
      await seeText(page, "Sent. Orlen can see your log now.");
      await seeText(page, "Mention it in the Discord so we know to look.");
      await waitFor(async () => (await focusedName(page)) === "Done", "focus on Done");
      const posts = sandbox.serviceRequests().filter((r) => r.method === "POST" && r.path === "/api/support/logs");
      assert.equal(posts.length, 1);
      assert.ok(posts[0].body.includes("disconnected in the guild hall"), posts[0].body.slice(0, 200));
      await dialog.getByRole("button", {exact: true, name: "Done"}).click();
      await dialog.waitFor({state: "detached"});
    },
  },
  {
    name: "about",
    sandbox: ["--modded"],
    async run({page, shoot, sandbox}) {
      await button(page, "About").click();
      const dialog = page.getByRole("dialog", {name: "About"});
      await dialog.waitFor();
      // It opens on its close button: a stray Enter opens no browser.
      assert.equal(await focusedName(page), "Close About");
      await page.keyboard.press("Enter");
      await dialog.waitFor({state: "detached"});
      assert.deepEqual(sandbox.openedLinks(), []);
      await button(page, "About").click();
      await seeText(page, "Version 1.3.8");
      await shoot("about");
      await dialog.getByRole("button", {exact: true, name: "Join the Discord"}).click();
      await dialog.getByRole("button", {exact: true, name: sandbox.service_host}).click();
      await waitFor(() => sandbox.openedLinks().length === 2, "two opened links");
      // Each link is opened by its own call, so they may arrive in either order.
      assert.deepEqual(sandbox.openedLinks().sort(), [`https://${sandbox.service_host}`, `https://${sandbox.service_host}/discord`]);
      await dialog.getByRole("button", {exact: true, name: "Check for updates"}).click();
      await seeText(page, "You have the latest version (v1.3.8).");

      // A copy that cannot replace itself (a system package) says how to
      // update instead of offering an Install that cannot work.
      const blocked = "updating /usr/bin/quorvale-mod-manager: this copy cannot replace itself in /usr/bin";
      await answerCall(page, "check_app_update", () => ({
        value: {current: "1.3.8", latest: "1.4.0", reachable: true, update_available: true, install_blocked: blocked},
      }));
      await dialog.getByRole("button", {exact: true, name: "Check for updates"}).click();
      await seeText(page, blocked);
      assert.equal(await dialog.getByRole("button", {name: /^Install/}).count(), 0);
      await seeText(page, "Red Irerero v1.4.0 is available.");
      assert.equal(await page.getByRole("button", {exact: true, name: "Install"}).count(), 0);
      await shoot("about-update-blocked");
      await page.keyboard.press("Escape");
      await dialog.waitFor({state: "detached"});
      assert.equal(await focusedText(page), "About", "focus returns to the About button");
    },
  },
  {
    // A folder picked by hand: "~" is the home folder, "Browse..." fills the
    // field from the system's chooser (a stand-in zenity here), and the folder
    // found is remembered across a reload until forgotten.
    name: "folder",
    // A display the stand-in zenity needs for the chooser to be offered.
    sandbox: ["--no-game", "--env", "DISPLAY=:qmm-none"],
    async run({page, shoot, sandbox}) {
      const field = page.getByLabel("Or enter the game folder");
      await field.waitFor();
      const linux = sandbox.family !== "windows";
      if (linux) {
        assert.equal(await button(page, "Browse...").count(), 0, "no chooser before there is one");
        // The stand-in chooser answers a folder that is not the game first.
        writeFileSync(path.join(sandbox.home, "bin/zenity"), `#!/bin/sh\necho "${sandbox.root}"\n`, {mode: 0o755});
        await page.reload();
        await button(page, "Browse...").click();
        await page.locator(".notice .alert-error", {hasText: "is not a Quorvale install"}).waitFor();
        assert.equal(await field.inputValue(), sandbox.root);
        await shoot("folder-browse-refused");
        const relative = path.relative(sandbox.home, sandbox.game_dir);
        await field.fill(`~/${relative}`);
      } else {
        // The Windows folder dialog would wait for a player under Wine.
        await button(page, "Browse...").waitFor();
        await field.fill(sandbox.shown(sandbox.game_dir));
      }
      await button(page, "Use folder").click();
      await button(page, "Install mod").waitFor();
      // A folder given by hand is kept as given ("~" expanded).
      const shown = await page.locator(".game-dir").getAttribute("title");
      assert.equal(linux ? path.normalize(shown) : shown, sandbox.shown(sandbox.game_dir));
      await page.reload();
      await button(page, "Install mod").waitFor();
      const forget = button(page, "Forget this folder");
      await forget.waitFor();
      await shoot("folder-remembered");
      await forget.click();
      await seeText(page, "Quorvale was not found. Install it from Steam and start it once, then reopen this app.");
      await page.reload();
      await seeText(page, "Quorvale was not found. Install it from Steam and start it once, then reopen this app.");
    },
  },
  {
    // The failures players meet most lead with what happened and what to do,
    // the companion's text below; every error alert copies all of it.
    name: "errors",
    sandbox: ["--modded"],
    async run({page, shoot, sandbox}) {
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Send logs"}).click();
      const dialog = page.getByRole("dialog", {name: "Send logs"});
      await dialog.getByRole("button", {exact: true, name: "Send logs"}).click();
      const alert = dialog.locator(".alert-error");
      await alert.locator(".alert-lead", {hasText: "There is no mod log yet. Start the game once with the mod, then send logs again."}).waitFor();
      const detail = await alert.locator(".alert-detail").textContent();
      assert.match(detail, /^reading .*LogOutput\.log: .+ \(os error 2\)$/, detail);
      await shoot("error-no-log");
      await alert.getByRole("button", {exact: true, name: "Copy"}).click();
      await alert.getByRole("button", {exact: true, name: "Copied"}).waitFor();
      assert.equal(await clipboard(),
        `There is no mod log yet. Start the game once with the mod, then send logs again.\n${detail}\nCommand: send_support_logs`);
      assert.equal(await focusedName(page), "Copied", "focus stays on the control");
      // The page's text can be selected (and so copied by hand).
      assert.equal(await alert.evaluate((el) => getComputedStyle(el).userSelect), "auto");

      // The service is busy: it says so, names the host and says to retry later.
      writeFileSync(path.join(sandbox.game_dir, "BepInEx/LogOutput.log"), "[Info   :   BepInEx] a line\r\n");
      writeFileSync(path.join(sandbox.service_state, "behaviours.json"), JSON.stringify({"/api/support/logs": {status: 503}}));
      await dialog.getByRole("button", {exact: true, name: "Send logs"}).click();
      await alert.locator(".alert-lead", {hasText:
        `${sandbox.service_host} is busy or down right now (it answered 503). Try again in a few minutes.`}).waitFor();
      await alert.locator(".alert-detail", {hasText: "invalid input: upload failed (HTTP 503)"}).waitFor();
      await shoot("error-service-busy");
      await page.keyboard.press("Escape");
      await dialog.waitFor({state: "detached"});

      // A switch-on whose automatic backup fails says first that it stopped.
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Turn mod off"}).click();
      await button(page, "Turn the mod back on").waitFor();
      const archive = findFile(sandbox.backups, (name) => name.startsWith("quorvale-saves-") && name.endsWith(".zip"));
      assert.ok(archive, "the install's backup is on disk");
      const folder = path.dirname(archive);
      renameSync(folder, folder + ".away");
      writeFileSync(folder, "a file where the backups folder belongs");
      await button(page, "Turn the mod back on").click();
      const main = page.locator("#error-alert");
      await main.locator(".alert-lead", {hasText:
        "The mod was not switched on: the automatic backup of your saves failed first. Nothing in the game folder was changed."}).waitFor();
      const cause = await main.locator(".alert-detail").textContent();
      assert.ok(cause.length > 0 && !cause.startsWith("The mod"), cause);
      await button(page, "Turn the mod back on").waitFor();
      await shoot("error-backup-failed");
      await main.getByRole("button", {exact: true, name: "Copy"}).click();
      assert.match(await clipboard(), /^The mod was not switched on: .+\n.+\nCommand: toggle_mod_active$/);
      rmSync(folder);
      renameSync(folder + ".away", folder);
      await button(page, "Turn the mod back on").click();
      await page.locator(".step-text", {hasText: /^Installed/}).waitFor();
      assert.equal(await main.count(), 0, "the alert goes with the next try");
    },
  },
  {
    // Uninstall asks first and says how it ended; what went with the mod's
    // folder (a queued delete) is no longer shown.
    name: "uninstall",
    sandbox: ["--modded"],
    async run({page, shoot, sandbox}) {
      writeFileSync(path.join(sandbox.game_dir, "BepInEx/config/halcyron-delete.json"), JSON.stringify({name: "Corwin"}));
      await refreshNow(page);
      await seeText(page, 'Deleting "Corwin" when the game reaches its main menu. Your saves were backed up first.');
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Uninstall"}).click();
      const dialog = page.getByRole("dialog", {name: "Uninstall the mod?"});
      await dialog.waitFor();
      await seeText(page, "Remove the mod from the game folder? Your saves and backups stay.");
      await shoot("uninstall-confirm");
      await dialog.getByRole("button", {exact: true, name: "Cancel"}).click();
      await dialog.waitFor({state: "detached"});
      assert.equal(await focusedName(page), "Mod", "focus returns to the Mod button");
      assert.ok(existsSync(path.join(sandbox.game_dir, "BepInEx")), "nothing was removed");
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Uninstall"}).click();
      await page.keyboard.press("Escape");
      await dialog.waitFor({state: "detached"});
      assert.ok(existsSync(path.join(sandbox.game_dir, "BepInEx")), "Escape removes nothing");

      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Uninstall"}).click();
      await dialog.getByRole("button", {exact: true, name: "Uninstall"}).click();
      await dialog.waitFor({state: "detached"});
      await seeText(page, "The mod was removed from the game folder. Your saves and backups are still there.");
      await button(page, "Install mod").waitFor();
      assert.equal(await page.getByText(/Deleting "Corwin"/).count(), 0, "the queued delete went with the mod");
      assert.ok(!existsSync(path.join(sandbox.game_dir, "BepInEx")));
      await shoot("uninstalled");
      // The next change clears the line.
      await button(page, "Install mod").click();
      await page.locator(".step-text", {hasText: /^Installed/}).waitFor();
      await waitFor(async () => (await focusedName(page)) === "Create HALCYRON character", "the install to end");
      assert.equal(await page.locator("#result-line").count(), 0);
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Reinstall"}).click();
      await seeText(page, "The mod was reinstalled.");
      await waitFor(async () => (await focusedName(page)) === "Create HALCYRON character", "the reinstall to end");
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Turn mod off"}).click();
      await seeText(page, "The mod is off. Quorvale starts unmodded until you turn it back on.");
    },
  },
  {
    // A slow download shows what has arrived and the announced total.
    name: "download_progress",
    sandbox: ["--modded", "--mod-update", "1.3.0"],
    async run({page, shoot, sandbox}) {
      const downloads = path.join(sandbox.service_state, "root/downloads");
      const plugin = Buffer.alloc(300 * 1024, "p");
      writeFileSync(path.join(downloads, "HalcyronClient.dll"), plugin);
      writeFileSync(path.join(downloads, "client-version.json"), JSON.stringify({version: "1.3.0", size: plugin.length}));
      writeFileSync(path.join(sandbox.service_state, "behaviours.json"), JSON.stringify({"/downloads/HalcyronClient.dll": {spread: 4}}));
      await button(page, "Update").click();
      await seeText(page, "Updating the mod...");
      const line = page.locator(".progress-line", {hasText: /^Downloading HalcyronClient v1\.3\.0: \d+ KB of 300 KB\.\.\.$/});
      await line.waitFor();
      const first = await line.textContent();
      await page.locator(".progress-bar .progress-fill").waitFor();
      await shoot("download-progress");
      await waitFor(async () => (await line.count()) === 0 || (await line.textContent()) !== first, "the amount to grow");
      await seeText(page, "v1.3.0");
    },
  },
];

const given = process.argv.slice(2);
const backendAt = given.indexOf("--backend");
const backend = backendAt >= 0 ? backends[given.splice(backendAt, 2)[1]] : backends.linux;
const [build, name, shots] = given;
if (!existsSync(process.env.QMM_CHROMIUM || "/usr/bin/chromium")) {
  console.error("SKIPPED: no Chromium here (scripts/setup.sh installs it)");
  process.exit(77);
}
const flow = flows.find((f) => f.name === name);
if (!build || !flow || !backend) {
  console.error(`usage: page_test.mjs [--backend linux|windows] BUILD_DIR FLOW [SCREENSHOT_DIR]\n` +
    `flows: ${flows.map((f) => f.name).join(" ")}`);
  process.exit(2);
}
process.exit(await runFlow(flow, path.resolve(build), path.resolve(shots || path.join(build, "screenshots")), backend));
