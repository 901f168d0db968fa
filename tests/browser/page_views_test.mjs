// The page's views on their own (node --test): each is a function of the
// state and the actions, built here on a small fake document.
import test from "node:test";
import assert from "node:assert/strict";
import {byClass, byId, buttons, findAll, installFakeDom} from "./fake_dom.mjs";
import {initialState} from "../../ui/js/state.js";
import {page} from "../../ui/js/views/page.js";

installFakeDom();

// Actions that record their calls.
function recordingActions() {
  const calls = [];
  const act = new Proxy({}, {get: (target, name) => (...args) => calls.push([name, ...args])});
  return {act, calls};
}

function stateWith(fields) {
  return Object.assign(initialState(), {
    settings: {service_host: "halcyron.example", default_port: 15569},
    detected: true,
    gameFound: true,
    gameDir: "/games/Quorvale",
    modState: "modded",
    pluginVersion: "1.2.0",
  }, fields);
}

const INDEX = [
  {name: "Aria", level: 24, className: "Warden", halcyron: false},
  {name: "Aria HC", level: 61, className: "Warden", halcyron: true},
  {name: "Bram", level: 9, className: "None", halcyron: false},
];

test("every screen and overlay renders from its state", () => {
  const backup = {file_name: "a.zip", created_unix: 1735812900, label: "manual", auto: false, file_count: 4, size_bytes: 1024};
  const cases = [
    [{modState: "checking"}, "Looking for Quorvale..."],
    [{gameFound: false, modState: "vanilla"}, "Quorvale was not found."],
    [{modState: "vanilla"}, "Install mod"],
    [{modState: "installing", busyText: "Installing the mod...", progressLine: "copying BepInEx"}, "copying BepInEx"],
    [{modState: "disabled"}, "Turn the mod back on"],
    [{modState: "broken", issues: ["winhttp.dll missing"]}, "winhttp.dll missing"],
    [{modState: "foreign"}, "Another mod loader is already in the game folder."],
    [{modUpdate: {update_available: true, latest_version: "1.3.0"}}, "Update available: v1.3.0"],
    [{protonLaunchOption: "WINEDLLOVERRIDES=x %command%", protonOverride: {state: "no_prefix", reason: null, user_reg: null}},
      "On Linux the mod needs this Steam launch option:"],
    [{appUpdate: {update_available: true, latest: "1.4.0", current: "1.3.8"}}, "Red Irerero v1.4.0 is available."],
    [{menu: "mod", indexCharacters: INDEX}, "Delete a character"],
    [{menu: "saves"}, "Restore a backup..."],
    [{saves: {message: "", bad: false, busy: false, backups: [backup]},
      overlay: {kind: "restore", selected: "a.zip", confirming: true, error: ""}}, "Yes, restore"],
    [{indexCharacters: INDEX, overlay: {kind: "copy", source: "Aria", name: "Aria HC2", typed: true, busy: false, error: ""}}, "Already HALCYRON"],
    [{indexCharacters: INDEX, overlay: {kind: "delete", name: "Aria HC", confirm: "", busy: false, error: ""}},
      "It is also removed from the realm"],
    [{indexCharacters: INDEX, overlay: {kind: "support", character: "Aria HC", note: "", busy: false, error: "", sent: false}}, "Not about one character"],
    [{overlay: {kind: "support", sent: true}}, "Sent. Orlen can see your log now."],
    [{appUpdate: {current: "1.3.8", update_available: false}, overlay: {kind: "about", message: "", bad: false, checking: false}}, "Version 1.3.8"],
    [{modUpdate: {update_available: true, latest_version: "1.3.0", installed_version: "1.2.0"},
      overlay: {kind: "updatePlay"}}, "HALCYRON mod 1.3.0 is out (you have 1.2.0)."],
    [{activeLaunch: {since: 0, copyName: "Aria HC", deleteName: null},
      overlay: {kind: "launch", progress: {running: true, loader: true}, seconds: 3, playing: 0, closing: false, showLog: true}},
      'Creating "Aria HC"'],
  ];
  for (const [fields, text] of cases) {
    const {act} = recordingActions();
    const tree = page(stateWith(fields), act);
    assert.ok(tree.textContent.includes(text), `${JSON.stringify(fields).slice(0, 80)} shows ${text}`);
    if (fields.overlay) {
      const dialog = findAll(tree, (el) => el.getAttribute("role") === "dialog");
      assert.equal(dialog.length, 1, `one dialog for ${fields.overlay.kind}`);
      assert.equal(byClass(tree, "shell")[0].getAttribute("inert"), "", "the page under an overlay is inert");
    }
  }
});

