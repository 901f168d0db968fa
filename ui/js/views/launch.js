// The launch panel: the steps of a launch as the game takes them, then the
// play time and what to do in the game.
import {h} from "../dom.js";
import {durationText, launchSteps} from "../format.js";
import {allStepsDone, launchTimings} from "../selectors.js";
import {icon, link, overlayBar} from "./parts.js";

const LOADER_STEP = "Loading the mod loader";

// While the loader generates its files on a first start.
export function preparingText(files) {
  const text = "First start after installing or after a game update: the mod loader is preparing the game's files. " +
    "This can take a few minutes";
  return files > 0 ? `${text}. ${files} ${files === 1 ? "file" : "files"} ready so far...` : `${text}...`;
}

// The likely cause of a loader that did not start, and its fix. `found` is
// the panel's lookup: the mod status (its proxy, and under Proton the
// override's state) and, once the game has ended, the override the companion
// set then.
export function notStartedText(found, gameDir, launchOption, ended) {
  const status = (found && found.status) || {};
  const proxy = status.proxy || "the loader's proxy DLL";
  const issues = Array.isArray(status.issues) ? status.issues : [];
  const proxyGone = Boolean(status.proxy) && issues.includes(`${status.proxy} is missing`);
  const start = "The mod loader did not start.";
  if (proxyGone) {
    return `${start} ${proxy} is gone from the game folder; an antivirus may have removed it. ` +
      `Allow ${gameDir} in your antivirus, then close Quorvale and reinstall the mod from the Mod menu.`;
  }
  if (launchOption === null) {
    return `${start} ${proxy} is in the game folder, so something stopped it as the game started. ` +
      "Close Quorvale and press Play again; if the mod still does not load, reinstall it from the Mod menu.";
  }
  const override = status.proton_override;
  const steamOption = `set this launch option in Steam (Quorvale's Properties → Launch Options): ${launchOption}`;
  if (override && (override.state === "set_in_prefix" || override.state === "set_by_launch_option")) {
    return `${start} Proton is told to load ${proxy}, so something stopped it as the game started. ` +
      "Close Quorvale and press Play again; if the mod still does not load, reinstall it from the Mod menu.";
  }
  const cause = `${start} Proton was not told to load ${proxy}.`;
  const set = found && found.override;
  if (set && (set.state === "set_in_prefix" || set.state === "set_by_launch_option")) {
    return `${cause} It is set now, and the next start will load the mod.`;
  }
  const failed = (found && found.overrideError) || (set && set.reason);
  if (failed) return `${cause} The companion could not set it (${failed.replace(/\.$/, "")}); ${steamOption}.`;
  if (!override) return `${cause} To load the mod, ${steamOption}.`;
  if (ended) return `${cause} To load the mod, ${steamOption}.`;
  return `${cause} Close Quorvale: the companion then sets it, and the next start will load the mod.`;
}

