// Renders the page from the state object: every render builds the whole tree
// and patches the live page to match it.
import {h, patchChildren} from "./dom.js";
import {backupDates, backupLabel, dateText, durationText, levelLabel, sizeText, launchSteps} from "./format.js";
import {
  actions,
  allStepsDone,
  currentStep,
  dialogCharacters,
  halcyronCharacters,
  hasHalcyronCharacter,
  overlayBusy,
  state,
  takeFocusRequest,
  takeReturnFocus,
} from "./app.js";

const root = document.getElementById("app");
let shownOverlay = null;
let shownMenu = null;
// An overlay that opened before its list arrived waits on its close button
// until the list is there.
let openFocusPending = false;
let shownError = "";
// A new error stays in view through the renders that follow it (a status
// read landing after the failure grows the steps above it) until the player
// scrolls, clicks or types.
let keepErrorInView = false;

export const dateOf = (unix) => dateText(unix);

// ---- icons ----

function icon(name) {
  const paths = {
    check: "M5 12.5l4.5 4.5L19 7.5",
    cross: "M6 6l12 12M18 6L6 18",
    chevron: "M6 9l6 6 6-6",
    chevronUp: "M6 15l6-6 6 6",
  };
  return h("svg", {class: `icon icon-${name}`, viewBox: "0 0 24 24", "aria-hidden": "true", focusable: "false"},
    h("path", {d: paths[name]}));
}

function closeButton(act, busy, label) {
  return h("button", {
    type: "button",
    class: "close",
    "aria-label": `Close ${label}`,
    disabled: busy,
    onclick: () => act.closeOverlay(),
  }, icon("cross"));
}

// The top of an overlay: its title and its close button, kept in view while
// the overlay scrolls so the close button never covers the content.
function overlayBar(act, busy, label, title) {
  return h("div", {class: `overlay-bar${title ? "" : " bare"}`}, title || null, closeButton(act, busy, label));
}

function link(text, onclick, props = {}) {
  return h("button", {type: "button", class: "link", onclick, ...props}, text);
}

function alert(text, kind = "error", id = null) {
  if (!text) return null;
  return h("div", {class: `alert alert-${kind}`, role: kind === "error" ? "alert" : null, id}, text);
}

// The last progress line of the work under way, under its busy text.
function progressLine(s) {
  return s.progressLine ? h("p", {class: "progress-line small grey", "aria-hidden": "true"}, s.progressLine) : null;
}

// ---- main screen ----

function header() {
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
        h("button", {type: "submit", class: "btn gold small", disabled: pick.busy || !pick.path.trim()},
          pick.busy ? "Checking..." : "Use folder")),
      alert(pick.error)));
}

// A step passed only because its work is queued (a copy waiting for the game)
// is shown as waiting, not as done.
function marker(k, step, waiting) {
  const status = waiting ? "waiting" : k < step ? "done" : k === step ? "current" : "todo";
  const label = {done: "done", current: "current step", todo: "to do", waiting: "waiting for the game"}[status];
  return h("span", {class: `marker marker-${status}`, "aria-label": `Step ${k}, ${label}`, role: "img"},
    status === "done" ? icon("check") : String(k));
}

function stepRow(k, step, title, dim, right, ...body) {
  const waiting = k === 2 && step === 3 && !hasHalcyronCharacter() && Boolean(state.pendingCopy);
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
      if (s.protonLaunchOption) body.push(launchOption(s, act));
      break;
    default:
      break;
  }
  return stepRow(1, step, "Install the mod", false, right, ...body);
}

// Under Proton the loader only starts when Steam passes the DLL override.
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

function characterRow(c, extra) {
  return h("div", {class: "char-row"},
    h("span", {class: "char-name"}, c.name, extra || null),
    h("span", {class: "char-level mono"}, levelLabel(c)));
}

function stepTwo(s, act, step) {
  const modded = s.modState === "modded";
  const body = [];
  const halcyron = halcyronCharacters();
  if (halcyron.length) body.push(h("div", {class: "char-list"}, halcyron.map((c) => characterRow(c))));
  if (!hasHalcyronCharacter() && !s.pendingCopy) {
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
  }, hasHalcyronCharacter() ? "Create another HALCYRON character" : "Create HALCYRON character"));
  return stepRow(2, step, "Create your HALCYRON character", !modded, null, ...body);
}

