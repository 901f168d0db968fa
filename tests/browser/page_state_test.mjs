// The page's state, selectors and actions without a browser (node --test):
// the actions run against a fake companion whose answers each test sets.
import test from "node:test";
import assert from "node:assert/strict";
import {createActions} from "../../ui/js/actions/index.js";
import {allStepsDone, currentStep, dialogCharacters, hasHalcyronCharacter, overlayBusy} from "../../ui/js/selectors.js";
import {createStore, initialState} from "../../ui/js/state.js";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test("selectors", () => {
  const s = (fields) => Object.assign(initialState(), fields);
  const halcyron = [{name: "Aria HC", halcyron: true}];
  const plain = [{name: "Aria", halcyron: false}];
  for (const [fields, step] of [
    [{modState: "vanilla"}, 1],
    [{modState: "disabled", indexCharacters: halcyron}, 1],
    [{modState: "modded", indexCharacters: plain}, 2],
    [{modState: "modded", indexCharacters: plain, pendingCopy: {newName: "Aria HC"}}, 3],
    [{modState: "modded", indexCharacters: halcyron}, 3],
    // A made copy counts before the plugin's index lists it.
    [{modState: "modded", indexCharacters: null, lastCopyResult: {ok: true, newName: "Aria HC"}}, 3],
    [{modState: "modded", indexCharacters: null, lastCopyResult: {ok: false, message: "taken"}}, 2],
  ]) {
    assert.equal(currentStep(s(fields)), step, JSON.stringify(fields));
  }
  assert.equal(hasHalcyronCharacter(s({indexCharacters: [{name: "x", halcyron: "yes"}]})), false, "only true marks one");
  assert.deepEqual(dialogCharacters(s({indexCharacters: null, saveCharacters: ["Cora"]})), [{name: "Cora"}]);
  assert.deepEqual(dialogCharacters(s({indexCharacters: plain, saveCharacters: ["Cora"]})), plain);

  for (const [fields, busy] of [
    [{overlay: null}, false],
    [{overlay: {kind: "restore"}, saves: {busy: true}}, true],
    [{overlay: {kind: "about", checking: false}, appInstallRunning: true}, true],
    [{overlay: {kind: "copy", busy: true}}, true],
    [{overlay: {kind: "support", busy: false}}, false],
    [{overlay: {kind: "launch"}, saves: {busy: true}}, false],
  ]) {
    assert.equal(overlayBusy(s(fields)), busy, JSON.stringify(fields));
  }

  const launching = s({activeLaunch: {copyName: "Aria HC", deleteName: null}});
  const ready = {running: true, loader: true, mod_ready: true};
  assert.equal(allStepsDone(launching, {progress: ready}), false, "the copy waits for the main menu");
  assert.equal(allStepsDone(launching, {progress: {...ready, menu: true}}), true);
});

test("a store tells its subscribers once for all changes of one turn", async () => {
  const store = createStore();
  const seen = [];
  const stop = store.subscribe((state) => seen.push(state.errorText));
  store.state.errorText = "a";
  store.changed();
  store.state.errorText = "b";
  store.changed();
  assert.deepEqual(seen, [], "nothing before the turn ends");
  await settle();
  assert.deepEqual(seen, ["b"]);
  stop();
  store.changed();
  await settle();
  assert.deepEqual(seen, ["b"], "an unsubscribed listener hears nothing");
});

// A page of actions over a fake companion: `answers` maps a command to a
// value, or to a function of the arguments that returns or throws.
function pageWith(answers, fields = {}) {
  const store = createStore();
  Object.assign(store.state, {gameFound: true, gameDir: "/games/Quorvale", modState: "modded"}, fields);
  const calls = [];
  const invoke = async (name, args = {}) => {
    calls.push(name);
    if (!(name in answers)) throw {kind: "io", message: `no answer for ${name}`};
    const answer = answers[name];
    return typeof answer === "function" ? answer(args) : answer;
  };
  const focus = {requests: [], request(target) { this.requests.push(target); }, rememberReturn() {}};
  return {state: store.state, actions: createActions(store, invoke, focus), calls, focus};
}

