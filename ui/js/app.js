// The page's state, the actions that change it, and start-up. Everything the
// page shows is rendered from `state` (view.js); actions change it and ask for
// a render.
import {connected, invoke, loadSettings, onProgress} from "./api.js";
import {defaultCopyName, errorText, isGameRunning, launchSteps, modStateOf} from "./format.js";
import {render} from "./view.js";

const CAPS = {levelCap: 100, spCap: 200};
const CHARACTER_POLL_MS = 4000;
const UPDATE_POLL_MS = 600 * 1000;
const LAUNCH_POLL_MS = 1000;

export const state = {
  settings: {service_host: "", default_port: 15569},
  modState: "checking",
  detected: false,
  gameFound: false,
  gameDir: "",
  busyText: "",
  errorText: "",
  pluginVersion: null,
  issues: [],
  protonLaunchOption: null,
  launchOptionCopied: false,
  modUpdate: null,
  modUpdateNote: "",
  modUpdateNoteBad: false,
  modUpdateChecking: false,
  indexCharacters: null,
  saveCharacters: [],
  pendingCopy: null,
  lastCopyResult: null,
  pendingDelete: null,
  lastDeleteResult: null,
  launchStatus: "",
  // "copy" or "delete" while the launch status is about that pending request
  launchStatusFor: null,
  // a launch call is under way
  launching: false,
  // "Check again" is looking for the game
  detecting: false,
  // the last progress line the companion sent ("installer://log"), shown
  // under whatever long work runs; each such action clears it when it starts
  progressLine: "",
  activeLaunch: null,
  appUpdate: null,
  bannerDismissed: false,
  appInstallRunning: false,
  playCheckRunning: false,
  shortcutPresent: false,
  // "mod" or "saves" while one of the footer menus is open
  menu: null,
  // The one open overlay: {kind: "copy" | "delete" | "support" | "about" |
  // "restore" | "updatePlay" | "launch", ...its own fields}, or null.
  overlay: null,
  // The saves menu's status line and backup list live as long as the footer.
  saves: {message: "", bad: false, busy: false, backups: []},
  // The not-found notice's own folder field.
  pick: {path: "", error: "", busy: false},
};

let renderQueued = false;
export function changed() {
  if (renderQueued) return;
  renderQueued = true;
  queueMicrotask(() => {
    renderQueued = false;
    render(state, actions);
  });
}

// What the next render focuses: "step" for the control of the current step,
// or an element id. Read once by the view.
let focusRequest = null;
function focusNext(target) {
  focusRequest = target;
  changed();
}
export function takeFocusRequest() {
  const target = focusRequest;
  focusRequest = null;
  return target;
}

// ---- derived values ----

export function halcyronCharacters() {
  return (state.indexCharacters || []).filter((c) => c.halcyron === true);
}

export function dialogCharacters() {
  if (state.indexCharacters) return state.indexCharacters;
  return state.saveCharacters.map((name) => ({name}));
}

export function hasHalcyronCharacter() {
  return halcyronCharacters().length > 0 || Boolean(state.lastCopyResult && state.lastCopyResult.ok);
}

export function currentStep() {
  if (state.modState !== "modded") return 1;
  return !hasHalcyronCharacter() && !state.pendingCopy ? 2 : 3;
}

export function overlayBusy() {
  const o = state.overlay;
  if (!o) return false;
  switch (o.kind) {
    case "restore": return state.saves.busy;
    case "about": return o.checking || state.appInstallRunning;
    case "copy":
    case "delete":
    case "support": return o.busy;
    default: return false;
  }
}

function host() {
  return state.settings.service_host;
}

function unreachableText() {
  return `Could not reach ${host()}. Check your connection.`;
}

// ---- game, status and characters ----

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

async function useGame(gameDir) {
  state.gameDir = gameDir;
  state.gameFound = true;
  changed();
  await readModStatus();
  refreshCharacters();
}

