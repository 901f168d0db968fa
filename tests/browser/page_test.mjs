// Browser tests of the page, one flow per run:
//   node page_test.mjs BUILD_DIR FLOW [SCREENSHOT_DIR]
// Each flow gets its own sandbox (fake Steam library, saves, the stand-in
// service and game) and its own headless Chromium on the --serve bridge.
import assert from "node:assert/strict";
import {existsSync, readFileSync, readdirSync, writeFileSync, mkdirSync} from "node:fs";
import path from "node:path";
import {runFlow} from "./harness.mjs";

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
      await field.fill(path.join(sandbox.root, "nowhere"));
      await button(page, "Use folder").click();
      await page.locator(".notice .alert-error").waitFor();
      const refused = await page.locator(".notice .alert-error").textContent();
      assert.ok(refused.length > 0, "a refused folder shows the backend's message");

      await field.fill(sandbox.game_dir);
      await button(page, "Use folder").click();
      await button(page, "Install mod").waitFor();
      await seeText(page, "Unlocks levels past 25 for HALCYRON characters. Your saves are backed up first.");
      assert.equal(await page.locator(".game-dir").getAttribute("title"), sandbox.game_dir);
    },
  },
  {
    name: "install",
    async run({page, shoot, sandbox}) {
      await button(page, "Install mod").waitFor();
      assert.match(await page.title(), /^127\.0\.0\.1:\d+ Mod & Progression Hub$/);
      await stepIsCurrent(page, 1);
      assert.ok(await button(page, "Create HALCYRON character").isDisabled());
      assert.ok(await button(page, "Play HALCYRON").isDisabled());
      assert.equal(await page.locator('li.step.dim').count(), 2, "steps 2 and 3 are at half opacity");
      assert.equal(await button(page, "Mod").count(), 0, "no Mod menu before the install");
      assert.ok(await page.evaluate(() => document.fonts.check('16px "Plus Jakarta Sans"') && document.fonts.check('700 16px "Cinzel"')),
        "the embedded fonts are loaded");
      await shoot("vanilla");

      await button(page, "Install mod").click();
      await page.locator(".step-text", {hasText: "Installed and up to date. Check for updates"}).waitFor();
      await stepIsCurrent(page, 2);
      await seeText(page, "v1.2.0");
      await seeText(page, "Launch the game once with the mod so this list can show your characters.");
      const option = await page.locator("#launch-option").inputValue();
      assert.match(option, /^WINEDLLOVERRIDES="winhttp=n,b" %command%$/);
      await seeText(page, "In Steam: Quorvale's Properties → Launch Options.");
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
      const desktop = path.join(sandbox.home, "Desktop");
      assert.equal(before === remove, readdirSync(desktop).length > 0, "the item tells whether the shortcut is there");
      await shortcut.click();
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: before === add ? remove : add}).waitFor();
      assert.equal(readdirSync(desktop).length > 0, before === add);
      await page.keyboard.press("Escape");
      await waitFor(async () => (await menu.count()) === 0, "Escape to close the menu");

      // Off and on again.
      await button(page, "Mod").click();
      await page.getByRole("menuitem", {name: "Turn mod off"}).click();
      await seeText(page, "The mod is turned off. The game runs unmodded.");
      await button(page, "Turn the mod back on").click();
      await page.locator(".step-text", {hasText: "Installed and up to date. Check for updates"}).waitFor();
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
      await name.fill("  Aria Halcyron ");
      await shoot("copy-dialog");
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
      assert.equal(await page.locator(".launch-body").getAttribute("aria-live"), "polite");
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
      await shoot("after-copy");
    },
  },
  {
    name: "launch_steps",
    sandbox: ["--modded"],
    async run({page, shoot}) {
      // The panel's steps before the game has answered: four without pending work.
      await button(page, "Play HALCYRON").waitFor();
      await button(page, "Play HALCYRON").click();
      await page.getByRole("dialog", {name: "HALCYRON"}).waitFor();
      // The stand-in game reaches its menu within a second; while the list
      // shows, it has the four steps of a launch without pending work.
      const shown = await page.locator(".launch-step").count();
      if (shown > 0) assert.equal(shown, 4);
      await shoot("launch-starting");
      await seeText(page, "Playing Quorvale. This closes when you quit the game.");
      await button(page, "Close launch progress").click();
      await button(page, "Play HALCYRON").waitFor();
      assert.equal(await focusedText(page), "Play HALCYRON", "focus returns to the Play button");
      // The game still runs: a second launch is refused.
      await button(page, "Play HALCYRON").click();
      await seeText(page, "Quorvale is already running.");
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
      await page.getByRole("menuitem", {name: "Save backup now"}).click();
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
      const manual = options.filter({hasText: "Manual"}).first();
      await options.filter({hasText: "Automatic"}).first().waitFor();
      await manual.click();
      const restoreButton = dialog.getByRole("button", {exact: true, name: /^Restore .+/});
      await restoreButton.click();
      await dialog.getByText(/^Replace your saves with the backup from .+\? Your current saves are backed up first\.$/).waitFor();
      await shoot("restore-confirm");
      await dialog.getByRole("button", {exact: true, name: "Cancel"}).click();
      await restoreButton.click();
      await dialog.getByRole("button", {exact: true, name: "Yes, restore"}).click();
      await dialog.waitFor({state: "detached"});
      await page.locator(".saves-status.good", {hasText: /^Restored saves from .+\. Your previous saves were backed up first\.$/}).waitFor();
      assert.equal(readFileSync(aria, "utf8"), original, "the save is back as it was");

      // Escape closes the dialog; the list now has the pre-restore backup.
      await button(page, "Saves").click();
      await page.getByRole("menuitem", {name: "Restore a backup..."}).click();
      await dialog.getByRole("option").filter({hasText: "Before restore"}).first().waitFor();
      await shoot("restore-dialog");
      await page.keyboard.press("Escape");
      await dialog.waitFor({state: "detached"});
      assert.equal(await focusedText(page), "Saves", "focus returns to the Saves button");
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
    name: "update_before_play",
    sandbox: ["--modded", "--mod-update", "1.3.0", "--app-update", "1.4.0"],
    async run({page, shoot}) {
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

      await button(page, "Play HALCYRON").click();
      await dialog.getByRole("button", {exact: true, name: "Update and play"}).click();
      const panel = page.getByRole("dialog", {name: "HALCYRON"});
      await panel.waitFor();
      await button(page, "Close launch progress").click();
      await seeText(page, "v1.3.0");

      // The announced companion cannot be downloaded: the failure is shown
      // and nothing is replaced.
      await button(page, "Install").click();
      await page.locator(".alert-error", {hasText: /^Red Irerero update failed: .+/}).waitFor();
      await button(page, "Later").click();
      assert.equal(await page.getByText("Red Irerero v1.4.0 is available.").count(), 0);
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
      // No log yet: the backend's error is shown in the dialog.
      await dialog.getByRole("button", {exact: true, name: "Send logs"}).click();
      await dialog.locator(".alert-error").waitFor();

      mkdirSync(path.join(sandbox.game_dir, "BepInEx"), {recursive: true});
      writeFileSync(path.join(sandbox.game_dir, "BepInEx/LogOutput.log"), "[Info   :   BepInEx] a line\r\n");
      await shoot("support-dialog");
      await dialog.getByRole("button", {exact: true, name: "Send logs"}).click();
      await seeText(page, "Sent. Orlen can see your log now.");
      await seeText(page, "Mention it in the Discord so we know to look.");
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
      await seeText(page, "Version 1.3.8");
      await shoot("about");
      await dialog.getByRole("button", {exact: true, name: "Join the Discord"}).click();
      await dialog.getByRole("button", {exact: true, name: sandbox.service_host}).click();
      await waitFor(() => sandbox.openedLinks().length === 2, "two opened links");
      // Each link is opened by its own call, so they may arrive in either order.
      assert.deepEqual(sandbox.openedLinks().sort(), [`https://${sandbox.service_host}`, `https://${sandbox.service_host}/discord`]);
      await dialog.getByRole("button", {exact: true, name: "Check for updates"}).click();
      await seeText(page, "You have the latest version (v1.3.8).");
      await page.keyboard.press("Escape");
      await dialog.waitFor({state: "detached"});
      assert.equal(await focusedText(page), "About", "focus returns to the About button");
    },
  },
];

const [build, name, shots] = process.argv.slice(2);
if (!existsSync(process.env.QMM_CHROMIUM || "/usr/bin/chromium")) {
  console.error("SKIPPED: no Chromium here (scripts/setup.sh installs it)");
  process.exit(77);
}
const flow = flows.find((f) => f.name === name);
if (!build || !flow) {
  console.error(`usage: page_test.mjs BUILD_DIR FLOW [SCREENSHOT_DIR]\nflows: ${flows.map((f) => f.name).join(" ")}`);
  process.exit(2);
}
process.exit(await runFlow(flow, path.resolve(build), path.resolve(shots || path.join(build, "screenshots"))));
