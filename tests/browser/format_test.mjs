// The page's text rules, on their own (node --test).
import test from "node:test";
import assert from "node:assert/strict";
import {backupDates, backupLabel, defaultCopyName, downloadShare, durationText, errorText, failureCopyText, failureLead, failureOf, failureShown, labelSlug,
  levelLabel, modStateOf, sizeText, launchSteps} from "../../ui/js/format.js";

test("sizes", () => {
  for (const [bytes, text] of [[0, "0 B"], [1023, "1023 B"], [1024, "1 KB"], [1572864, "1.5 MB"], [1048575, "1024 KB"]]) {
    assert.equal(sizeText(bytes), text);
  }
});

test("default copy names", () => {
  assert.equal(defaultCopyName("A".repeat(30)), "A".repeat(21) + " HC");
  assert.equal(defaultCopyName("B".repeat(20) + " x"), "B".repeat(20) + " HC");
  assert.equal(defaultCopyName("Aria"), "Aria HC");
  // Letters outside the basic plane count once and are never cut in half.
  assert.equal(defaultCopyName("𝔄".repeat(25)), "𝔄".repeat(21) + " HC");
});

test("backup labels name the occasion", () => {
  const names = ["Corwin", "Aria HC", "Bartholomew Stormcaller"];
  for (const [backup, text] of [
    [{label: "auto-pre-restore", auto: true}, "Before restore"],
    [{label: "pre-restore", auto: false}, "Before restore"],
    [{label: "auto-install", auto: true}, "Before installing the mod"],
    [{label: "auto-enable", auto: true}, "Before switching the mod on"],
    [{label: "auto-something-new", auto: true}, "Automatic"],
    [{label: "manual", auto: false}, "Manual"],
    [{label: "before-deleting-corwin", auto: false}, "Before deleting Corwin"],
    [{label: "before-deleting-aria-hc", auto: false}, "Before deleting Aria HC"],
    // A character the page does not know (any more): the label's words.
    [{label: "before-deleting-mira-the-bold", auto: false}, "Before deleting mira the bold"],
    [{label: "before-big-raid", auto: false}, "before-big-raid"],
  ]) {
    assert.equal(backupLabel(backup, names), text, backup.label);
  }
  assert.equal(labelSlug("  Before big raid! "), "before-big-raid");
  assert.equal(labelSlug("Ærin"), "rin");
  assert.equal(labelSlug("!!"), "manual");
});

test("plain sentences lead the failures players meet most", () => {
  const host = "halcyron.example";
  const lead = (command, error) => failureLead(failureOf(command, error), host);
  const io = (message) => ({kind: "io", message});
  const invalid = (message) => ({kind: "invalid_input", message: `invalid input: ${message}`});
  assert.match(lead("send_support_logs", io("reading /g/BepInEx/LogOutput.log: No such file or directory (os error 2)")), /^There is no mod log yet\./);
  assert.match(lead("send_support_logs", io("reading C:\\G\\BepInEx\\LogOutput.log: The system cannot find the path specified. (os error 3)")),
    /^There is no mod log yet\./);
  assert.equal(lead("send_support_logs", io("reading /g/BepInEx/LogOutput.log: Permission denied (os error 13)")), null);
  assert.match(lead("send_support_logs", invalid("upload failed (HTTP 503)")), /^halcyron\.example is busy or down right now \(it answered 503\)\. Try again/);
  assert.match(lead("send_support_logs", invalid("upload failed (HTTP 413)")), /Trying again will not help/);
  assert.match(lead("send_support_logs", invalid(`could not reach ${host}`)), /^halcyron\.example could not be reached\./);
  assert.equal(lead("send_support_logs", invalid("the service's own words")), null);
  assert.match(lead("install_mod", {kind: "payload_missing", message: "installer payload missing: /d/payload/HalcyronClient.dll"}),
    /^The download from halcyron\.example did not complete\./);
  assert.match(lead("install_mod", {kind: "payload_invalid", message:
    "installer payload is invalid: download of HalcyronClient v1.3.0 failed or was incomplete (0 of 9 bytes); try again in a minute"}),
    /did not complete/);
  assert.match(lead("install_app_update", {kind: "payload_invalid", message: `installer payload is invalid: could not reach ${host} to check for a new version`}),
    /could not be reached/);
  assert.match(lead("toggle_mod_active", {kind: "io", message: "creating /b: Permission denied (os error 13)", during: "automatic_backup"}),
    /^The mod was not switched on: the automatic backup of your saves failed first\./);
  assert.match(lead("install_mod", {kind: "save_root_not_found", message: "no Quorvale save folder found (checked: /s)", during: "automatic_backup"}),
    /^The mod was not installed: the automatic backup/);
  assert.equal(lead("install_mod", {kind: "game_running", message: "Quorvale is running; close the game first"}), null);
  // Argument errors arrive as plain strings.
  assert.equal(lead("install_mod", "command install_mod missing required key gameDir"), null);
});

