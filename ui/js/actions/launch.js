// Playing: the check for updates before play, the launch through Steam, the
// launch panel that follows the game, and the play shortcut and launch option.
import {errorText, isGameRunning} from "../format.js";
import {allStepsDone, launchTimings} from "../selectors.js";
import {showingErrors} from "./shared.js";

const LAUNCH_POLL_MS = 1000;

// A companion without the command (an older backend) answers with this text.
function isUnknownCommand(error) {
  return typeof error === "string" && error.startsWith("unknown command");
}

export function launchActions(ctx, all) {
  const {state, changed, invoke} = ctx;
  let launchTimer = null;

  async function playFlow() {
    if (state.playCheckRunning || state.launching) return;
    state.playCheckRunning = true;
    changed();
    try {
      await all.refreshUpdateInfo();
    } finally {
      state.playCheckRunning = false;
    }
    const modUpdate = state.modState === "modded" && state.modUpdate && state.modUpdate.update_available;
    const appUpdate = state.appUpdate && state.appUpdate.update_available;
    if (modUpdate || appUpdate) {
      all.openOverlay({kind: "updatePlay"});
      return;
    }
    await launch();
  }

  function setLaunchStatus(text, about) {
    state.launchStatus = text;
    state.launchStatusFor = text ? about : null;
  }

  // Play stays busy while a launch call runs: a second launch would fail and
  // close the panel the first one opened.
  async function launch() {
    if (state.launching) return;
    state.launching = true;
    try {
      await launchOnce();
    } finally {
      state.launching = false;
      changed();
    }
  }

  async function launchOnce() {
    state.errorText = "";
    if (state.pendingCopy) setLaunchStatus(`Starting Quorvale. "${state.pendingCopy.newName}" is created at the main menu.`, "copy");
    else if (state.pendingDelete) setLaunchStatus(`Starting Quorvale. "${state.pendingDelete.name}" is deleted at the main menu.`, "delete");
    else setLaunchStatus("Starting Quorvale through Steam...", null);
    changed();
    const since = Math.floor(Date.now() / 1000) - 2;
    try {
      await invoke("launch_game_direct_connect", {gameDir: state.gameDir, host: state.settings.service_host, port: state.settings.default_port});
      if (state.modState === "modded") {
        setLaunchStatus("", null);
        openLaunchPanel(since);
      } else {
        const shown = state.launchStatus;
        setTimeout(() => {
          if (state.launchStatus === shown) setLaunchStatus("", null);
          changed();
        }, 5000);
      }
    } catch (error) {
      if (state.overlay && state.overlay.kind === "launch") all.closeOverlay();
      setLaunchStatus("", null);
      if (isGameRunning(error)) all.setGameRunning(true);
      if (isGameRunning(error) && state.pendingCopy) {
        setLaunchStatus(`Quorvale is already open. Go back to its main menu and "${state.pendingCopy.newName}" is created there.`, "copy");
      } else if (isGameRunning(error) && state.pendingDelete) {
        setLaunchStatus(`Quorvale is already open. Go back to its main menu and "${state.pendingDelete.name}" is deleted there.`, "delete");
      } else if (isGameRunning(error)) {
        state.errorText = "Quorvale is already running.";
      } else {
        state.errorText = `Could not start the game: ${errorText(error)}`;
      }
    }
    changed();
  }

  // A failed update stops here with its error shown: playing on would join
  // with the old plugin and hide the failure.
  async function updateAndPlay() {
    all.closeOverlay();
    const updated = await all.install("Updating");
    if (updated && state.modState === "modded") await launch();
  }

  function openLaunchPanel(since) {
    state.activeLaunch = {
      since,
      copyName: state.pendingCopy ? state.pendingCopy.newName : null,
      deleteName: state.pendingDelete ? state.pendingDelete.name : null,
    };
    all.openOverlay({
      kind: "launch",
      progress: null,
      seconds: 0,
      playing: 0,
      openedAt: Date.now(),
      seenRunning: false,
      // The panel's second at the first record with the game running.
      runningSince: null,
      // The loader's count of prepared files, and the second it last grew.
      prepared: 0,
      preparedAt: 0,
      // Why the loader did not start, once looked up: {status}, and after the
      // game ended the answer of set_proton_override ({override} or {overrideError}).
      notStarted: null,
      closedEarly: false,
      ended: false,
      closing: false,
      showLog: false,
    });
    pollLaunch();
    launchTimer = setInterval(() => {
      const panel = launchPanel();
      if (!panel) return;
      panel.seconds += 1;
      if (allStepsDone(state, panel)) panel.playing += 1;
      pollLaunch();
      changed();
    }, LAUNCH_POLL_MS);
  }

  function launchPanel() {
    return state.overlay && state.overlay.kind === "launch" ? state.overlay : null;
  }

  async function pollLaunch() {
    const panel = launchPanel();
    if (!panel || !state.activeLaunch) return;
    let record;
    try {
      record = await invoke("launch_progress", {gameDir: state.gameDir, since: state.activeLaunch.since});
    } catch {
      return; // the last record stays
    }
    if (launchPanel() !== panel || panel.closing) return;
    panel.progress = record;
    if (record.running && panel.runningSince === null) panel.runningSince = panel.seconds;
    if ((record.prepared_files || 0) > panel.prepared) {
      panel.prepared = record.prepared_files;
      panel.preparedAt = panel.seconds;
    }
    if (record.running) {
      panel.seenRunning = true;
      panel.closedEarly = false;
    } else if (!record.mod_ready && (panel.seenRunning || (record.closed_early && panel.seconds > 5))) {
      // Gone before the mod was ready: the panel stays with what happened.
      panel.closedEarly = true;
      gameEnded(panel);
    } else if (panel.seenRunning && Date.now() - panel.openedAt > 5000) {
      panel.closing = true;
      gameEnded(panel);
      setTimeout(() => {
        if (launchPanel() === panel) all.closeOverlay();
      }, 1500);
    }
    const {notStartedAfter} = launchTimings(state.settings);
    if (record.running && record.loader_silent && !panel.notStarted && panel.seconds - panel.runningSince >= notStartedAfter) {
      lookUpNotStarted(panel);
    }
    changed();
  }

  // The loader did not start: the mod status tells the likely cause (the
  // proxy gone, or on Linux the Proton override missing).
  async function lookUpNotStarted(panel) {
    panel.notStarted = {status: null};
    try {
      panel.notStarted.status = await invoke("check_mod_status", {gameDir: state.gameDir});
    } catch {
      // the alert names no cause then
    }
    changed();
  }

  // Under Proton the companion sets the override once the game has ended
  // (never while it runs: Wine writes the registry back when it ends), so that
  // the next start, from here or from Steam, loads the mod.
  async function gameEnded(panel) {
    if (panel.ended) return;
    panel.ended = true;
    if (state.protonLaunchOption === null) return;
    const {overrideAfterExit} = launchTimings(state.settings);
    if (overrideAfterExit > 0) await new Promise((resolve) => setTimeout(resolve, overrideAfterExit * 1000));
    try {
      // Through the mod area, so the install step shows the new state too.
      const override = await all.setProtonOverride();
      if (panel.notStarted) panel.notStarted.override = override;
    } catch (error) {
      if (panel.notStarted && !isUnknownCommand(error)) panel.notStarted.overrideError = errorText(error);
    }
    changed();
  }

  // Called as the launch panel closes.
  function stopLaunchPanel() {
    if (launchTimer !== null) clearInterval(launchTimer);
    launchTimer = null;
    state.activeLaunch = null;
    all.refreshCharacters();
  }

  async function toggleShortcut() {
    const want = !state.shortcutPresent;
    all.closeMenuChosen();
    await showingErrors(ctx, async () => {
      state.shortcutPresent = Boolean(await invoke("play_shortcut", {want}));
      // The companion answers whether the shortcut is there: asked to make it
      // and still without one, it could not make it.
      if (want && !state.shortcutPresent) state.errorText = "The desktop shortcut could not be made.";
    });
  }

  async function copyLaunchOption(field) {
    const text = state.protonLaunchOption || "";
    let copied = false;
    try {
      await navigator.clipboard.writeText(text);
      copied = true;
    } catch {
      // Outside a secure context the clipboard API is missing; the field's own
      // copy still works there.
      if (field) {
        field.focus();
        field.select();
        copied = document.execCommand("copy");
      }
    }
    state.launchOptionCopied = copied;
    changed();
  }

  return {playFlow, launch, updateAndPlay, stopLaunchPanel, toggleShortcut, copyLaunchOption};
}