test("the install step's Proton line follows the override's state", () => {
  const reg = "/steam/steamapps/compatdata/4242/pfx/user.reg";
  const cases = [
    [null, null],
    [{state: "set_in_prefix", reason: null, user_reg: reg}, "Proton is set to load the mod. Nothing to do in Steam."],
    [{state: "set_by_launch_option", reason: null, user_reg: null},
      "Your Steam launch option makes Proton load the mod. Nothing else to do."],
    [{state: "no_prefix", reason: null, user_reg: null},
      "Quorvale has not started under Proton yet, so its first start runs without the mod unless you add this Steam " +
      "launch option. Every later start loads it: it is set up after the first one.", true],
    [{state: "missing", reason: "not set yet", user_reg: reg},
      "Proton is not set to load the mod yet. Press Play here to set it, or add this Steam launch option.", true],
    [{state: "missing", reason: 'set to "builtin" instead', user_reg: reg},
      "Proton is not set to load the mod yet. Press Play here to set it, or add this Steam launch option.", true],
    [{state: "missing", reason: `creating ${reg}.1a2b3c4d.tmp: Read-only file system (os error 30)`, user_reg: reg},
      `Proton could not be set to load the mod: creating ${reg}.1a2b3c4d.tmp: Read-only file system (os error 30). ` +
      "Add this Steam launch option instead.", true],
  ];
  for (const [override, text, box] of cases) {
    const tree = page(stateWith({protonLaunchOption: 'WINEDLLOVERRIDES="winhttp=n,b" %command%', protonOverride: override}),
      recordingActions().act);
    const line = byId(tree, "proton-override");
    assert.equal(line ? line.textContent : null, text, JSON.stringify(override));
    assert.equal(Boolean(byId(tree, "launch-option")), Boolean(box), `the copy box for ${JSON.stringify(override)}`);
  }
});

test("a broken install missing a DLL names the antivirus and the folder to allow", () => {
  const hint = (issues) => {
    const el = byId(page(stateWith({modState: "broken", issues}), recordingActions().act), "antivirus-hint");
    return el ? el.textContent : null;
  };
  assert.equal(hint(["winhttp.dll is missing"]),
    "An antivirus may have removed winhttp.dll. Allow the game folder /games/Quorvale in your antivirus, then repair the mod.");
  assert.equal(hint(["dotnet is missing", "HalcyronClient.dll is missing", "version.DLL is missing"]),
    "An antivirus may have removed HalcyronClient.dll and version.DLL. Allow the game folder /games/Quorvale in your " +
    "antivirus, then repair the mod.");
  assert.equal(hint(["BepInEx/core is missing"]), null);
  assert.equal(hint(["install manifest lists unsafe paths"]), null);
});

test("step markers: a queued copy waits, a made copy is done", () => {
  const markers = (fields) => byClass(page(stateWith(fields), recordingActions().act), "marker").map((m) => m.getAttribute("aria-label"));
  assert.deepEqual(markers({indexCharacters: INDEX.filter((c) => !c.halcyron)}),
    ["Step 1, done", "Step 2, current step", "Step 3, to do"]);
  assert.deepEqual(markers({pendingCopy: {source: "Aria", newName: "Aria HC"}}),
    ["Step 1, done", "Step 2, waiting for the game", "Step 3, current step"]);
  assert.deepEqual(markers({lastCopyResult: {ok: true, newName: "Aria HC"}}),
    ["Step 1, done", "Step 2, done", "Step 3, current step"]);
  assert.deepEqual(markers({modState: "vanilla"}), ["Step 1, current step", "Step 2, to do", "Step 3, to do"]);
});

test("the copy dialog offers the characters that are not HALCYRON, from the index or else the saves", () => {
  const options = (fields) => findAll(page(stateWith(fields), recordingActions().act), (el) => el.getAttribute("role") === "option")
    .map((el) => el.getAttribute("data-key"));
  const overlay = {kind: "copy", source: null, name: "", typed: false, busy: false, error: ""};
  assert.deepEqual(options({indexCharacters: INDEX, overlay}), ["Aria", "Bram"]);
  assert.deepEqual(options({indexCharacters: null, saveCharacters: ["Cora", "Dax"], overlay}), ["Cora", "Dax"]);
  const allHalcyron = page(stateWith({indexCharacters: [INDEX[1]], overlay}), recordingActions().act);
  assert.ok(allHalcyron.textContent.includes("All your characters are already HALCYRON characters."));
});

test("controls call their actions, and the dialogs' own fields follow the input", () => {
  const {act, calls} = recordingActions();
  const s = stateWith({modState: "broken"});
  buttons(page(s, act), "Repair mod")[0].onclick();
  assert.deepEqual(calls.pop(), ["install", "Repairing"]);

  s.modState = "modded";
  s.indexCharacters = INDEX;
  s.overlay = {kind: "delete", name: "Aria", confirm: "", busy: false, error: ""};
  const field = byId(page(s, act), "delete-confirm");
  field.oninput({target: {value: "Aria"}});
  assert.equal(s.overlay.confirm, "Aria");
  assert.deepEqual(calls.pop(), ["changed"]);
  const remove = buttons(page(s, act), "Delete Aria")[0];
  assert.equal(remove.hasAttribute("disabled"), false, "the typed name enables the delete");
  remove.onclick();
  assert.deepEqual(calls.pop(), ["requestDelete"]);
});

