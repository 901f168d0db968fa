// Small pieces every part of the page is built from: icons, links, alerts,
// the frame and bar of an overlay, pick-list rows and text fields.
import {h} from "../dom.js";
import {downloadShare, failureCopyText, failureLead, failureShown, levelLabel} from "../format.js";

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

// A red alert with its text. When the text shows a failed call the page
// noted, a plain sentence of what happened and what to do leads, with the
// text below. Its Copy control puts all of it, and the command's name, on
// the clipboard.
export function alert(s, act, text, id = null) {
  if (!text) return null;
  const failure = failureShown(s.failures, text);
  const lead = failureLead(failure, s.settings.service_host);
  const key = id || "dialog-alert";
  const copied = s.copied === key;
  return h("div", {class: "alert alert-error alert-copyable", role: "alert", id},
    h("div", {class: "alert-text"},
      lead ? h("p", {class: "alert-lead"}, lead) : null,
      h("p", {class: lead ? "alert-detail" : null}, text)),
    h("button", {
      type: "button",
      class: "link alert-copy",
      title: "Copy this message",
      onclick: () => act.copyText(failureCopyText(text, lead, failure && failure.command), key),
    }, copied ? "Copied" : "Copy"));
}

// A short emerald line: how a change the player asked for ended.
export function resultLine(text) {
  return text ? h("p", {class: "box box-emerald result-line", role: "status", id: "result-line"}, text) : null;
}

// The last progress line of the work under way, under its busy text.
// A download's line comes with a bar of the share that has arrived.
export function progressLine(s) {
  if (!s.progressLine) return null;
  const share = downloadShare(s.progressLine);
  return [
    h("p", {class: "progress-line small grey", "aria-hidden": "true"}, s.progressLine),
    share === null ? null : h("div", {class: "progress-bar", "aria-hidden": "true"},
      h("div", {class: "progress-fill", style: `width: ${Math.round(share * 100)}%`})),
  ];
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
