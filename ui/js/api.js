// Calls to the companion. Inside the companion (window or browser bridge)
// window.qmm carries them; opened on its own, for design work, the page gets
// fixed sample answers instead.

const SAMPLE_GAME = "/home/player/.local/share/Steam/steamapps/common/Quorvale";

const SAMPLES = {
  detect_game_install: () => ({game_dir: SAMPLE_GAME, exe_path: SAMPLE_GAME + "/Quorvale.exe"}),
  resolve_game_path: (args) => ({game_dir: args.path}),
  check_mod_status: () => ({
    state: "enabled",
    plugin_version: "1.2.0",
    issues: [],
    proton_launch_option: 'WINEDLLOVERRIDES="winhttp=n,b" %command%',
    proton_override: {state: "no_prefix", reason: null, user_reg: null},
  }),
  check_mod_update: () => ({installed_version: "1.2.0", latest_version: "1.2.0", reachable: true, update_available: false}),
  install_mod: () => SAMPLES.check_mod_status(),
  toggle_mod_active: () => SAMPLES.check_mod_status(),
  set_proton_override: () => ({state: "set_in_prefix", reason: null,
    user_reg: "/home/player/.local/share/Steam/steamapps/compatdata/0/pfx/user.reg"}),
  uninstall_mod: () => ({state: "vanilla", plugin_version: null, issues: []}),
  list_saves: () => [{name: "Aria", kind: "character"}, {name: "Bram", kind: "character"}],
  list_backups: () => [
    {file_name: "2025-01-02-101500-manual.zip", created_unix: 1735812900, label: "manual", auto: false, file_count: 4, size_bytes: 1572864},
    {file_name: "2025-01-01-090000-auto.zip", created_unix: 1735722000, label: "auto-install", auto: true, file_count: 3, size_bytes: 1024},
  ],
  create_save_backup: () => ({file_name: "sample.zip", created_unix: Math.floor(Date.now() / 1000), label: "manual", auto: false, file_count: 4, size_bytes: 4096}),
  restore_save_backup: () => ({pre_restore_backup: "sample-pre-restore.zip"}),
  character_index: () => ({
    modVersion: "1.2.0",
    characters: [
      {name: "Aria", level: 24, className: "Warden", halcyron: false},
      {name: "Aria HC", level: 61, className: "Warden", halcyron: true},
      {name: "Bram", level: 9, className: "None", halcyron: false},
    ],
  }),
  character_copy_state: () => ({pending: null, result: null, delete_pending: null, delete_result: null}),
  request_character_copy: (args) => ({source: args.source, newName: args.newName}),
  request_character_delete: (args) => ({name: args.name}),
  cancel_character_copy: () => null,
  cancel_character_delete: () => null,
  launch_args: () => false,
  play_shortcut: (args) => Boolean(args.want),
  launch_game_direct_connect: () => ({url: "steam://rungameid/0", connect_target_written: true}),
  launch_progress: () => ({running: true, started: true, loader: true, mod_version: "1.2.0", mod_ready: true, guild_hall: false, menu: false, errors: [], tail: []}),
  check_app_update: () => ({current: "1.3.8", latest: "1.3.8", reachable: true, update_available: false}),
  install_app_update: () => Promise.reject({kind: "invalid_input", message: "invalid input: already on the latest version"}),
  send_support_logs: () => null,
  open_link: () => null,
  open_backups_folder: () => null,
  folder_chooser: () => false,
  choose_folder: () => null,
  remembered_game_folder: () => null,
};

export const connected = Boolean(window.qmm);

export function invoke(name, args = {}) {
  if (connected) return window.qmm.invoke(name, args);
  const sample = SAMPLES[name];
  return new Promise((resolve, reject) => {
    setTimeout(() => {
      if (!sample) return reject(`unknown command ${name}`);
      Promise.resolve(sample(args)).then(resolve, reject);
    }, 150);
  });
}

// Subscribes to the companion's progress lines ({unix, message}); answers the
// function that unsubscribes. Without the companion there are none.
export function onProgress(handler) {
  if (connected && typeof window.qmm.onLog === "function") return window.qmm.onLog(handler);
  return () => {};
}

// The build's settings come from the companion; sample values otherwise.
export async function loadSettings() {
  try {
    const module = await import("../settings.js");
    return module.settings;
  } catch {
    return {service_host: "halcyron.example", default_port: 15569};
  }
}