function stepThree(s, act, step) {
  const modded = s.modState === "modded";
  const working = s.playCheckRunning || s.launching;
  const status = s.launchStatus || (s.playCheckRunning ? "Checking for updates..." : "");
  return stepRow(3, step, "Play", !modded, null,
    h("button", {
      type: "button",
      id: "play",
      class: `btn wide ${step === 3 ? "gold" : "outline"}`,
      // Busy rather than disabled, so focus stays on it.
      disabled: !modded,
      "aria-disabled": working ? "true" : null,
      "aria-busy": working ? "true" : null,
      onclick: () => act.playFlow(),
    }, working ? h("span", {class: "spinner", "aria-hidden": "true"}) : null, "Play HALCYRON"),
    h("p", {class: "small grey launch-status", role: "status", hidden: !status}, status));
}

function steps(s, act) {
  const step = currentStep();
  return [
    h("ol", {class: "panel steps", "aria-label": "Steps"}, stepOne(s, act, step), stepTwo(s, act, step), stepThree(s, act, step)),
    alert(s.errorText, "error", "error-alert"),
  ];
}

function mainArea(s, act) {
  let content;
  if (s.modState === "checking") content = h("p", {class: "checking", role: "status"}, "Looking for Quorvale...");
  else if (!s.gameFound) content = notFound(s, act);
  else content = steps(s, act);
  return h("main", {class: "main"}, h("div", {class: "main-inner"}, banner(s, act), content));
}

function modMenu(s, act) {
  const modded = s.modState === "modded";
  const item = (text, onclick, danger) =>
    h("li", {role: "none"}, h("button", {type: "button", role: "menuitem", tabindex: "-1", class: danger ? "danger" : null, onclick}, text));
  return h("ul", {class: "menu", id: "mod-menu", role: "menu", "aria-label": "Mod"},
    modded ? item("Turn mod off", () => act.toggleMod()) : null,
    item("Reinstall", () => act.install("Reinstalling")),
    item("Send logs", () => act.openSupport()),
    item(s.shortcutPresent ? "Remove desktop shortcut" : 'Add "Play HALCYRON" desktop shortcut', () => act.toggleShortcut()),
    modded ? item("Delete a character", () => act.openOverlay({kind: "delete", name: null, confirm: "", busy: false, error: ""}), true) : null,
    item("Uninstall", () => act.uninstall(), true));
}

function savesMenu(s, act) {
  const restoreOpen = s.overlay && s.overlay.kind === "restore";
  const item = (text, onclick) =>
    h("li", {role: "none"}, h("button", {type: "button", role: "menuitem", tabindex: "-1", disabled: s.saves.busy, onclick}, text));
  return h("ul", {class: "menu menu-saves", id: "saves-menu", role: "menu", "aria-label": "Saves"},
    item(s.saves.busy && !restoreOpen ? "Backing up..." : "Save backup now", () => act.backupNow(dateOf)),
    item("Restore a backup...", () => act.openRestore()));
}

function footer(s, act) {
  if (!s.gameFound || s.modState === "checking" || s.modState === "installing") return null;
  const showMod = s.modState !== "vanilla" && s.modState !== "foreign";
  const menuButton = (name, text, menu) =>
    h("div", {class: "menu-wrap"},
      h("button", {
        type: "button",
        class: "btn ghost small",
        id: `${name}-button`,
        "aria-haspopup": "menu",
        "aria-expanded": s.menu === name ? "true" : "false",
        "aria-controls": s.menu === name ? `${name}-menu` : null,
        onclick: () => act.toggleMenu(name),
      }, text, icon("chevron")),
      s.menu === name ? menu : null);
  // While a backup runs from the menu, the status line says so and follows
  // the backup's progress lines.
  const backingUp = s.saves.busy && !(s.overlay && s.overlay.kind === "restore");
  const savesText = backingUp ? "Backing up..." : s.saves.message;
  return h("footer", {class: "footer"},
    h("div", {class: `saves-status ${backingUp ? "working" : s.saves.bad ? "bad" : "good"}`, hidden: !savesText},
      h("p", {role: "status"}, savesText),
      backingUp ? progressLine(s) : null),
    h("div", {class: "footer-buttons"},
      menuButton("saves", "Saves", savesMenu(s, act)),
      showMod ? menuButton("mod", "Mod", modMenu(s, act)) : null,
      h("button", {type: "button", class: "btn ghost small", id: "about-button", onclick: () => act.openOverlay({kind: "about", message: "", bad: false, checking: false})}, "About")),
    h("p", {class: "game-dir", title: s.gameDir}, s.gameDir));
}

