// The main screen: the brand, the update banner, the not-found notice, and
// the three steps (install the mod, create a HALCYRON character, play).
import {h} from "../dom.js";
import {currentStep, halcyronCharacters, hasHalcyronCharacter, missingDlls, overrideSetByPlay, runningNotice} from "../selectors.js";
import {alert, characterRow, icon, link, progressLine, resultLine} from "./parts.js";

export function header() {
  return h("header", {class: "brand"},
    h("img", {class: "logo", src: "img/logo.svg", alt: "Quorvale", width: "280"}),
    h("div", {class: "brand-name"}, "HALCYRON"),
    h("div", {class: "brand-sub"}, "Red Irerero"));
}

function banner(s, act) {
  const update = s.appUpdate;
  if (!update || !update.update_available || s.bannerDismissed) return null;
  return h("div", {class: "banner", role: "status"},
    h("span", {class: "banner-text"}, `Red Irerero v${update.latest} is available.`),
    link("Later", () => act.dismissBanner(), {disabled: s.appInstallRunning}),
    update.install_blocked
      ? h("p", {class: "banner-note"}, update.install_blocked)
      : h("button", {type: "button", class: "btn gold small", disabled: s.appInstallRunning, onclick: () => act.installAppUpdate()},
        s.appInstallRunning ? "Installing..." : "Install"));
}

function notFound(s, act) {
  const pick = s.pick;
  return h("div", {class: "notice notice-amber"},
    h("p", null, "Quorvale was not found. Install it from Steam and start it once, then reopen this app."),
    h("form", {class: "pick", onsubmit: (e) => {
      e.preventDefault();
      act.pickFolder();
    }},
      h("label", {for: "pick-path"}, "Or enter the game folder"),
      h("div", {class: "pick-row"},
        h("input", {
          id: "pick-path",
          type: "text",
          value: pick.path,
          placeholder: "…/steamapps/common/Quorvale",
          autocomplete: "off",
          spellcheck: "false",
          autocapitalize: "off",
          oninput: (e) => {
            pick.path = e.target.value;
            act.changed();
          },
        }),
        s.chooserAvailable
          ? h("button", {type: "button", class: "btn outline small", disabled: pick.busy, onclick: () => act.browseFolder()}, "Browse...")
          : null,
        h("button", {type: "submit", class: "btn gold small", disabled: pick.busy || !pick.path.trim()},
          pick.busy ? "Checking..." : "Use folder")),
      alert(s, act, pick.error)));
}

// A step passed only because its work is queued (a copy waiting for the game)
// is shown as waiting, not as done.
function marker(k, step, waiting) {
  const status = waiting ? "waiting" : k < step ? "done" : k === step ? "current" : "todo";
  const label = {done: "done", current: "current step", todo: "to do", waiting: "waiting for the game"}[status];
  return h("span", {class: `marker marker-${status}`, "aria-label": `Step ${k}, ${label}`, role: "img"},
    status === "done" ? icon("check") : String(k));
}

function stepRow(s, k, step, title, dim, right, ...body) {
  const waiting = k === 2 && step === 3 && !hasHalcyronCharacter(s) && Boolean(s.pendingCopy);
  return h("li", {class: `step${dim ? " dim" : ""}`, "data-step": String(k), "aria-current": k === step ? "step" : null},
    marker(k, step, waiting),
    h("div", {class: "step-main"},
      h("div", {class: "step-head"}, h("h2", {class: "step-title"}, title), right ? h("span", {class: "step-right"}, right) : null),
      ...body));
}