test("a copy or delete result is taken even when another character call fails", async () => {
  const {state, actions} = pageWith({
    character_copy_state: {pending: null, result: null, delete_pending: null, delete_result: {ok: true, name: "Aria HC", halcyron: true}},
    list_saves: [{name: "Aria", kind: "character"}, {name: "settings", kind: "other"}],
  }, {lastCopyResult: {ok: true, newName: "Aria HC"}, indexCharacters: [{name: "Aria"}]});
  await actions.refreshCharacters();
  assert.deepEqual(state.lastDeleteResult, {ok: true, name: "Aria HC", halcyron: true});
  assert.equal(state.lastCopyResult, null, "the deleted copy no longer stands as made");
  assert.deepEqual(state.saveCharacters, ["Aria"]);
  assert.deepEqual(state.indexCharacters, [{name: "Aria"}], "a failed index read keeps the list");
});

test("the Proton override: a write's failure outlives the status read after it; the page's own call sets it", async () => {
  const reg = "/steam/steamapps/compatdata/4242/pfx/user.reg";
  const notYet = {state: "missing", reason: "not set yet", user_reg: reg};
  const failed = {state: "missing", reason: `creating ${reg}.tmp: Read-only file system (os error 30)`, user_reg: reg};
  const set = {state: "set_in_prefix", reason: null, user_reg: reg};
  const status = (override) => ({state: "enabled", issues: [], proton_launch_option: "x", proton_override: override});
  const answers = {install_mod: status(failed), check_mod_status: status(notYet), check_mod_update: {}, character_index: null,
    character_copy_state: {}, list_saves: []};
  const {state, actions} = pageWith(answers, {modState: "vanilla"});
  await actions.install("Installing");
  assert.deepEqual(state.protonOverride, failed);
  // A later read that finds it set, or another file, is what shows.
  answers.toggle_mod_active = status(set);
  answers.check_mod_status = status(set);
  await actions.toggleMod();
  assert.deepEqual(state.protonOverride, set);

  answers.set_proton_override = notYet;
  assert.deepEqual(await actions.setProtonOverride(), notYet);
  assert.deepEqual(state.protonOverride, notYet);
  answers.check_mod_status = {state: "enabled", issues: []};
  answers.detect_game_install = {game_dir: "/games/Quorvale"};
  await actions.detectAgain();
  assert.equal(state.protonOverride, null, "none off Linux");
});

test("a failed launch says why, by the request waiting for the game", async () => {
  const running = () => { throw {kind: "game_running", message: "Quorvale is running"}; };
  const cases = [
    [{pendingCopy: {source: "Aria", newName: "Aria HC"}}, running,
      {launchStatus: 'Quorvale is already open. Go back to its main menu and "Aria HC" is created there.', launchStatusFor: "copy", errorText: ""}],
    [{pendingDelete: {name: "Bram"}}, running,
      {launchStatus: 'Quorvale is already open. Go back to its main menu and "Bram" is deleted there.', launchStatusFor: "delete", errorText: ""}],
    [{}, running, {launchStatus: "", launchStatusFor: null, errorText: "Quorvale is already running."}],
    [{}, () => { throw {kind: "io", message: "steam is gone"}; },
      {launchStatus: "", launchStatusFor: null, errorText: "Could not start the game: steam is gone"}],
  ];
  for (const [fields, answer, want] of cases) {
    const {state, actions} = pageWith({launch_game_direct_connect: answer}, fields);
    await actions.launch();
    assert.deepEqual({launchStatus: state.launchStatus, launchStatusFor: state.launchStatusFor, errorText: state.errorText}, want);
    assert.equal(state.launching, false);
  }
});

test("the launch panel polls each second and stops when another overlay replaces it", async (t) => {
  t.mock.timers.enable({apis: ["setInterval"]});
  const {state, actions, calls} = pageWith({
    launch_game_direct_connect: {url: "steam://rungameid/0", connect_target_written: true},
    launch_progress: {running: true, started: true, errors: ["boom"], tail: []},
    character_copy_state: {},
  });
  const polls = () => calls.filter((name) => name === "launch_progress").length;
  await actions.launch();
  await settle();
  assert.equal(state.overlay.kind, "launch");
  assert.equal(state.overlay.progress.running, true);
  assert.equal(polls(), 1);
  t.mock.timers.tick(1000);
  await settle();
  assert.equal(polls(), 2);
  assert.equal(state.overlay.seconds, 1);

  actions.sendLogsFromLaunch();
  assert.equal(state.overlay.kind, "support");
  assert.equal(state.activeLaunch, null);
  t.mock.timers.tick(3000);
  await settle();
  assert.equal(polls(), 2, "no poll after the panel closed");
  assert.ok(calls.includes("character_copy_state"), "the characters are read again");

  // The next launch's panel counts its own seconds only.
  actions.closeOverlay();
  await actions.launch();
  await settle();
  t.mock.timers.tick(1000);
  await settle();
  assert.equal(state.overlay.seconds, 1);
  assert.equal(polls(), 4);
  actions.closeOverlay();
});