// ---- overlays ----

function overlayFrame(o, act, title, busy, ...content) {
  const id = `title-${o.kind}`;
  return h("section", {class: `overlay overlay-${o.kind}`, role: "dialog", "aria-modal": "true", "aria-labelledby": id, "data-key": o.kind},
    h("div", {class: "overlay-body"},
      overlayBar(act, busy, title, h("h1", {class: "dialog-title", id}, title)),
      ...content));
}

// A pick list has one Tab stop: the selected row, else the first.
function rovingIndex(selected, index, anySelected) {
  return selected || (!anySelected && index === 0) ? "0" : "-1";
}

function restoreDialog(s, act, o) {
  const busy = s.saves.busy;
  const backups = s.saves.backups;
  const dates = backupDates(backups);
  const selectedIndex = backups.findIndex((b) => b.file_name === o.selected);
  const selected = selectedIndex >= 0 ? backups[selectedIndex] : null;
  const selectedDate = selected ? dates[selectedIndex] : "";
  const list = backups.length
    ? h("div", {class: "backup-list", role: "listbox", "aria-label": "Backups"},
      backups.map((b, i) => {
        const label = backupLabel(b);
        return h("button", {
          type: "button",
          role: "option",
          tabindex: rovingIndex(o.selected === b.file_name, i, Boolean(selected)),
          "aria-selected": o.selected === b.file_name ? "true" : "false",
          class: `backup${o.selected === b.file_name ? " selected" : ""}`,
          "data-key": b.file_name,
          onclick: () => {
            o.selected = b.file_name;
            o.confirming = false;
            o.error = "";
            act.changed();
          },
        },
        h("span", {class: "backup-line"},
          h("span", {class: "mono"}, dates[i]),
          h("span", {class: `backup-label ${b.auto && label === "Automatic" ? "grey" : "amber"}`}, label)),
        h("span", {class: "backup-line small grey"}, `${b.file_count} files · ${sizeText(b.size_bytes)}`));
      }))
    : h("p", {class: "grey"}, "No backups yet. Use Save Backup to make one.");
  let actionsArea;
  if (o.confirming && selected) {
    actionsArea = h("div", {class: "confirm"},
      h("p", null, `Replace your saves with the backup from ${selectedDate}? Your current saves are backed up first.`),
      h("div", {class: "confirm-buttons"},
        h("button", {type: "button", class: "btn outline", disabled: busy, onclick: () => {
          o.confirming = false;
          act.changed();
        }}, "Cancel"),
        h("button", {type: "button", class: "btn gold", disabled: busy, onclick: () => act.restore(dateOf)}, busy ? "Restoring..." : "Yes, restore")));
  } else {
    actionsArea = h("button", {
      type: "button",
      id: "restore-action",
      class: "btn gold wide",
      disabled: !selected || busy,
      onclick: () => {
        o.confirming = true;
        act.changed();
      },
    }, selected ? `Restore ${selectedDate}` : "Select a backup");
  }
  return overlayFrame(o, act, "Restore Save", busy,
    h("p", {class: "dialog-text"}, "Pick a backup by date. Close the game first."),
    list,
    alert(o.error),
    actionsArea);
}

function textField(props) {
  return h("input", {type: "text", autocomplete: "off", spellcheck: "false", autocapitalize: "off", autocorrect: "off", ...props});
}

