// Finding the game, reading the mod's state, and changing it: install,
// repair, update, turn off and on, uninstall.
import {errorText, isGameRunning, modStateOf} from "../format.js";
import {overrideAfterWrite} from "../selectors.js";
import {showingErrors, unreachableText} from "./shared.js";

const CAPS = {levelCap: 100, spCap: 200};

export function modActions(ctx, all) {
  const {state, changed, invoke} = ctx;

  async function detectGame() {
    try {
      const install = await invoke("detect_game_install");
      if (install && install.game_dir) {
        await useGame(install.game_dir);
      } else {
        state.gameFound = false;
        state.modState = "vanilla";
      }
    } catch (error) {
      state.errorText = `Could not find Quorvale: ${errorText(error)}`;
      state.modState = "vanilla";
    }
    state.detected = true;
    changed();
  }

  async function detectAgain() {
    if (state.detecting) return;
    state.errorText = "";
    state.detecting = true;
    changed();
    try {
      await detectGame();
    } finally {
      state.detecting = false;
      ctx.focusNext("step");
    }
  }

  async function useGame(gameDir) {
    state.gameDir = gameDir;
    state.gameFound = true;
    changed();
    await readModStatus();
    all.refreshCharacters();
  }

  // `written`: the status a command that set the Proton override answered.
  async function readModStatus(written = null) {
    const status = await invoke("check_mod_status", {gameDir: state.gameDir});
    state.modState = modStateOf(status.state);
    state.pluginVersion = status.plugin_version ?? null;
    state.issues = Array.isArray(status.issues) ? status.issues : [];
    state.protonLaunchOption = status.proton_launch_option ?? null;
    state.protonOverride = overrideAfterWrite(status.proton_override ?? null, written && written.proton_override);
    state.modUpdate = null;
    changed();
    if (state.modState !== "vanilla" && state.modState !== "foreign") {
      try {
        state.modUpdate = await invoke("check_mod_update", {gameDir: state.gameDir});
      } catch {
        state.modUpdate = null;
      }
      changed();
    }
  }

  // Answers true when the install went through.
  async function install(verb) {
    const remembered = state.modState;
    state.menu = null;
    state.modState = "installing";
    state.busyText = `${verb} the mod...`;
    state.progressLine = "";
    state.errorText = "";
    state.resultText = "";
    ctx.focusNext("busy");
    let ok = false;
    try {
      const installed = await invoke("install_mod", {
        gameDir: state.gameDir,
        levelCap: CAPS.levelCap,
        spCap: CAPS.spCap,
        level_cap: CAPS.levelCap,
        sp_cap: CAPS.spCap,
        caps: {level_cap: CAPS.levelCap, sp_cap: CAPS.spCap, levelCap: CAPS.levelCap, spCap: CAPS.spCap},
      });
      ok = true;
      if (verb === "Reinstalling") state.resultText = "The mod was reinstalled.";
      await readModStatus(installed);
      all.refreshCharacters();
    } catch (error) {
      if (ok) {
        // Installed, but the status could not be read back.
        state.errorText = errorText(error);
        state.modState = remembered;
      } else {
        state.errorText = isGameRunning(error) ? "Close Quorvale first, then try again." : errorText(error);
        try {
          await readModStatus();
        } catch {
          state.modState = remembered;
        }
      }
    }
    ctx.focusNext("step");
    return ok;
  }

  async function toggleMod() {
    const enable = state.modState === "disabled";
    state.errorText = "";
    state.resultText = "";
    all.closeMenuChosen();
    await showingErrors(ctx, async () => {
      const toggled = await invoke("toggle_mod_active", {gameDir: state.gameDir, enable});
      if (!enable) state.resultText = "The mod is off. Quorvale starts unmodded until you turn it back on.";
      await readModStatus(toggled);
    });
    ctx.focusNext("step");
  }

  // Uninstall asks first, in a small dialog of its own.
  function askUninstall() {
    state.errorText = "";
    state.resultText = "";
    all.openOverlay({kind: "uninstall", busy: false});
  }

  async function uninstall() {
    const dialog = state.overlay;
    if (!dialog || dialog.kind !== "uninstall" || dialog.busy) return;
    dialog.busy = true;
    changed();
    await showingErrors(ctx, async () => {
      await invoke("uninstall_mod", {gameDir: state.gameDir});
      state.resultText = "The mod was removed from the game folder. Your saves and backups are still there.";
      // Requests and the character index went with the mod's folder.
      state.pendingCopy = null;
      state.pendingDelete = null;
      state.indexCharacters = null;
      state.launchStatus = "";
      state.launchStatusFor = null;
      await readModStatus();
      all.refreshCharacters();
    });
    all.closeOverlay();
    ctx.focusNext("step");
  }

  async function checkModUpdate() {
    if (state.modUpdateChecking) return;
    state.modUpdateChecking = true;
    state.modUpdateNote = "";
    state.modUpdateNoteBad = false;
    changed();
    try {
      const update = await invoke("check_mod_update", {gameDir: state.gameDir});
      state.modUpdate = update;
      if (!update.reachable) {
        state.modUpdateNote = unreachableText(state);
        state.modUpdateNoteBad = true;
      } else if (!update.update_available) {
        state.modUpdateNote = `Up to date (v${update.latest_version}).`;
      }
    } catch (error) {
      state.modUpdateNote = `Update check failed: ${errorText(error)}`;
      state.modUpdateNoteBad = true;
    }
    state.modUpdateChecking = false;
    changed();
  }

  // The not-found notice's folder field. A folder that proves to be the game
  // is remembered for the next start.
  async function pickFolder() {
    const path = state.pick.path.trim();
    if (!path || state.pick.busy) return;
    state.pick.busy = true;
    state.pick.error = "";
    changed();
    try {
      const install = await invoke("resolve_game_path", {path, remember: true});
      state.rememberedFolder = install.game_dir;
      state.pick = {path: "", error: "", busy: false};
      state.errorText = "";
      state.modState = "checking";
      changed();
      try {
        await useGame(install.game_dir);
      } catch (error) {
        state.errorText = `Could not find Quorvale: ${errorText(error)}`;
        state.modState = "vanilla";
      }
    } catch (error) {
      state.pick.busy = false;
      state.pick.error = errorText(error);
    }
    changed();
  }

  // Once the game has ended after a first start that made its Proton prefix:
  // the companion sets the override there, so that every later start, from
  // Steam too, loads the mod. Answers the override's state (null off Linux);
  // a failure is left to the caller.
  async function setProtonOverride() {
    const override = await invoke("set_proton_override", {gameDir: state.gameDir});
    state.protonOverride = override ?? null;
    changed();
    return override;
  }

  // "Browse...": the system's folder chooser fills the field and uses it.
  async function browseFolder() {
    if (state.pick.busy) return;
    state.pick.error = "";
    let folder = null;
    try {
      folder = await invoke("choose_folder");
    } catch (error) {
      state.pick.error = errorText(error);
    }
    if (folder) {
      state.pick.path = folder;
      await pickFolder();
    } else {
      ctx.focusNext("pick-path");
    }
    changed();
  }

  // Forgets the remembered folder and looks for the game again.
  async function forgetFolder() {
    await showingErrors(ctx, async () => {
      await invoke("remembered_game_folder", {forget: true});
      state.rememberedFolder = null;
      state.modState = "checking";
      state.gameFound = false;
      changed();
      await detectGame();
    });
    ctx.focusNext("pick-path");
  }

  return {detectGame, detectAgain, install, browseFolder, forgetFolder, toggleMod, askUninstall, uninstall, checkModUpdate, pickFolder,
    setProtonOverride};
}