async function readModStatus() {
  const status = await invoke("check_mod_status", {gameDir: state.gameDir});
  state.modState = modStateOf(status.state);
  state.pluginVersion = status.plugin_version ?? null;
  state.issues = Array.isArray(status.issues) ? status.issues : [];
  state.protonLaunchOption = status.proton_launch_option ?? null;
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

// Overlapping refreshes are fine: the last answer to arrive wins.
export async function refreshCharacters() {
  if (!state.gameFound) return;
  const gameDir = state.gameDir;
  // Each answer is applied as soon as it arrives: the companion hands a copy
  // or delete result over only once, so neither a failure nor a slow answer
  // of another call may hold it back.
  const apply = (call, use) => call.then((value) => { use(value); changed(); }, () => {});
  await Promise.all([
    apply(invoke("character_index", {gameDir}), (value) => {
      state.indexCharacters = value && Array.isArray(value.characters) ? value.characters : null;
    }),
    apply(invoke("character_copy_state", {gameDir}), (value) => takeSnapshot(value || {})),
    apply(invoke("list_saves", {gameDir}), (value) => {
      const list = Array.isArray(value) ? value : [];
      state.saveCharacters = list.filter((s) => s.kind === "character").map((s) => s.name);
    }),
  ]);
}

function takeSnapshot(snapshot) {
  state.pendingCopy = snapshot.pending ?? null;
  if (snapshot.result) state.lastCopyResult = snapshot.result;
  state.pendingDelete = snapshot.delete_pending ?? null;
  const deleted = snapshot.delete_result;
  if (deleted) {
    state.lastDeleteResult = deleted;
    // The character a copy result announced is gone now: the result no
    // longer stands for a live character.
    const copy = state.lastCopyResult;
    if (deleted.ok && copy && copy.ok && copy.newName === deleted.name) state.lastCopyResult = null;
  }
}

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

// ---- the mod ----

// Answers true when the install went through.
async function install(verb) {
  const remembered = state.modState;
  state.menu = null;
  state.modState = "installing";
  state.busyText = `${verb} the mod...`;
  state.progressLine = "";
  state.errorText = "";
  focusNext("busy");
  let ok = false;
  try {
    await invoke("install_mod", {
      gameDir: state.gameDir,
      levelCap: CAPS.levelCap,
      spCap: CAPS.spCap,
      level_cap: CAPS.levelCap,
      sp_cap: CAPS.spCap,
      caps: {level_cap: CAPS.levelCap, sp_cap: CAPS.spCap, levelCap: CAPS.levelCap, spCap: CAPS.spCap},
    });
    ok = true;
    await readModStatus();
    refreshCharacters();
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
  focusNext("step");
  return ok;
}

// Runs a call whose failure shows in the page's error line, then renders.
async function showingErrors(work) {
  try {
    await work();
  } catch (error) {
    state.errorText = errorText(error);
  }
  changed();
}

async function toggleMod() {
  state.errorText = "";
  closeMenuChosen();
  await showingErrors(async () => {
    await invoke("toggle_mod_active", {gameDir: state.gameDir, enable: state.modState === "disabled"});
    await readModStatus();
  });
  focusNext("step");
}

async function uninstall() {
  state.errorText = "";
  closeMenuChosen();
  await showingErrors(async () => {
    await invoke("uninstall_mod", {gameDir: state.gameDir});
    await readModStatus();
  });
  focusNext("step");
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
      state.modUpdateNote = unreachableText();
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

async function toggleShortcut() {
  const want = !state.shortcutPresent;
  closeMenuChosen();
  await showingErrors(async () => {
    state.shortcutPresent = Boolean(await invoke("play_shortcut", {want}));
    // The companion answers whether the shortcut is there: asked to make it
    // and still without one, it could not make it.
    if (want && !state.shortcutPresent) state.errorText = "The desktop shortcut could not be made.";
  });
}

// A launch status about a request goes with the request.
function forgetLaunchStatus(kind) {
  if (state.launchStatusFor !== kind) return;
  state.launchStatus = "";
  state.launchStatusFor = null;
}

async function cancelCopy() {
  await showingErrors(async () => {
    await invoke("cancel_character_copy", {gameDir: state.gameDir});
    state.pendingCopy = null;
    forgetLaunchStatus("copy");
  });
  focusNext("step");
}

async function cancelDelete() {
  await showingErrors(async () => {
    await invoke("cancel_character_delete", {gameDir: state.gameDir});
    state.pendingDelete = null;
    forgetLaunchStatus("delete");
  });
  focusNext("step");
}

async function pickFolder() {
  const path = state.pick.path.trim();
  if (!path || state.pick.busy) return;
  state.pick.busy = true;
  state.pick.error = "";
  changed();
  try {
    const install = await invoke("resolve_game_path", {path});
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

// ---- the companion's own update ----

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

// ---- playing ----

async function playFlow() {
  if (state.playCheckRunning || state.launching) return;
  state.playCheckRunning = true;
  changed();
  try {
    await refreshUpdateInfo();
  } finally {
    state.playCheckRunning = false;
  }
  const modUpdate = state.modState === "modded" && state.modUpdate && state.modUpdate.update_available;
  const appUpdate = state.appUpdate && state.appUpdate.update_available;
  if (modUpdate || appUpdate) {
    openOverlay({kind: "updatePlay"});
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
    await invoke("launch_game_direct_connect", {gameDir: state.gameDir, host: host(), port: state.settings.default_port});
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
    if (state.overlay && state.overlay.kind === "launch") closeOverlay();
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
  closeOverlay();
  const updated = await install("Updating");
  if (updated && state.modState === "modded") await launch();
}

// ---- the launch panel ----

let launchTimer = null;

function openLaunchPanel(since) {
  state.activeLaunch = {
    since,
    copyName: state.pendingCopy ? state.pendingCopy.newName : null,
    deleteName: state.pendingDelete ? state.pendingDelete.name : null,
  };
  openOverlay({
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
    if (allStepsDone(panel)) panel.playing += 1;
    pollLaunch();
    changed();
  }, LAUNCH_POLL_MS);
}

function launchPanel() {
  return state.overlay && state.overlay.kind === "launch" ? state.overlay : null;
}

export function allStepsDone(panel) {
  const launch = state.activeLaunch || {};
  return launchSteps(panel.progress, launch.copyName, launch.deleteName).every((s) => s.done);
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
      if (launchPanel() === panel) closeOverlay();
    }, 1500);
  }
  changed();
}

function stopLaunchPanel() {
  if (launchTimer !== null) clearInterval(launchTimer);
  launchTimer = null;
  state.activeLaunch = null;
  refreshCharacters();
}

// ---- overlays and menus ----

let returnFocus = null;

export function openOverlay(overlay) {
  // From a menu, focus goes back to the menu's button: the item is gone then.
  if (!state.overlay) returnFocus = state.menu ? document.getElementById(`${state.menu}-button`) : document.activeElement;
  if (state.overlay && state.overlay.kind === "launch" && overlay.kind !== "launch") stopLaunchPanel();
  state.menu = null;
  state.overlay = overlay;
  changed();
}

export function closeOverlay() {
  if (!state.overlay) return;
  if (state.overlay.kind === "launch") stopLaunchPanel();
  state.overlay = null;
  changed();
}

// Where focus goes when the overlay closes; read once by the view.
export function takeReturnFocus() {
  const target = returnFocus;
  returnFocus = null;
  return target;
}

function toggleMenu(name) {
  state.menu = state.menu === name ? null : name;
  changed();
}

// A chosen item closes its menu; focus goes back to the menu's button, which
// stays when the item it held is gone.
function closeMenuChosen() {
  if (state.menu) focusNext(`${state.menu}-button`);
  state.menu = null;
  changed();
}

// ---- saves and backups ----

async function readBackups() {
  try {
    state.saves.backups = await invoke("list_backups");
  } catch (error) {
    state.saves.message = `Could not read backups: ${errorText(error)}`;
    state.saves.bad = true;
    const dialog = state.overlay;
    if (dialog && dialog.kind === "restore") dialog.error = state.saves.message;
  }
  changed();
}

async function backupNow(dateOf) {
  closeMenuChosen();
  state.saves.message = "";
  state.saves.busy = true;
  state.progressLine = "";
  changed();
  try {
    const backup = await invoke("create_save_backup", {gameDir: state.gameDir, label: "manual"});
    state.saves.message = `Saves backed up (${dateOf(backup.created_unix)}).`;
    state.saves.bad = false;
    state.saves.busy = false;
    await readBackups();
  } catch (error) {
    state.saves.message = `Backup failed: ${errorText(error)}`;
    state.saves.bad = true;
  }
  state.saves.busy = false;
  changed();
}

function openRestore() {
  state.saves.message = "";
  openOverlay({kind: "restore", selected: null, confirming: false, error: ""});
  readBackups();
}

async function restore(dateOf) {
  const dialog = state.overlay;
  const backup = state.saves.backups.find((b) => b.file_name === dialog.selected);
  if (!backup || state.saves.busy) return;
  state.saves.busy = true;
  dialog.error = "";
  state.progressLine = "";
  changed();
  try {
    const result = await invoke("restore_save_backup", {
      backupName: backup.file_name,
      backup_name: backup.file_name,
      backupFileName: backup.file_name,
      gameDir: state.gameDir,
    });
    state.saves.busy = false;
    closeOverlay();
    const when = dateOf(backup.created_unix);
    state.saves.message = result && result.pre_restore_backup
      ? `Restored saves from ${when}. Your previous saves were backed up first.`
      : `Restored saves from ${when}.`;
    state.saves.bad = false;
    await readBackups();
  } catch (error) {
    state.saves.busy = false;
    dialog.confirming = false;
    state.saves.message = isGameRunning(error) ? "Close Quorvale before restoring saves." : `Restore failed: ${errorText(error)}`;
    state.saves.bad = true;
    // The footer line is under the dialog: the player sees it in the dialog.
    dialog.error = state.saves.message;
    focusNext("restore-action");
  }
  changed();
}

// ---- character dialogs ----

function pickCopySource(name) {
  const dialog = state.overlay;
  dialog.source = name;
  if (!dialog.typed) dialog.name = defaultCopyName(name);
  changed();
}

// Sends a copy or delete request from its dialog; on success the request
// becomes the pending one, the dialog closes and the play flow starts.
async function submitRequest(command, args, accept) {
  const dialog = state.overlay;
  dialog.busy = true;
  dialog.error = "";
  changed();
  try {
    const request = await invoke(command, args);
    dialog.busy = false;
    accept(request);
    closeOverlay();
    playFlow();
  } catch (error) {
    dialog.busy = false;
    dialog.error = errorText(error);
    changed();
  }
}

async function requestCopy() {
  const dialog = state.overlay;
  const newName = dialog.name.trim();
  if (!dialog.source || !newName || dialog.busy) return;
  await submitRequest("request_character_copy", {gameDir: state.gameDir, source: dialog.source, newName}, (request) => {
    state.pendingCopy = request;
    state.lastCopyResult = null;
  });
}

async function requestDelete() {
  const dialog = state.overlay;
  const confirm = dialog.confirm.trim();
  if (!dialog.name || confirm !== dialog.name || dialog.busy) return;
  await submitRequest("request_character_delete", {gameDir: state.gameDir, name: dialog.name, confirm}, (request) => {
    state.pendingDelete = request;
    state.lastDeleteResult = null;
  });
}

// ---- support and About ----

function openSupport() {
  const names = halcyronCharacters().map((c) => c.name);
  openOverlay({kind: "support", character: names[0] || "", note: "", busy: false, error: "", sent: false});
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
  changed();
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
      dialog.message = unreachableText();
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

// Everything the view may call.
export const actions = {
  install,
  toggleMod,
  uninstall,
  checkModUpdate,
  toggleShortcut,
  cancelCopy,
  cancelDelete,
  pickFolder,
  detectAgain: async () => {
    if (state.detecting) return;
    state.errorText = "";
    state.detecting = true;
    changed();
    try {
      await detectGame();
    } finally {
      state.detecting = false;
      focusNext("step");
    }
  },
  installAppUpdate,
  dismissBanner: () => {
    state.bannerDismissed = true;
    changed();
  },
  playFlow,
  launch,
  updateAndPlay,
  openOverlay,
  closeOverlay,
  toggleMenu,
  closeMenu: () => {
    state.menu = null;
    changed();
  },
  closeMenuChosen,
  backupNow,
  openRestore,
  restore,
  pickCopySource,
  requestCopy,
  requestDelete,
  openSupport,
  sendLogs,
  aboutCheck,
  aboutInstall,
  openLink,
  copyLaunchOption,
  sendLogsFromLaunch: () => {
    closeOverlay();
    openSupport();
  },
  changed,
};

// ---- start-up ----

async function start() {
  // Progress lines first: the bridge then has the event stream open before
  // the first call, so no line of an early call is missed.
  onProgress((line) => {
    if (!line || typeof line.message !== "string") return;
    state.progressLine = line.message;
    changed();
  });
  state.settings = await loadSettings();
  document.title = `${host()} Mod & Progression Hub`;
  changed();

  detectGame().then(async () => {
    try {
      if ((await invoke("launch_args")) === true && state.gameFound) playFlow();
    } catch {
      // not in play mode
    }
  });
  invoke("play_shortcut", {want: null}).then(
    (present) => {
      state.shortcutPresent = Boolean(present);
      changed();
    },
    () => {},
  );
  invoke("check_app_update").then(
    (update) => {
      state.appUpdate = update;
      changed();
    },
    () => {},
  );
  setInterval(() => {
    if (state.gameFound && state.modState === "modded") refreshCharacters();
  }, CHARACTER_POLL_MS);
  setInterval(refreshUpdateInfo, UPDATE_POLL_MS);
  window.addEventListener("focus", () => refreshCharacters());
  document.documentElement.dataset.connected = String(connected);
}

start();