function copyDialog(s, act, o) {
  const all = dialogCharacters();
  const candidates = all.filter((c) => c.halcyron !== true);
  const halcyron = halcyronCharacters();
  const canCreate = Boolean(o.source) && o.name.trim() !== "" && !o.busy;
  return overlayFrame(o, act, "Create HALCYRON character", o.busy,
    h("p", {class: "dialog-text"},
      "An exact copy of one of your characters under a new name. The copy levels to 100 on Halcyron. Your original is not changed."),
    h("h2", {class: "field-label", id: "copy-pick"}, "1. Pick a character to copy"),
    candidates.length
      ? h("div", {class: "pick-list", role: "listbox", "aria-labelledby": "copy-pick"}, candidates.map((c, i) =>
        h("button", {
          type: "button",
          role: "option",
          tabindex: rovingIndex(o.source === c.name, i, candidates.some((x) => x.name === o.source)),
          "aria-selected": o.source === c.name ? "true" : "false",
          class: `char-row selectable${o.source === c.name ? " selected-gold" : ""}`,
          "data-key": c.name,
          onclick: () => act.pickCopySource(c.name),
        }, h("span", {class: "char-name"}, c.name), h("span", {class: "char-level mono"}, levelLabel(c)))))
      : h("p", {class: "grey small"}, halcyron.length
        ? "All your characters are already HALCYRON characters."
        : "No characters found yet. Start Quorvale, create a level 1 character, quit to the desktop, then come back here and copy it."),
    halcyron.length
      ? [h("h3", {class: "field-label small grey"}, "Already HALCYRON"), h("div", {class: "pick-list plain"}, halcyron.map((c) => characterRow(c)))]
      : null,
    h("label", {class: "field-label", for: "copy-name"}, "2. Name the HALCYRON character"),
    textField({
      id: "copy-name",
      maxlength: "24",
      value: o.name,
      disabled: !o.source,
      placeholder: o.source ? "New name" : "Pick a character first",
      oninput: (e) => {
        o.name = e.target.value;
        o.typed = true;
        act.changed();
      },
      onkeydown: (e) => {
        if (e.key === "Enter" && canCreate) act.requestCopy();
      },
    }),
    alert(o.error),
    h("button", {type: "button", class: "btn gold wide", disabled: !canCreate, onclick: () => act.requestCopy()},
      o.busy ? "Saving..." : "Create HALCYRON character"),
    h("p", {class: "small grey footnote"}, "It is created the next time you launch the game."));
}

function deleteDialog(s, act, o) {
  const all = dialogCharacters();
  const picked = all.find((c) => c.name === o.name) || null;
  const canDelete = Boolean(o.name) && o.confirm.trim() === o.name && !o.busy;
  return overlayFrame(o, act, "Delete a character", o.busy,
    h("p", {class: "dialog-text"},
      "Deleted the next time you launch the game. Your saves are backed up first, so the save itself can be brought back from Save backups."),
    h("h2", {class: "field-label", id: "delete-pick"}, "1. Pick the character to delete"),
    all.length
      ? h("div", {class: "pick-list", role: "listbox", "aria-labelledby": "delete-pick"}, all.map((c, i) =>
        h("button", {
          type: "button",
          role: "option",
          tabindex: rovingIndex(o.name === c.name, i, Boolean(picked)),
          "aria-selected": o.name === c.name ? "true" : "false",
          class: `char-row selectable${o.name === c.name ? " selected-red" : ""}`,
          "data-key": c.name,
          onclick: () => {
            o.name = c.name;
            o.confirm = "";
            o.error = "";
            act.changed();
          },
        },
        // The tag stays whole; a long name gives way to it.
        h("span", {class: "char-name-tagged"}, h("span", {class: "char-name"}, c.name),
          c.halcyron === true ? h("span", {class: "tag"}, "Halcyron") : null),
        h("span", {class: "char-level mono"}, levelLabel(c)))))
      : h("p", {class: "grey small"}, "No characters found. Launch the game once with the mod so this list can show them."),
    picked && picked.halcyron === true
      ? h("div", {class: "box box-gold"},
        `${picked.name} is a HALCYRON character. It is also removed from the realm and its name freed the next time you join ${s.settings.service_host} with any character on this Steam account. That part is permanent: restoring the save later does not bring it back on the realm.`)
      : null,
    h("label", {class: "field-label", for: "delete-confirm"}, "2. Type ", o.name ? `"${o.name}"` : "the name", " to confirm"),
    textField({
      id: "delete-confirm",
      value: o.confirm,
      disabled: !o.name,
      placeholder: o.name || "Pick a character first",
      oninput: (e) => {
        o.confirm = e.target.value;
        act.changed();
      },
      onkeydown: (e) => {
        if (e.key === "Enter" && canDelete) act.requestDelete();
      },
    }),
    alert(o.error),
    h("button", {type: "button", class: "btn red wide", disabled: !canDelete, onclick: () => act.requestDelete()},
      o.busy ? "Backing up..." : o.name ? `Delete ${o.name}` : "Delete character"));
}

