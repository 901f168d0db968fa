// Whether the game runs, checked lightly while the page is shown, and the
// notices that only hold while it runs: they go as soon as the game ends.
import {failureShown} from "../format.js";

// No log line is this new, so the check never reads the mod's log: it
// answers only whether the game runs.
const NO_LOG_SINCE = Number.MAX_SAFE_INTEGER;

// The page's own texts that say the game is in the way.
const RUNNING_TEXTS = [
  "Close Quorvale first, then try again.",
  "Quorvale is already running.",
  "Close Quorvale before restoring saves.",
];

export function runningActions(ctx, all) {
  const {state, changed, invoke} = ctx;
  let checking = false;

  async function checkRunning() {
    // The launch panel follows the game itself.
    if (checking || !state.gameFound || (state.overlay && state.overlay.kind === "launch")) return;
    checking = true;
    try {
      const record = await invoke("launch_progress", {gameDir: state.gameDir, since: NO_LOG_SINCE});
      setGameRunning(Boolean(record && record.running));
    } catch {
      // the last answer stays
    } finally {
      checking = false;
    }
  }

  function saysRunning(text) {
    if (!text) return false;
    if (RUNNING_TEXTS.includes(text)) return true;
    const failure = failureShown(state.failures, text);
    return Boolean(failure && failure.kind === "game_running");
  }

  function setGameRunning(running) {
    if (running === state.gameRunning) return;
    state.gameRunning = running;
    if (!running) {
      if (saysRunning(state.errorText)) state.errorText = "";
      if (state.launchStatus.startsWith("Quorvale is already open.")) {
        state.launchStatus = "";
        state.launchStatusFor = null;
      }
      if (state.saves.bad && saysRunning(state.saves.message)) state.saves.message = "";
      const dialog = state.overlay;
      if (dialog && saysRunning(dialog.error)) dialog.error = "";
      // The game may have carried out a request as it ran.
      all.refreshCharacters();
    }
    changed();
  }

  return {checkRunning, setGameRunning};
}
