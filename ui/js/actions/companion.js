// The companion itself: its update (banner, About, before play), the About
// dialog's links, and sending the mod log to support.
import {errorText} from "../format.js";
import {halcyronCharacters} from "../selectors.js";
import {unreachableText} from "./shared.js";

export function companionActions(ctx, all) {
  const {state, changed, invoke} = ctx;

  // The app's and the mod's update answers, asked again before play and now
  // and then; a failed check keeps the previous answer.
  async function refreshUpdateInfo() {
    try {
      state.appUpdate = await invoke("check_app_update");
    } catch {
      // the previous answer stays
    }
    changed();
    if (state.gameFound && (state.modState === "modded" || state.modState === "disabled")) {
      try {
        state.modUpdate = await invoke("check_mod_update", {gameDir: state.gameDir});
      } catch {
        // the previous answer stays
      }
      changed();
    }
  }

  async function installAppUpdate() {
    state.appInstallRunning = true;
    state.errorText = "";
    changed();
    try {
      await invoke("install_app_update");
      // The companion now closes and the new version starts.
    } catch (error) {
      state.appInstallRunning = false;
      state.errorText = `Red Irerero update failed: ${errorText(error)}`;
    }
    changed();
  }

  function openSupport() {
    const names = halcyronCharacters(state).map((c) => c.name);
    all.openOverlay({kind: "support", character: names[0] || "", note: "", busy: false, error: "", sent: false});
  }

  function sendLogsFromLaunch() {
    all.closeOverlay();
    openSupport();
  }

  async function sendLogs() {
    const dialog = state.overlay;
    if (dialog.busy) return;
    dialog.busy = true;
    dialog.error = "";
    changed();
    try {
      await invoke("send_support_logs", {gameDir: state.gameDir, note: dialog.note, character: dialog.character});
      dialog.sent = true;
    } catch (error) {
      dialog.error = errorText(error);
    }
    dialog.busy = false;
    // The button pressed was busy (and so could not hold focus) or is gone.
    ctx.focusNext(dialog.sent ? "support-done" : "support-send");
  }

  async function aboutCheck() {
    const dialog = state.overlay;
    dialog.message = "";
    dialog.bad = false;
    dialog.checking = true;
    changed();
    try {
      const update = await invoke("check_app_update");
      state.appUpdate = update;
      if (update.update_available) dialog.message = "";
      else if (update.reachable) dialog.message = `You have the latest version (v${update.current}).`;
      else {
        dialog.message = unreachableText(state);
        dialog.bad = true;
      }
    } catch (error) {
      dialog.message = `Update check failed: ${errorText(error)}`;
      dialog.bad = true;
    }
    dialog.checking = false;
    changed();
  }

  async function aboutInstall() {
    const dialog = state.overlay;
    dialog.message = "";
    dialog.bad = false;
    state.appInstallRunning = true;
    changed();
    try {
      const version = await invoke("install_app_update");
      dialog.message = `Restarting into v${version}...`;
    } catch (error) {
      state.appInstallRunning = false;
      dialog.message = `Update failed: ${errorText(error)}`;
      dialog.bad = true;
    }
    changed();
  }

  async function openLink(url) {
    try {
      await invoke("open_link", {url});
    } catch (error) {
      if (state.overlay && state.overlay.kind === "about") {
        state.overlay.message = errorText(error);
        state.overlay.bad = true;
        changed();
      }
    }
  }

  return {refreshUpdateInfo, installAppUpdate, openSupport, sendLogsFromLaunch, sendLogs, aboutCheck, aboutInstall, openLink};
}