test("the share of a download from its progress line", () => {
  assert.equal(downloadShare("Downloading HalcyronClient v1.3.0: 150 KB of 300 KB..."), 0.5);
  assert.equal(downloadShare("Downloading Red Irerero v1.4.0: 1.5 MB of 3.0 MB..."), 0.5);
  assert.equal(downloadShare("Downloading x: 512 B of 1 KB..."), 0.5);
  assert.equal(downloadShare("Fetching BepInEx package: 1.2 MB..."), null);
  assert.equal(downloadShare("Downloading x: 0 B of 0 B..."), null);
  assert.equal(downloadShare("Staged files"), null);
});

test("an alert finds the failure it shows and copies all of it", () => {
  const failures = [failureOf("restore_save_backup", {kind: "backup_corrupt", message: "backup is corrupt: x"}), failureOf("list_backups", "y")];
  assert.equal(failureShown(failures, "Restore failed: backup is corrupt: x").command, "restore_save_backup");
  assert.equal(failureShown(failures, "y").command, "list_backups");
  assert.equal(failureShown(failures, "Quorvale is already running."), null);
  assert.equal(failureCopyText("Restore failed: x", null, "restore_save_backup"), "Restore failed: x\nCommand: restore_save_backup");
  assert.equal(failureCopyText("t", "Lead.", null), "Lead.\nt");
});

test("level labels, durations, states and error texts", () => {
  assert.equal(levelLabel({level: 42, className: "Warden"}), "Lv 42 · Warden");
  assert.equal(levelLabel({level: 3, className: "None"}), "Lv 3");
  assert.equal(levelLabel({level: null}), "");
  assert.equal(durationText(59), "0:59");
  assert.equal(durationText(3599), "59:59");
  assert.equal(durationText(3723), "1:02:03");
  assert.equal(modStateOf("enabled"), "modded");
  assert.equal(modStateOf("something new"), "vanilla");
  assert.equal(errorText({kind: "io", message: "reading x: gone"}), "reading x: gone");
  assert.equal(errorText("command x missing required key y"), "command x missing required key y");
});

test("launch steps", () => {
  assert.equal(launchSteps(null, null, null).length, 4);
  assert.equal(launchSteps(null, "Aria HC", "Corwin").length, 6);
  assert.equal(launchSteps({running: false, started: false}, null, null, true)[0].done, true, "a game that ran and ended was started");
  const steps = launchSteps({running: true, loader: true, mod_ready: true, mod_version: "1.2.0", menu: false}, null, null);
  assert.deepEqual(steps.map((s) => s.done), [true, true, true, false]);
  assert.equal(steps[2].label, "HALCYRON mod 1.2.0 loaded");
});

test("backup dates show seconds only where two would read the same", () => {
  const at = Date.UTC(2025, 0, 2, 10, 15, 0) / 1000;
  const dates = backupDates([{created_unix: at + 7}, {created_unix: at + 42}, {created_unix: at + 3600}], "en-GB");
  assert.notEqual(dates[0], dates[1]);
  assert.match(dates[0], /:07$|:07\s/);
  assert.match(dates[1], /:42$|:42\s/);
  assert.doesNotMatch(dates[2], /:\d\d:\d\d/, "a backup alone in its minute keeps the short date");
  assert.deepEqual(backupDates([], "en-GB"), []);
});