function stepOne(s, act, step) {
  const right = s.modState === "modded" && s.pluginVersion ? `v${s.pluginVersion}` : null;
  const body = [];
  switch (s.modState) {
    case "installing":
      body.push(h("p", {class: "step-text busy", role: "status", id: "busy", tabindex: "-1"},
        h("span", {class: "spinner", "aria-hidden": "true"}), s.busyText), progressLine(s));
      break;
    case "vanilla":
      body.push(h("p", {class: "step-text"}, "Unlocks levels past 25 for HALCYRON characters. Your saves are backed up first."),
        h("button", {type: "button", class: "btn gold", onclick: () => act.install("Installing")}, "Install mod"));
      break;
    case "disabled":
      body.push(h("p", {class: "step-text"}, "The mod is turned off. The game runs unmodded."),
        h("button", {type: "button", class: "btn gold", onclick: () => act.toggleMod()}, "Turn the mod back on"));
      break;
    case "broken":
      body.push(h("p", {class: "step-text"}, 'Some mod files are missing, often after a Steam "verify files".'));
      if (s.issues.length) body.push(h("p", {class: "small grey issues"}, s.issues.join("; ")));
      if (missingDlls(s.issues).length) {
        body.push(h("p", {class: "small note bad", id: "antivirus-hint"},
          `An antivirus may have removed ${missingDlls(s.issues).join(" and ")}. ` +
          `Allow the game folder ${s.gameDir} in your antivirus, then repair the mod.`));
      }
      body.push(h("button", {type: "button", class: "btn gold", onclick: () => act.install("Repairing")}, "Repair mod"));
      break;
    case "foreign":
      body.push(h("p", {class: "step-text"},
        'Another mod loader is already in the game folder. Remove it (or run Steam\'s "verify integrity of game files"), then check again.'),
        h("button", {type: "button", class: "btn gold", "aria-disabled": s.detecting ? "true" : null, "aria-busy": s.detecting ? "true" : null,
          onclick: () => act.detectAgain()}, s.detecting ? "Checking..." : "Check again"));
      break;
    case "modded":
      if (s.modUpdate && s.modUpdate.update_available) {
        body.push(h("div", {class: "notice notice-amber compact"},
          h("span", null, `Update available: v${s.modUpdate.latest_version}`),
          h("button", {type: "button", class: "btn gold small", onclick: () => act.install("Updating")}, "Update")));
      } else {
        const upToDate = s.modUpdate && s.modUpdate.reachable ? " and up to date" : "";
        body.push(h("p", {class: "step-text"}, `Installed${upToDate}. `,
          link(s.modUpdateChecking ? "Checking..." : "Check for updates", () => act.checkModUpdate(), {disabled: s.modUpdateChecking})));
        if (s.modUpdateNote) body.push(h("p", {class: `small note${s.modUpdateNoteBad ? " bad" : ""}`}, s.modUpdateNote));
      }
      body.push(...protonOverride(s, act));
      break;
    default:
      break;
  }
  return stepRow(s, 1, step, "Install the mod", false, right, ...body);
}

// Under Proton the loader only starts when Wine prefers the mod's proxy DLL.
// The companion sets that in the game's prefix; the launch option box is for
// a start it cannot prepare: the first one, before Proton has made the
// prefix, or a prefix whose registry it could not change.
function protonOverride(s, act) {
  const override = s.protonOverride;
  if (!override || !s.protonLaunchOption) return [];
  const line = (text) => h("p", {class: "small grey", id: "proton-override"}, text);
  switch (override.state) {
    case "set_in_prefix":
      return [line("Proton is set to load the mod. Nothing to do in Steam.")];
    case "set_by_launch_option":
      return [line("Your Steam launch option makes Proton load the mod. Nothing else to do.")];
    case "no_prefix":
      return [line("Quorvale has not started under Proton yet, so its first start runs without the mod " +
        "unless you add this Steam launch option. Every later start loads it: it is set up after the first one."),
      launchOption(s, act)];
    default:
      return [line(overrideSetByPlay(override)
        ? "Proton is not set to load the mod yet. Press Play here to set it, or add this Steam launch option."
        : `Proton could not be set to load the mod: ${override.reason}. Add this Steam launch option instead.`),
      launchOption(s, act)];
  }
}

// The value wraps instead of scrolling inside a field, so all of it reads.
function launchOption(s, act) {
  return h("div", {class: "launch-option"},
    h("label", {for: "launch-option", class: "small"}, "On Linux the mod needs this Steam launch option:"),
    h("div", {class: "launch-option-row"},
      h("textarea", {id: "launch-option", class: "mono", readonly: true, rows: "1", value: s.protonLaunchOption,
        autocomplete: "off", spellcheck: "false"}),
      h("button", {type: "button", class: "btn outline small", onclick: () => act.copyLaunchOption(document.getElementById("launch-option"))},
        s.launchOptionCopied ? "Copied" : "Copy")),
    h("p", {class: "small grey"}, "In Steam: Quorvale's Properties → Launch Options."));
}

