// Small pieces every part of the page is built from: icons, links, alerts,
// the frame and bar of an overlay, pick-list rows and text fields.
import {h} from "../dom.js";
import {levelLabel} from "../format.js";

export function icon(name) {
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
export function overlayBar(act, busy, label, title) {
  return h("div", {class: `overlay-bar${title ? "" : " bare"}`}, title || null, closeButton(act, busy, label));
}

export function link(text, onclick, props = {}) {
  return h("button", {type: "button", class: "link", onclick, ...props}, text);
}

export function alert(text, kind = "error", id = null) {
  if (!text) return null;
  return h("div", {class: `alert alert-${kind}`, role: kind === "error" ? "alert" : null, id}, text);
}

// The last progress line of the work under way, under its busy text.
export function progressLine(s) {
  return s.progressLine ? h("p", {class: "progress-line small grey", "aria-hidden": "true"}, s.progressLine) : null;
}

export function overlayFrame(o, act, title, busy, ...content) {
  const id = `title-${o.kind}`;
  return h("section", {class: `overlay overlay-${o.kind}`, role: "dialog", "aria-modal": "true", "aria-labelledby": id, "data-key": o.kind},
    h("div", {class: "overlay-body"},
      overlayBar(act, busy, title, h("h1", {class: "dialog-title", id}, title)),
      ...content));
}

// A pick list has one Tab stop: the selected row, else the first.
export function rovingIndex(selected, index, anySelected) {
  return selected || (!anySelected && index === 0) ? "0" : "-1";
}

export function textField(props) {
  return h("input", {type: "text", autocomplete: "off", spellcheck: "false", autocapitalize: "off", autocorrect: "off", ...props});
}

export function characterRow(c, extra) {
  return h("div", {class: "char-row"},
    h("span", {class: "char-name"}, c.name, extra || null),
    h("span", {class: "char-level mono"}, levelLabel(c)));
}
