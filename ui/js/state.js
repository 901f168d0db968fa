// The page's state and its change notification. Everything the page shows is
// rendered from one state object; actions change it and call `changed`, and
// the subscribers (the render) run once for all changes of one turn.

export function initialState() {
  return {
    settings: {service_host: "", default_port: 15569},
    modState: "checking",
    detected: false,
    gameFound: false,
    gameDir: "",
    busyText: "",
    errorText: "",
    // The latest failed calls (format.js failureOf), newest first.
    failures: [],
    // The alert whose text was just copied, by its id; cleared after a while.
    copied: null,
    // A short line saying how the last mod change ended (uninstall, reinstall,
    // turning the mod off); cleared when the next change starts.
    resultText: "",
    // The game runs, as the running check last saw it.
    gameRunning: false,
    pluginVersion: null,
    issues: [],
    protonLaunchOption: null,
    // check_mod_status's proton_override on Linux: whether the game's Proton
    // prefix loads the mod ({state, reason, user_reg}), else null
    protonOverride: null,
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
    // A folder chooser can be shown ("Browse..."), as the companion answered.
    chooserAvailable: false,
    // The game folder the player picked by hand and the companion remembers.
    rememberedFolder: null,
  };
}

// {state, changed, subscribe}: `changed` queues one notification of the
// subscribers (each gets the state) however often it is called before it runs.
export function createStore(state = initialState()) {
  const listeners = new Set();
  let queued = false;
  function changed() {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      for (const listener of listeners) listener(state);
    });
  }
  function subscribe(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }
  return {state, changed, subscribe};
}