test("the launch panel follows a loader that does not start and a game that ends early", async (t) => {
  t.mock.timers.enable({apis: ["setInterval"]});
  for (const [system, launchOption, setAnswer, wantOverride] of [
    ["Linux", 'WINEDLLOVERRIDES="winhttp=n,b" %command%', {state: "set_in_prefix", reason: null, user_reg: "/pfx/user.reg"}, "set_in_prefix"],
    ["Linux, a companion without the command", 'WINEDLLOVERRIDES="winhttp=n,b" %command%', () => { throw "unknown command set_proton_override"; }, undefined],
    ["Windows", null, null, undefined],
  ]) {
    let record = {running: true, started: false, loader_silent: true, preparing: true, prepared_files: 0};
    const {state, actions, calls} = pageWith({
      launch_game_direct_connect: {url: "steam://rungameid/0", connect_target_written: true},
      launch_progress: () => record,
      check_mod_status: {state: "enabled", proxy: "winhttp.dll", issues: [], proton_override: null},
      character_copy_state: {},
      ...(setAnswer ? {set_proton_override: setAnswer} : {}),
    }, {protonLaunchOption: launchOption, settings: {service_host: "h", default_port: 1, launch_not_started_after: 3, launch_override_after_exit: 0}});
    const tick = async (count) => {
      for (let i = 0; i < count; ++i) {
        t.mock.timers.tick(1000);
        await settle();
      }
    };
    await actions.launch();
    await settle();
    const panel = state.overlay;
    assert.equal(panel.runningSince, 0, system);
    // The figure grows: the panel notes when.
    record = {...record, prepared_files: 4, loader_silent: false};
    await tick(2);
    assert.deepEqual([panel.prepared, panel.preparedAt], [4, 1], system);
    record = {...record, loader_silent: true};
    await tick(1);
    assert.equal(calls.includes("check_mod_status"), true, `${system}: looked up after the threshold`);
    assert.equal(panel.notStarted.status.proxy, "winhttp.dll");
    await tick(2);
    assert.equal(calls.filter((name) => name === "check_mod_status").length, 1, `${system}: looked up once`);

    record = {running: false, started: false, closed_early: false};
    await tick(1);
    assert.equal(panel.closedEarly, true, system);
    assert.equal(panel.closing, false, `${system}: the panel stays open`);
    assert.equal(calls.includes("set_proton_override"), launchOption !== null, system);
    assert.equal(panel.notStarted.override && panel.notStarted.override.state, wantOverride, system);
    assert.equal(panel.notStarted.overrideError, undefined, `${system}: an unknown command is no failure to show`);
    await tick(3);
    assert.equal(state.overlay, panel, `${system}: still open`);
    assert.equal(calls.filter((name) => name === "set_proton_override").length, launchOption !== null ? 1 : 0, `${system}: set once`);
    actions.closeOverlay();
  }
});

test("the Proton override is set only once the prefix's wine server has had time to end", async (t) => {
  t.mock.timers.enable({apis: ["setInterval", "setTimeout"]});
  let record = {running: true, started: false, loader_silent: false, preparing: false, prepared_files: 0};
  const {actions, calls} = pageWith({
    launch_game_direct_connect: {url: "steam://rungameid/0", connect_target_written: true},
    launch_progress: () => record,
    check_mod_status: {state: "enabled", proxy: "winhttp.dll", issues: [], proton_override: null},
    character_copy_state: {},
    set_proton_override: {state: "set_in_prefix", reason: null, user_reg: "/pfx/user.reg"},
  }, {protonLaunchOption: 'WINEDLLOVERRIDES="winhttp=n,b" %command%', settings: {service_host: "h", default_port: 1}});
  // setTimeout is mocked here: let the page's promises run on immediates.
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const tick = async (seconds) => {
    for (let i = 0; i < seconds; ++i) {
      t.mock.timers.tick(1000);
      await settle();
    }
  };
  await actions.launch();
  await settle();
  await tick(2);
  record = {running: false, started: false, closed_early: true};
  await tick(5);
  assert.equal(calls.includes("set_proton_override"), false, "not while Wine may still write the registry back");
  await tick(6);
  assert.equal(calls.filter((name) => name === "set_proton_override").length, 1, "set once the wait is over");
  actions.closeOverlay();
});
