// Playing: the check for updates before play, the launch through Steam, the
// launch panel that follows the game, and the play shortcut and launch option.
import {errorText, isGameRunning} from "../format.js";
import {allStepsDone} from "../selectors.js";
import {showingErrors} from "./shared.js";

const LAUNCH_POLL_MS = 1000;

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
    if (record.running) {
      panel.seenRunning = true;
    } else if (panel.seenRunning && Date.now() - panel.openedAt > 5000) {
      panel.closing = true;
      setTimeout(() => {
        if (launchPanel() === panel) all.closeOverlay();
      }, 1500);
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