export function launchPanel(s, act, o) {
  const launch = s.activeLaunch || {};
  const host = s.settings.service_host;
  const p = o.progress || {};
  const steps = launchSteps(o.progress, launch.copyName, launch.deleteName, o.seenRunning);
  const done = allStepsDone(s, o);
  const current = steps.findIndex((step) => !step.done);
  const status = o.closing
    ? "Quorvale closed. See you next time."
    : done ? "Playing Quorvale. This closes when you quit the game." : o.closedEarly ? "Quorvale closed." : "Getting the realm ready...";
  const errors = Array.isArray(p.errors) ? p.errors : [];
  const timings = launchTimings(s.settings);
  // The loader's first start takes minutes; while its files still appear,
  // advising to start again would interrupt it, so the wait counts from the
  // last file it wrote.
  const preparing = Boolean(p.preparing) && !o.notStarted;
  const waited = o.seconds - (o.preparedAt || 0);
  const tail = Array.isArray(p.tail) ? p.tail : [];
  const gold = (text) => h("span", {class: "gold-text"}, text);
  const parch = (text) => h("span", {class: "parchment"}, text);
  // The polite region holds the status line and the step in progress, so a
  // screen reader hears each step of the launch but not the running timer.
  const spoken = done || current < 0 ? "" : `${steps[current].label}...`;
  return h("section", {class: "overlay overlay-launch", role: "dialog", "aria-modal": "true", "aria-labelledby": "title-launch", "data-key": "launch"},
    h("div", {class: "glow", "aria-hidden": "true"}),
    h("div", {class: "overlay-body launch-body"},
      overlayBar(act, false, "launch progress", null),
      h("div", {class: "launch-host"}, host),
      h("h1", {class: "dialog-title launch-title", id: "title-launch"}, "HALCYRON"),
      h("div", {class: "launch-live", role: "status", "aria-live": "polite"},
        h("p", {class: "launch-status-line"}, status),
        spoken ? h("p", {class: "sr-only"}, spoken) : null),
      done ? null : h("ol", {class: "launch-steps"}, steps.map((step, i) => {
        const kind = step.done ? "done" : i === current ? "current" : "later";
        return h("li", {class: `launch-step ${kind}`, "data-key": step.label},
          h("span", {class: `launch-marker ${kind}`, "aria-hidden": "true"}, step.done ? icon("check") : kind === "current" ? h("span", {class: "pulse"}) : null),
          h("span", {class: "launch-step-text"},
            h("span", null, step.label),
            kind === "current" && step.label === LOADER_STEP && preparing
              ? h("span", {class: "launch-step-detail small grey"}, preparingText(o.prepared)) : null));
      })),
      done ? h("div", {class: "panel playing"},
        h("div", {class: "playing-label"}, "Playing"),
        h("div", {class: "playing-time mono"}, durationText(o.playing)),
        h("div", {class: "small grey"}, `HALCYRON mod ${p.mod_version || ""} · ${host}`)) : null,
      done ? h("div", {class: "in-game"},
        h("h2", {class: "field-label"}, "In the game"),
        h("ol", {class: "in-game-list"},
          h("li", null, parch("Multiplayer"), ", then ", parch("Join Game")),
          h("li", null, "Pick ", gold(`${host} - HALCYRON`), " from the server list"),
          h("li", null, "Choose your HALCYRON character, not the original")),
        h("p", {class: "tip small"}, gold("F2"), " in the game lists every command; ", gold("/town"), " takes you to Fallowmere"),
        h("p", {class: "tip small"}, gold("/guildhall"), " or the map's Guild Hall tab takes you to the Guild Hall")) : null,
      p.guild_hall ? h("div", {class: "box box-emerald"}, "The Guild Hall is open. Press F8 there to see the plot grid.") : null,
      errors.length
        ? h("div", {class: "alert alert-error"}, "The mod reported a problem while starting. ", link("Send logs to Orlen", () => act.sendLogsFromLaunch()))
        : o.notStarted && !p.started
          ? h("div", {class: "alert alert-error", role: "alert"}, notStartedText(o.notStarted, s.gameDir, s.protonLaunchOption ?? null, o.ended))
          : o.closedEarly
            ? h("div", {class: "alert alert-error", role: "alert"}, "Quorvale closed before the mod finished loading. ",
              p.started ? link(`Send logs to ${host}`, () => act.sendLogsFromLaunch()) : null)
            : !done && waited > timings.stillWaitingAfter
          ? h("div", {class: "alert alert-amber"},
            "Still waiting. If Steam asked you something, answer it there. If the game did not open, close this and press Play again.")
          : null,
      link(o.showLog ? "Hide technical log" : "Show technical log", () => {
        o.showLog = !o.showLog;
        act.changed();
      }, {"aria-expanded": o.showLog ? "true" : "false"}),
      o.showLog ? h("pre", {class: "tech-log mono", tabindex: "0"}, tail.length ? tail.join("\n") : "No log from this launch yet.") : null));
}

