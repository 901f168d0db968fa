// The page's text rules, on their own (node --test).
import test from "node:test";
import assert from "node:assert/strict";
import {backupDates, backupLabel, defaultCopyName, durationText, errorText, levelLabel, modStateOf, sizeText, launchSteps} from "../../ui/js/format.js";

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

test("backup labels", () => {
  assert.equal(backupLabel({label: "auto-pre-restore", auto: true}), "Before restore");
  assert.equal(backupLabel({label: "auto-install", auto: true}), "Automatic");
  assert.equal(backupLabel({label: "manual", auto: false}), "Manual");
  assert.equal(backupLabel({label: "before deleting Corwin", auto: false}), "before deleting Corwin");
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
