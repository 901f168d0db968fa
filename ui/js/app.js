// The page's state, the actions that change it, and start-up. Everything the
// page shows is rendered from `state` (view.js); actions change it and ask for
// a render.
import {connected, invoke, loadSettings} from "./api.js";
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
  let answers;
  try {
    answers = await Promise.all([
      invoke("character_index", {gameDir}),
      invoke("character_copy_state", {gameDir}),
      invoke("list_saves", {gameDir}),
    ]);
  } catch {
    return;
  }
  const [index, snapshot, saves] = answers;
  state.indexCharacters = index && Array.isArray(index.characters) ? index.characters : null;
  state.pendingCopy = snapshot ? snapshot.pending ?? null : null;
  if (snapshot && snapshot.result) state.lastCopyResult = snapshot.result;
  state.pendingDelete = snapshot ? snapshot.delete_pending ?? null : null;
  if (snapshot && snapshot.delete_result) state.lastDeleteResult = snapshot.delete_result;
  state.saveCharacters = (Array.isArray(saves) ? saves : []).filter((s) => s.kind === "character").map((s) => s.name);
  changed();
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

async function install(verb) {
  const remembered = state.modState;
  state.menu = null;
  state.modState = "installing";
  state.busyText = `${verb} the mod...`;
  state.errorText = "";
  changed();
  try {
    await invoke("install_mod", {
      gameDir: state.gameDir,
      levelCap: CAPS.levelCap,
      spCap: CAPS.spCap,
      level_cap: CAPS.levelCap,
      sp_cap: CAPS.spCap,
      caps: {level_cap: CAPS.levelCap, sp_cap: CAPS.spCap, levelCap: CAPS.levelCap, spCap: CAPS.spCap},
    });
    await readModStatus();
    refreshCharacters();
  } catch (error) {
    state.errorText = isGameRunning(error) ? "Close Quorvale first, then try again." : errorText(error);
    try {
      await readModStatus();
    } catch {
      state.modState = remembered;
    }
  }
  changed();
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
  state.menu = null;
  state.errorText = "";
  changed();
  await showingErrors(async () => {
    await invoke("toggle_mod_active", {gameDir: state.gameDir, enable: state.modState === "disabled"});
    await readModStatus();
  });
}

async function uninstall() {
  state.menu = null;
  state.errorText = "";
  changed();
  await showingErrors(async () => {
    await invoke("uninstall_mod", {gameDir: state.gameDir});
    await readModStatus();
  });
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
  state.menu = null;
  changed();
  await showingErrors(async () => {
    state.shortcutPresent = Boolean(await invoke("play_shortcut", {want: !state.shortcutPresent}));
  });
}

async function cancelCopy() {
  await showingErrors(async () => {
    await invoke("cancel_character_copy", {gameDir: state.gameDir});
    state.pendingCopy = null;
  });
}

async function cancelDelete() {
  await showingErrors(async () => {
    await invoke("cancel_character_delete", {gameDir: state.gameDir});
    state.pendingDelete = null;
  });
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
  if (state.playCheckRunning) return;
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

async function launch() {
  state.errorText = "";
  if (state.pendingCopy) state.launchStatus = `Starting Quorvale. "${state.pendingCopy.newName}" is created at the main menu.`;
  else if (state.pendingDelete) state.launchStatus = `Starting Quorvale. "${state.pendingDelete.name}" is deleted at the main menu.`;
  else state.launchStatus = "Starting Quorvale through Steam...";
  changed();
  const since = Math.floor(Date.now() / 1000) - 2;
  try {
    await invoke("launch_game_direct_connect", {gameDir: state.gameDir, host: host(), port: state.settings.default_port});
    if (state.modState === "modded") {
      state.launchStatus = "";
      openLaunchPanel(since);
    } else {
      setTimeout(() => {
        state.launchStatus = "";
        changed();
      }, 5000);
    }
  } catch (error) {
    if (state.overlay && state.overlay.kind === "launch") closeOverlay();
    state.launchStatus = "";
    if (isGameRunning(error) && state.pendingCopy) {
      state.launchStatus = `Quorvale is already open. Go back to its main menu and "${state.pendingCopy.newName}" is created there.`;
    } else if (isGameRunning(error) && state.pendingDelete) {
      state.launchStatus = `Quorvale is already open. Go back to its main menu and "${state.pendingDelete.name}" is deleted there.`;
    } else if (isGameRunning(error)) {
      state.errorText = "Quorvale is already running.";
    } else {
      state.errorText = `Could not start the game: ${errorText(error)}`;
    }
  }
  changed();
}

async function updateAndPlay() {
  closeOverlay();
  await install("Updating");
  if (state.modState === "modded") await launch();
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

// ---- saves and backups ----

async function readBackups() {
  try {
    state.saves.backups = await invoke("list_backups");
  } catch (error) {
    state.saves.message = `Could not read backups: ${errorText(error)}`;
    state.saves.bad = true;
  }
  changed();
}

async function backupNow(dateOf) {
  state.menu = null;
  state.saves.message = "";
  state.saves.busy = true;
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
  openOverlay({kind: "restore", selected: null, confirming: false});
  readBackups();
}

async function restore(dateOf) {
  const dialog = state.overlay;
  const backup = state.saves.backups.find((b) => b.file_name === dialog.selected);
  if (!backup || state.saves.busy) return;
  state.saves.busy = true;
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
  detectAgain: () => {
    state.errorText = "";
    detectGame();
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
