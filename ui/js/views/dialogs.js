// The other dialogs: restoring a save backup, sending logs, About, and the
// question whether to update before playing.
import {h} from "../dom.js";
import {backupDates, backupLabel, sizeText} from "../format.js";
import {dialogCharacters, halcyronCharacters} from "../selectors.js";
import {alert, link, overlayBar, overlayFrame, rovingIndex} from "./parts.js";

export function restoreDialog(s, act, o) {
  const busy = s.saves.busy;
  const backups = s.saves.backups;
  const dates = backupDates(backups);
  const names = dialogCharacters(s).map((c) => c.name);
  const selectedIndex = backups.findIndex((b) => b.file_name === o.selected);
  const selected = selectedIndex >= 0 ? backups[selectedIndex] : null;
  const selectedDate = selected ? dates[selectedIndex] : "";
  const list = backups.length
    ? h("div", {class: "backup-list", role: "listbox", "aria-label": "Backups"},
      backups.map((b, i) => {
        const label = backupLabel(b, names);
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
          h("span", {class: `backup-label ${b.auto ? "grey" : "amber"}`}, label)),
        h("span", {class: "backup-line small grey"}, `${b.file_count} files · ${sizeText(b.size_bytes)}`));
      }))
    : h("p", {class: "grey"}, "No backups yet. Use Save Backup to make one.");
  let actionsArea;
  if (o.confirming && selected) {
    actionsArea = h("div", {class: "confirm"},
      h("p", null, `Replace your saves with the backup from ${selectedDate}? Your current saves are backed up first.`),
      h("div", {class: "confirm-buttons"},
        h("button", {type: "button", class: "btn outline", id: "restore-cancel", disabled: busy, onclick: () => act.cancelRestore()}, "Cancel"),
        h("button", {type: "button", class: "btn gold", disabled: busy, onclick: () => act.restore()}, busy ? "Restoring..." : "Yes, restore")));
  } else {
    actionsArea = h("button", {
      type: "button",
      id: "restore-action",
      class: "btn gold wide",
      disabled: !selected || busy,
      onclick: () => act.askRestore(),
    }, selected ? `Restore ${selectedDate}` : "Select a backup");
  }
  return overlayFrame(o, act, "Restore Save", busy,
    h("p", {class: "dialog-text"}, "Pick a backup by date. Close the game first."),
    list,
    link("Open the backups folder", () => act.openBackupsFolder(), {class: "link small backups-folder"}),
    alert(s, act, o.error),
    actionsArea);
}

export function supportDialog(s, act, o) {
  if (o.sent) {
    return overlayFrame(o, act, "Send logs", false,
      h("p", {class: "dialog-text good-text", role: "status"}, "Sent. Orlen can see your log now."),
      h("p", {class: "dialog-text"}, "Mention it in the Discord so we know to look."),
      h("button", {type: "button", class: "btn gold wide", id: "support-done", onclick: () => act.closeOverlay()}, "Done"));
  }
  const names = halcyronCharacters(s).map((c) => c.name);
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
      "aria-describedby": "support-note-count",
      oninput: (e) => {
        o.note = e.target.value;
        act.changed();
      },
    }),
    // The note stops at 500 characters: the count says how near that is.
    h("p", {class: "small grey note-count", id: "support-note-count"}, `${o.note.length} of 500 characters`),
    alert(s, act, o.error),
    h("button", {type: "button", class: "btn gold wide", id: "support-send", disabled: o.busy, onclick: () => act.sendLogs()},
      o.busy ? "Sending..." : "Send logs"));
}

export function aboutDialog(s, act, o) {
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

export function updatePlayDialog(s, act, o) {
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


// Uninstall asks first: it removes the mod from the game folder at once.
export function uninstallDialog(s, act, o) {
  return h("div", {class: "dim-backdrop", "data-key": o.kind},
    h("section", {class: "centre-box", role: "dialog", "aria-modal": "true", "aria-labelledby": "title-uninstall",
      "aria-describedby": "uninstall-text"},
      overlayBar(act, o.busy, "Uninstall the mod?", h("h1", {class: "dialog-title", id: "title-uninstall"}, "Uninstall the mod?")),
      h("p", {class: "dialog-text", id: "uninstall-text"}, "Remove the mod from the game folder? Your saves and backups stay."),
      h("div", {class: "confirm-buttons"},
        h("button", {type: "button", class: "btn outline", disabled: o.busy, onclick: () => act.closeOverlay()}, "Cancel"),
        h("button", {type: "button", class: "btn red", disabled: o.busy, onclick: () => act.uninstall()},
          o.busy ? "Removing..." : "Uninstall"))));
}
