// The character dialogs: copy a character into a HALCYRON one, and delete one.
import {h} from "../dom.js";
import {levelLabel} from "../format.js";
import {dialogCharacters, halcyronCharacters} from "../selectors.js";
import {alert, characterRow, overlayFrame, rovingIndex, textField} from "./parts.js";

export function copyDialog(s, act, o) {
  const all = dialogCharacters(s);
  const candidates = all.filter((c) => c.halcyron !== true);
  const halcyron = halcyronCharacters(s);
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
    alert(s, act, o.error),
    h("button", {type: "button", class: "btn gold wide", disabled: !canCreate, onclick: () => act.requestCopy()},
      o.busy ? "Saving..." : "Create HALCYRON character"),
    h("p", {class: "small grey footnote"}, "It is created the next time you launch the game."));
}

export function deleteDialog(s, act, o) {
  const all = dialogCharacters(s);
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
    alert(s, act, o.error),
    h("button", {type: "button", class: "btn red wide", disabled: !canDelete, onclick: () => act.requestDelete()},
      o.busy ? "Backing up..." : o.name ? `Delete ${o.name}` : "Delete character"));
}

