// The whole page, rendered from the state: every render builds the whole
// tree and patches the live page to match it. Views receive the state and
// the actions: their controls call actions, except that a form's own fields
// (the folder field, an overlay's inputs, pick and log toggle) are written in
// place by their handlers, which then call `changed`.
import {h, patchChildren} from "../dom.js";
import {copyDialog, deleteDialog} from "./character_dialogs.js";
import {aboutDialog, restoreDialog, supportDialog, uninstallDialog, updatePlayDialog} from "./dialogs.js";
import {footer} from "./footer.js";
import {launchPanel} from "./launch.js";
import {header, mainArea} from "./screen.js";

export function page(s, act) {
  return h("div", null,
    h("div", {class: "art", "aria-hidden": "true"}),
    h("div", {class: "shell", inert: Boolean(s.overlay), "aria-hidden": s.overlay ? "true" : null},
      header(), mainArea(s, act), footer(s, act)),
    overlay(s, act));
}

export function render(root, s, act) {
  patchChildren(root, page(s, act));
  const menu = s.menu ? document.getElementById(`${s.menu}-menu`) : null;
  if (menu) placeMenu(menu);
  fitFields();
}

// The launch option's field grows with its wrapped text through the style
// sheet's `field-sizing`. The window's engine (WebKitGTK) has no such rule
// and would show one line of it, so there the field is given the height of
// its text after each render and when the window's width changes.
const sizesItself = typeof CSS !== "undefined" && CSS.supports("field-sizing", "content");

export function fitFields() {
  if (sizesItself) return;
  const field = document.getElementById("launch-option");
  if (!field) return;
  field.style.height = "auto";
  // Heights are border-box: the text's height plus the field's own borders.
  const borders = field.offsetHeight - field.clientHeight;
  field.style.height = `${field.scrollHeight + borders}px`;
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
    case "uninstall": return uninstallDialog(s, act, o);
    default: return null;
  }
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