test("the launch panel's advice: preparation, a loader that did not start, a game closed early", () => {
  const panel = (overlay, fields = {}) => stateWith({
    activeLaunch: {since: 0, copyName: null, deleteName: null},
    overlay: {kind: "launch", progress: {running: true}, seconds: 10, playing: 0, prepared: 0, preparedAt: 0,
      notStarted: null, closedEarly: false, ended: false, closing: false, showLog: false, ...overlay},
    ...fields,
  });
  const still = "Still waiting. If Steam asked you something, answer it there. If the game did not open, close this and press Play again.";
  const proxyGone = {status: {state: "broken", proxy: "winhttp.dll", issues: ["winhttp.dll is missing"], proton_override: null}};
  const override = (state) => ({status: {state: "enabled", proxy: "winhttp.dll", issues: [],
    proton_override: {state, reason: null, user_reg: "/pfx/user.reg"}}});
  const option = {protonLaunchOption: 'WINEDLLOVERRIDES="winhttp=n,b" %command%'};
  const cases = [
    ["preparing, its files growing", {progress: {running: true, preparing: true, prepared_files: 12}, prepared: 12, seconds: 200, preparedAt: 195}, {},
      ["First start after installing or after a game update: the mod loader is preparing the game's files. This can take a few minutes. 12 files ready so far..."], [still]],
    ["preparing before the first file", {progress: {running: true, preparing: true, prepared_files: 0}}, {},
      ["the mod loader is preparing the game's files. This can take a few minutes..."], []],
    ["the preparation stopped long ago", {progress: {running: true, started: true}, prepared: 30, seconds: 300, preparedAt: 200}, {}, [still], []],
    ["no preparation, past the wait", {seconds: 91}, {}, [still], []],
    ["proxy removed (Windows)", {notStarted: proxyGone, progress: {running: true, loader_silent: true}, seconds: 100}, {protonLaunchOption: null},
      ["The mod loader did not start. winhttp.dll is gone from the game folder; an antivirus may have removed it. Allow /games/Quorvale in your antivirus"], [still]],
    ["proxy in place (Windows)", {notStarted: {status: {state: "enabled", proxy: "winhttp.dll", issues: []}}}, {protonLaunchOption: null},
      ["winhttp.dll is in the game folder, so something stopped it as the game started."], []],
    ["override missing, the game still running", {notStarted: override("missing")}, option,
      ["The mod loader did not start. Proton was not told to load winhttp.dll. Close Quorvale: the companion then sets it, and the next start will load the mod."], []],
    ["override missing, set once the game ended", {notStarted: {...override("missing"), override: {state: "set_in_prefix", reason: null, user_reg: "/pfx/user.reg"}},
      ended: true, closedEarly: true, progress: {running: false}}, option,
      ["Proton was not told to load winhttp.dll. It is set now, and the next start will load the mod."], ["Quorvale closed before"]],
    ["override could not be set", {notStarted: {...override("missing"), override: {state: "missing", reason: "reading /pfx/user.reg: Permission denied (os error 13)", user_reg: null}},
      ended: true}, option,
      ["The companion could not set it (reading /pfx/user.reg: Permission denied (os error 13)); set this launch option in Steam (Quorvale's Properties → Launch Options): WINEDLLOVERRIDES=\"winhttp=n,b\" %command%."], []],
    ["override in place", {notStarted: override("set_by_launch_option")}, option, ["Proton is told to load winhttp.dll"], ["Close Quorvale: the companion"]],
    ["an older companion without the override's state", {notStarted: {status: {state: "enabled", proxy: "winhttp.dll", issues: []}}}, option,
      ["Proton was not told to load winhttp.dll. To load the mod, set this launch option in Steam"], []],
    ["closed early with a log", {closedEarly: true, progress: {running: false, started: true}}, {},
      ["Quorvale closed before the mod finished loading.", "Send logs to halcyron.example"], [still]],
    ["closed early before any log", {closedEarly: true, progress: {running: false, started: false}, seconds: 120}, {},
      ["Quorvale closed before the mod finished loading."], ["Send logs to", still]],
    ["an error the mod reported comes first", {closedEarly: true, progress: {running: false, started: true, errors: ["[Error  : Halcyron] boom"]}}, {},
      ["The mod reported a problem while starting."], ["Quorvale closed before"]],
  ];
  for (const [what, overlay, fields, shown, hidden] of cases) {
    const text = page(panel(overlay, fields), recordingActions().act).textContent;
    for (const want of shown) assert.ok(text.includes(want), `${what}: shows ${want}\n${text}`);
    for (const unwanted of hidden) assert.ok(!text.includes(unwanted), `${what}: does not show ${unwanted}`);
  }
  const {act, calls} = recordingActions();
  buttons(page(panel({closedEarly: true, progress: {running: false, started: true}}), act), "Send logs to halcyron.example")[0].onclick();
  assert.deepEqual(calls.pop(), ["sendLogsFromLaunch"]);
});
