// The footer: the saves status line, the Saves and Mod menus, About, and the
// game folder.
import {h} from "../dom.js";
import {icon, progressLine} from "./parts.js";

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
    item("Uninstall", () => act.askUninstall(), true));
}

function savesMenu(s, act) {
  const restoreOpen = s.overlay && s.overlay.kind === "restore";
  const item = (text, onclick) =>
    h("li", {role: "none"}, h("button", {type: "button", role: "menuitem", tabindex: "-1", disabled: s.saves.busy, onclick}, text));
  return h("ul", {class: "menu menu-saves", id: "saves-menu", role: "menu", "aria-label": "Saves"},
    item(s.saves.busy && !restoreOpen ? "Backing up..." : "Save backup now", () => act.backupNow()),
    item("Restore a backup...", () => act.openRestore()));
}

export function footer(s, act) {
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
    h("div", {class: "game-dir-row"},
      h("p", {class: "game-dir", title: s.gameDir}, s.gameDir),
      s.rememberedFolder && s.rememberedFolder === s.gameDir
        ? h("button", {type: "button", class: "link small", id: "forget-folder", onclick: () => act.forgetFolder()}, "Forget this folder")
        : null));
}
