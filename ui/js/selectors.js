// Values derived from the page's state: pure functions of it, shared by the
// views, the actions and the keyboard rules.
import {launchSteps} from "./format.js";

export function halcyronCharacters(s) {
  return (s.indexCharacters || []).filter((c) => c.halcyron === true);
}

// The characters the copy and delete dialogs offer: the plugin's index, else
// the names of the save files.
export function dialogCharacters(s) {
  if (s.indexCharacters) return s.indexCharacters;
  return s.saveCharacters.map((name) => ({name}));
}

export function hasHalcyronCharacter(s) {
  return halcyronCharacters(s).length > 0 || Boolean(s.lastCopyResult && s.lastCopyResult.ok);
}

export function currentStep(s) {
  if (s.modState !== "modded") return 1;
  return !hasHalcyronCharacter(s) && !s.pendingCopy ? 2 : 3;
}

// A busy overlay stays open: Escape and its close button wait for the work.
export function overlayBusy(s) {
  const o = s.overlay;
  if (!o) return false;
  switch (o.kind) {
    case "restore": return s.saves.busy;
    case "about": return o.checking || s.appInstallRunning;
    case "copy":
    case "delete":
    case "support":
    case "uninstall": return o.busy;
    default: return false;
  }
}

// Whether the launch panel has seen every step of the launch it follows.
export function allStepsDone(s, panel) {
  const launch = s.activeLaunch || {};
  return launchSteps(panel.progress, launch.copyName, launch.deleteName, panel.seenRunning).every((step) => step.done);
}

// When the launch panel names a loader that did not start (seconds of the
// game running), when it advises starting again (seconds without progress),
// and how long after the game ended it sets the Proton override: the prefix's
// wine server outlives the game by a few seconds and then writes its registry
// back over a change made meanwhile. The settings may carry shorter times, as
// the page's tests do.
export function launchTimings(settings) {
  const seconds = (value, fallback) => (Number.isFinite(value) && value >= 0 ? value : fallback);
  return {
    notStartedAfter: seconds(settings && settings.launch_not_started_after, 45),
    stillWaitingAfter: seconds(settings && settings.launch_still_waiting_after, 90),
    overrideAfterExit: seconds(settings && settings.launch_override_after_exit, 10),
  };
}

// The Proton override's state to show after a command that tried to set it:
// a status read back only says "not set yet" where the write said why it
// failed, and the write's reason is the one the player can act on.
export function overrideAfterWrite(read, written) {
  if (written && written.state === "missing" && read && read.state === "missing" && read.user_reg === written.user_reg) {
    return written;
  }
  return read;
}

// Whether pressing Play here sets the override: it is only not set yet, or
// the player set another value, which the launch replaces. Any other reason
// is a registry file the companion could not read or write.
export function overrideSetByPlay(override) {
  const reason = override && override.reason;
  return reason === "not set yet" || Boolean(reason && reason.startsWith("set to "));
}

// The DLLs a broken install misses ("winhttp.dll is missing"): the proxy, or
// one the manifest owns. An antivirus is the usual cause.
export function missingDlls(issues) {
  return issues.map((issue) => /^(.+\.dll) is missing$/i.exec(issue)).filter(Boolean).map((m) => m[1]);
}

// What the Play step says while the game runs: where a queued request is
// carried out, else that the game is open.
export function runningNotice(s) {
  if (s.pendingCopy) return `Quorvale is already open. Go back to its main menu and "${s.pendingCopy.newName}" is created there.`;
  if (s.pendingDelete) return `Quorvale is already open. Go back to its main menu and "${s.pendingDelete.name}" is deleted there.`;
  return "Quorvale is running. Quit the game to play again or to change the mod.";
}
