// A small element builder and a patch that brings the live page in line with
// a freshly built tree, so the page can render its whole state every time
// without losing focus, caret or scroll position.

const HANDLERS = ["onclick", "oninput", "onchange", "onkeydown", "onsubmit"];

// h("button", {class: "gold", disabled: true, onclick}, "Install mod")
// Props: on* handlers, `value`/`checked` as live properties, booleans as
// present-or-absent attributes, null/undefined/false skipped, the rest as
// attributes. Children: nodes, strings, numbers, arrays; null and false skipped.
export function h(tag, props, ...children) {
  const svg = tag === "svg" || tag === "path" || tag === "circle" || tag === "polyline";
  const el = svg ? document.createElementNS("http://www.w3.org/2000/svg", tag) : document.createElement(tag);
  append(el, children);
  for (const [key, value] of Object.entries(props || {})) {
    if (HANDLERS.includes(key)) el[key] = value;
    else if (key === "value") {
      el.value = value ?? "";
      el.setAttribute("data-value", el.value);
    } else if (key === "checked") el.checked = Boolean(value);
    else if (value === true) el.setAttribute(key, "");
    else if (value !== null && value !== undefined && value !== false) el.setAttribute(key, String(value));
  }
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false || child === "") continue;
    if (Array.isArray(child)) append(el, child);
    else if (child instanceof Node) el.appendChild(child);
    else el.appendChild(document.createTextNode(String(child)));
  }
}

function sameKind(a, b) {
  if (a.nodeType !== b.nodeType) return false;
  if (a.nodeType !== Node.ELEMENT_NODE) return true;
  return a.tagName === b.tagName && a.getAttribute("data-key") === b.getAttribute("data-key");
}

function patchAttributes(live, fresh) {
  for (const attr of Array.from(live.attributes)) {
    if (!fresh.hasAttribute(attr.name)) live.removeAttribute(attr.name);
  }
  for (const attr of Array.from(fresh.attributes)) {
    if (live.getAttribute(attr.name) !== attr.value) live.setAttribute(attr.name, attr.value);
  }
  for (const key of HANDLERS) {
    if (live[key] !== fresh[key]) live[key] = fresh[key];
  }
  if (fresh.hasAttribute("data-value") && live.value !== fresh.value) live.value = fresh.value;
  if ((live.type === "checkbox" || live.type === "radio") && live.checked !== fresh.checked) live.checked = fresh.checked;
}

// Makes live's children match fresh's children.
export function patchChildren(live, fresh) {
  const freshNodes = Array.from(fresh.childNodes);
  let index = 0;
  for (; index < freshNodes.length; index++) {
    const want = freshNodes[index];
    const have = live.childNodes[index];
    if (!have) {
      live.appendChild(want);
      continue;
    }
    if (!sameKind(have, want)) {
      live.replaceChild(want, have);
      continue;
    }
    if (have.nodeType === Node.ELEMENT_NODE) {
      patchAttributes(have, want);
      patchChildren(have, want);
      // A select's value follows its options, so set it once they are there.
      if (have.tagName === "SELECT" && want.hasAttribute("data-value")) have.value = want.getAttribute("data-value");
    } else if (have.nodeValue !== want.nodeValue) {
      have.nodeValue = want.nodeValue;
    }
  }
  while (live.childNodes.length > freshNodes.length) live.removeChild(live.lastChild);
}