function supportDialog(s, act, o) {
  if (o.sent) {
    return overlayFrame(o, act, "Send logs", false,
      h("p", {class: "dialog-text good-text", role: "status"}, "Sent. Orlen can see your log now."),
      h("p", {class: "dialog-text"}, "Mention it in the Discord so we know to look."),
      h("button", {type: "button", class: "btn gold wide", onclick: () => act.closeOverlay()}, "Done"));
  }
  const names = halcyronCharacters().map((c) => c.name);
  return overlayFrame(o, act, "Send logs", o.busy,
    h("p", {class: "dialog-text"},
      "Sends your mod log (BepInEx/LogOutput.log) to the Halcyron team so they can see what went wrong. It holds game and mod messages and your game folder path."),
    names.length
      ? [h("label", {class: "field-label", for: "support-character"}, "Character"),
        h("select", {id: "support-character", value: o.character, onchange: (e) => {
          o.character = e.target.value;
          act.changed();
        }}, names.map((n) => h("option", {value: n}, n)), h("option", {value: ""}, "Not about one character"))]
      : null,
    h("label", {class: "field-label", for: "support-note"}, "What happened? (optional)"),
    h("textarea", {
      id: "support-note",
      rows: "4",
      maxlength: "500",
      placeholder: "e.g. disconnected when I entered the guild hall",
      autocomplete: "off",
      spellcheck: "false",
      value: o.note,
      oninput: (e) => {
        o.note = e.target.value;
        act.changed();
      },
    }),
    alert(o.error),
    h("button", {type: "button", class: "btn gold wide", disabled: o.busy, onclick: () => act.sendLogs()}, o.busy ? "Sending..." : "Send logs"));
}

function aboutDialog(s, act, o) {
  const host = s.settings.service_host;
  const update = s.appUpdate;
  const installing = s.appInstallRunning;
  const control = update && update.update_available && update.install_blocked
    ? h("p", {class: "small"}, update.install_blocked)
    : update && update.update_available
    ? h("button", {type: "button", class: "btn gold small", disabled: installing, onclick: () => act.aboutInstall()},
      installing ? "Installing..." : `Install v${update.latest}`)
    : h("button", {type: "button", class: "btn outline small", disabled: o.checking, onclick: () => act.aboutCheck()},
      o.checking ? "Checking..." : "Check for updates");
  return overlayFrame(o, act, "About", o.checking || installing,
    h("div", {class: "about-centre"},
      h("img", {class: "logo about-logo", src: "img/logo.svg", alt: "Quorvale", width: "300"}),
      h("div", {class: "brand-name"}, "HALCYRON"),
      h("div", {class: "brand-sub"}, "Red Irerero"),
      h("div", {class: "about-links"},
        link("Join the Discord", () => act.openLink(`https://${host}/discord`)),
        link(host, () => act.openLink(`https://${host}`)))),
    h("div", {class: "panel about-panel"},
      h("div", null,
        h("div", {class: "about-name"}, "Red Irerero"),
        h("div", {class: "small grey mono"}, `Version ${update ? update.current : "..."}`)),
      control),
    o.message ? h("p", {class: `about-message${o.bad ? " bad" : ""}`, role: o.bad ? "alert" : "status"}, o.message) : null);
}

function updatePlayDialog(s, act, o) {
  const mod = s.modState === "modded" && s.modUpdate && s.modUpdate.update_available ? s.modUpdate : null;
  const app = s.appUpdate && s.appUpdate.update_available ? s.appUpdate : null;
  return h("div", {class: "dim-backdrop", "data-key": o.kind},
    h("section", {class: "centre-box", role: "dialog", "aria-modal": "true", "aria-labelledby": "title-updatePlay"},
      overlayBar(act, false, "Update before you play?", h("h1", {class: "dialog-title", id: "title-updatePlay"}, "Update before you play?")),
      mod ? [
        h("p", {class: "dialog-text"},
          `HALCYRON mod ${mod.latest_version} is out (you have ${mod.installed_version || "an older version"}). The realm expects the latest one.`),
        h("button", {type: "button", class: "btn gold wide", disabled: s.launching, onclick: () => act.updateAndPlay()}, "Update and play"),
      ] : null,
      app ? [
        h("p", {class: "dialog-text"},
          `Ver Odevazire ${app.latest} is out (you have ${app.current}). It restarts after updating; press Play again then.`),
        app.install_blocked
          ? h("p", {class: "dialog-text"}, app.install_blocked)
          : h("button", {type: "button", class: "btn outline wide", disabled: s.appInstallRunning, onclick: () => {
            act.closeOverlay();
            act.installAppUpdate();
          }}, "Update Ver Odevazire"),
      ] : null,
      h("div", {class: "centre-links"},
        link("Cancel", () => act.closeOverlay()),
        link("Play anyway", () => {
          act.closeOverlay();
          act.launch();
        }))));
}