function stepTwo(s, act, step) {
  const modded = s.modState === "modded";
  const body = [];
  const halcyron = halcyronCharacters(s);
  if (halcyron.length) body.push(h("div", {class: "char-list"}, halcyron.map((c) => characterRow(c))));
  if (!hasHalcyronCharacter(s) && !s.pendingCopy) {
    body.push(h("p", {class: "step-text"}, "Only HALCYRON characters level past 25. Copy one of your characters; the original stays as it is."));
  }
  if (s.pendingCopy) {
    body.push(h("div", {class: "box box-gold"},
      h("span", null, `Creating "${s.pendingCopy.newName}" from ${s.pendingCopy.source}. It appears here once the game reaches its main menu.`),
      link("Cancel", () => act.cancelCopy())));
  } else if (s.lastCopyResult) {
    body.push(s.lastCopyResult.ok
      ? h("div", {class: "box box-emerald"}, `${s.lastCopyResult.newName} is ready. Pick it in character select.`)
      : h("div", {class: "box box-red"}, `Could not create it: ${s.lastCopyResult.message}`));
  }
  if (s.pendingDelete) {
    body.push(h("div", {class: "box box-red"},
      h("span", null, `Deleting "${s.pendingDelete.name}" when the game reaches its main menu. Your saves were backed up first.`),
      link("Cancel", () => act.cancelDelete())));
  } else if (s.lastDeleteResult) {
    const r = s.lastDeleteResult;
    body.push(r.ok
      ? h("div", {class: "box box-emerald"},
        `${r.name} was deleted.` + (r.halcyron ? " It is removed from the realm the next time you join with any character." : ""))
      : h("div", {class: "box box-red"}, `Could not delete it: ${r.message}`));
  }
  if (modded && !s.indexCharacters) {
    body.push(h("p", {class: "small grey"}, "Launch the game once with the mod so this list can show your characters."));
  }
  body.push(h("button", {
    type: "button",
    class: `btn wide ${step === 2 ? "gold" : "outline"}`,
    disabled: !modded || Boolean(s.pendingCopy),
    onclick: () => act.openOverlay({kind: "copy", source: null, name: "", typed: false, busy: false, error: ""}),
  }, hasHalcyronCharacter(s) ? "Create another HALCYRON character" : "Create HALCYRON character"));
  return stepRow(s, 2, step, "Create your HALCYRON character", !modded, null, ...body);
}

function stepThree(s, act, step) {
  const modded = s.modState === "modded";
  const working = s.playCheckRunning || s.launching;
  // While the game runs, Play says so instead of failing on press.
  const running = s.gameRunning && !working;
  const status = s.launchStatus || (s.playCheckRunning ? "Checking for updates..." : "") || (running ? runningNotice(s) : "");
  return stepRow(s, 3, step, "Play", !modded, null,
    h("button", {
      type: "button",
      id: "play",
      class: `btn wide ${step === 3 ? "gold" : "outline"}`,
      // Busy rather than disabled, so focus stays on it.
      disabled: !modded,
      "aria-disabled": working || running ? "true" : null,
      "aria-busy": working ? "true" : null,
      onclick: () => (running ? null : act.playFlow()),
    }, working ? h("span", {class: "spinner", "aria-hidden": "true"}) : null, running ? "Quorvale is running" : "Play HALCYRON"),
    h("p", {class: "small grey launch-status", role: "status", hidden: !status}, status));
}

function steps(s, act) {
  const step = currentStep(s);
  return [
    h("ol", {class: "panel steps", "aria-label": "Steps"}, stepOne(s, act, step), stepTwo(s, act, step), stepThree(s, act, step)),
    alert(s, act, s.errorText, "error-alert"),
    resultLine(s.resultText),
  ];
}

export function mainArea(s, act) {
  let content;
  if (s.modState === "checking") content = h("p", {class: "checking", role: "status"}, "Looking for Quorvale...");
  else if (!s.gameFound) content = notFound(s, act);
  else content = steps(s, act);
  return h("main", {class: "main"}, h("div", {class: "main-inner"}, banner(s, act), content));
}

