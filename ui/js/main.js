// Start-up: the state, the focus rules and the actions put together, the
// render subscribed to changes, the companion's progress lines, the first
// calls, and the timers that keep the page current.
import * as api from "./api.js";
import {createActions} from "./actions/index.js";
import {createFocus, listenKeys} from "./focus.js";
import {createStore} from "./state.js";
import {fitFields, render} from "./views/page.js";

const CHARACTER_POLL_MS = 4000;
const UPDATE_POLL_MS = 600 * 1000;
// The running check costs the companion a look at the process table.
const RUNNING_POLL_MS = 2000;

const root = document.getElementById("app");
const store = createStore();
const focus = createFocus(root);
const actions = createActions(store, api.invoke, focus);
const {state, changed} = store;

store.subscribe((s) => {
  render(root, s, actions);
  focus.afterRender(s);
});
listenKeys(root, state, actions);

async function start() {
  // Progress lines first: the bridge then has the event stream open before
  // the first call, so no line of an early call is missed.
  api.onProgress((line) => {
    if (!line || typeof line.message !== "string") return;
    state.progressLine = line.message;
    changed();
  });
  state.settings = await api.loadSettings();
  document.title = `${state.settings.service_host} Mod & Progression Hub`;
  changed();

  actions.detectGame().then(async () => {
    actions.checkRunning();
    try {
      if ((await api.invoke("launch_args")) === true && state.gameFound) actions.playFlow();
    } catch {
      // not in play mode
    }
  });
  api.invoke("play_shortcut", {want: null}).then(
    (present) => {
      state.shortcutPresent = Boolean(present);
      changed();
    },
    () => {},
  );
  api.invoke("folder_chooser").then(
    (available) => {
      state.chooserAvailable = available === true;
      changed();
    },
    () => {},
  );
  api.invoke("remembered_game_folder").then(
    (folder) => {
      state.rememberedFolder = typeof folder === "string" ? folder : null;
      changed();
    },
    () => {},
  );
  api.invoke("check_app_update").then(
    (update) => {
      state.appUpdate = update;
      changed();
    },
    () => {},
  );
  setInterval(() => {
    if (state.gameFound && state.modState === "modded") actions.refreshCharacters();
  }, CHARACTER_POLL_MS);
  setInterval(actions.refreshUpdateInfo, UPDATE_POLL_MS);
  setInterval(() => {
    if (document.visibilityState !== "hidden") actions.checkRunning();
  }, RUNNING_POLL_MS);
  window.addEventListener("focus", () => {
    actions.refreshCharacters();
    actions.checkRunning();
  });
  window.addEventListener("resize", fitFields);
  document.documentElement.dataset.connected = String(api.connected);
}

start();