function launchPanel(s, act, o) {
  const launch = s.activeLaunch || {};
  const host = s.settings.service_host;
  const p = o.progress || {};
  const steps = launchSteps(o.progress, launch.copyName, launch.deleteName);
  const done = allStepsDone(o);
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

function overlay(s, act) {
  const o = s.overlay;
  if (!o) return null;
  switch (o.kind) {
    case "restore": return restoreDialog(s, act, o);
    case "copy": return copyDialog(s, act, o);
    case "delete": return deleteDialog(s, act, o);
    case "support": return supportDialog(s, act, o);
    case "about": return aboutDialog(s, act, o);
    case "updatePlay": return updatePlayDialog(s, act, o);
    case "launch": return launchPanel(s, act, o);
    default: return null;
  }
}

// ---- the whole page ----

function focusable(container) {
  return Array.from(container.querySelectorAll("button, input, select, textarea, [tabindex]"))
    .filter((el) => !el.disabled && el.tabIndex >= 0 && el.offsetParent !== null);
}

function enabled(el) {
  return el && el !== document.body && el.isConnected && !el.disabled && !el.closest("[inert]") ? el : null;
}

// The control the player needs next on the main screen: the current step's
// button, else its link, else Play.
function stepControl() {
  const row = root.querySelector("li.step[aria-current=step]");
  const candidates = row ? [...row.querySelectorAll(".btn"), ...row.querySelectorAll(".link")] : [];
  return candidates.find((el) => enabled(el)) || enabled(document.getElementById("play")) ||
    Array.from(root.querySelectorAll("main button")).find((el) => enabled(el)) || null;
}

function focusOnOpen(kind, dialog) {
  // About holds links that open the browser: a stray Enter must not do that,
  // so it starts on its close button.
  if (kind === "about") return dialog.querySelector(".close");
  return focusable(dialog).find((el) => !el.classList.contains("close")) || dialog.querySelector(".close");
}

function applyFocusRequest(target) {
  let el = null;
  if (target === "step") el = stepControl();
  else el = enabled(document.getElementById(target));
  el?.focus();
}

// Keeps an open menu above its own button and inside the window.
function placeMenu(menu) {
  const margin = 8;
  const rect = menu.getBoundingClientRect();
  let shift = 0;
  if (rect.right > window.innerWidth - margin) shift = window.innerWidth - margin - rect.right;
  if (rect.left + shift < margin) shift = margin - rect.left;
  if (shift) menu.style.marginLeft = `${Math.round(shift)}px`;
}

export function render(s, act) {
  const fresh = h("div", null,
    h("div", {class: "art", "aria-hidden": "true"}),
    h("div", {class: "shell", inert: Boolean(s.overlay), "aria-hidden": s.overlay ? "true" : null},
      header(), mainArea(s, act), footer(s, act)),
    overlay(s, act));
  patchChildren(root, fresh);

  const kind = s.overlay ? s.overlay.kind : null;
  if (kind !== shownOverlay) {
    const opened = kind !== null;
    shownOverlay = kind;
    openFocusPending = false;
    if (opened) {
      const dialog = root.querySelector("[role=dialog]");
      const target = dialog && focusOnOpen(kind, dialog);
      target?.focus();
      openFocusPending = Boolean(target && target.classList.contains("close") && kind !== "about");
    } else {
      let back = takeReturnFocus();
      // A render may have rebuilt the element; its id finds the new one.
      if (back && !back.isConnected && back.id) back = document.getElementById(back.id);
      (enabled(back) || stepControl())?.focus();
    }
  } else if (openFocusPending) {
    const dialog = root.querySelector("[role=dialog]");
    const active = document.activeElement;
    if (!dialog || !(active === document.body || active?.classList.contains("close"))) {
      openFocusPending = false; // the player has moved on
    } else {
      const target = focusOnOpen(kind, dialog);
      if (target && !target.classList.contains("close")) {
        target.focus();
        openFocusPending = false;
      }
    }
  }
  const request = takeFocusRequest();
  if (request) applyFocusRequest(request);

  const menu = s.menu ? document.getElementById(`${s.menu}-menu`) : null;
  if (menu) {
    placeMenu(menu);
    // Focus moves into a menu when it opens, never again on later renders.
    if (s.menu !== shownMenu) menu.querySelector("button:not([disabled])")?.focus();
  }
  shownMenu = s.menu;

  // A new error is brought into view: the main area may be scrolled away
  // from it in a small window.
  if (s.errorText !== shownError) keepErrorInView = Boolean(s.errorText);
  if (keepErrorInView) document.getElementById("error-alert")?.scrollIntoView({block: "nearest"});
  shownError = s.errorText;
}

// Arrows, Home and End move through a menu or a pick list; in a pick list
// the selection follows.
function moveInGroup(e) {
  const item = e.target instanceof Element ? e.target.closest("[role=menuitem], [role=option]") : null;
  if (!item) return false;
  const group = item.closest("[role=menu], [role=listbox]");
  if (!group) return false;
  const items = Array.from(group.querySelectorAll("[role=menuitem], [role=option]")).filter((el) => !el.disabled);
  const at = items.indexOf(item);
  const isMenu = group.getAttribute("role") === "menu";
  let next;
  switch (e.key) {
    case "ArrowDown": next = isMenu ? (at + 1) % items.length : Math.min(at + 1, items.length - 1); break;
    case "ArrowUp": next = isMenu ? (at - 1 + items.length) % items.length : Math.max(at - 1, 0); break;
    case "Home": next = 0; break;
    case "End": next = items.length - 1; break;
    default: return false;
  }
  e.preventDefault();
  const target = items[next];
  if (!target || target === item) return true;
  target.focus();
  if (!isMenu) target.click();
  return true;
}

for (const type of ["wheel", "touchstart", "pointerdown", "keydown"]) {
  document.addEventListener(type, () => (keepErrorInView = false), {capture: true, passive: true});
}

// Escape closes the open overlay unless it is busy, else the open menu; a
// click outside a menu closes it; Tab stays inside an open overlay.
document.addEventListener("keydown", (e) => {
  const s = state;
  if (moveInGroup(e)) return;
  if (e.key === "Escape") {
    if (s.overlay) {
      if (!overlayBusy()) actions.closeOverlay();
      e.preventDefault();
    } else if (s.menu) {
      const button = document.getElementById(`${s.menu}-button`);
      actions.closeMenu();
      button?.focus();
      e.preventDefault();
    }
  } else if (e.key === "Tab" && s.overlay) {
    const dialog = root.querySelector("[role=dialog]");
    if (!dialog) return;
    const items = focusable(dialog);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      last.focus();
      e.preventDefault();
    } else if (!e.shiftKey && document.activeElement === last) {
      first.focus();
      e.preventDefault();
    } else if (!dialog.contains(document.activeElement)) {
      first.focus();
      e.preventDefault();
    }
  }
});

document.addEventListener("click", (e) => {
  const s = state;
  if (!s.menu) return;
  // The path as it was when the click happened: a render may have replaced
  // the clicked element since.
  const inside = e.composedPath().some((node) => node instanceof Element && node.classList.contains("menu-wrap"));
  if (!inside) actions.closeMenu();
});

// A menu closes when focus leaves it and its button.
document.addEventListener("focusout", (e) => {
  if (!state.menu || !(e.target instanceof Element)) return;
  const wrap = e.target.closest(".menu-wrap");
  if (!wrap || !wrap.querySelector(`#${state.menu}-menu`)) return;
  if (e.relatedTarget instanceof Node && wrap.contains(e.relatedTarget)) return;
  // Focus lost to nothing while the window itself loses focus is no move.
  if (e.relatedTarget === null && !document.hasFocus()) return;
  actions.closeMenu();
});
