// The launch panel: the steps of a launch as the game takes them, then the
// play time and what to do in the game.
import {h} from "../dom.js";
import {durationText, launchSteps} from "../format.js";
import {allStepsDone} from "../selectors.js";
import {icon, link, overlayBar} from "./parts.js";

export function launchPanel(s, act, o) {
  const launch = s.activeLaunch || {};
  const host = s.settings.service_host;
  const p = o.progress || {};
  const steps = launchSteps(o.progress, launch.copyName, launch.deleteName);
  const done = allStepsDone(s, o);
  const current = steps.findIndex((step) => !step.done);
  const status = o.closing
    ? "Quorvale closed. See you next time."
    : done ? "Playing Quorvale. This closes when you quit the game." : "Getting the realm ready...";
  const errors = Array.isArray(p.errors) ? p.errors : [];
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
          h("span", null, step.label));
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
        : !done && o.seconds > 90
          ? h("div", {class: "alert alert-amber"},
            "Still waiting. If Steam asked you something, answer it there. If the game did not open, close this and press Play again.")
          : null,
      link(o.showLog ? "Hide technical log" : "Show technical log", () => {
        o.showLog = !o.showLog;
        act.changed();
      }, {"aria-expanded": o.showLog ? "true" : "false"}),
      o.showLog ? h("pre", {class: "tech-log mono", tabindex: "0"}, tail.length ? tail.join("\n") : "No log from this launch yet.") : null));
}

