// Just enough of a document for dom.js's `h` to build a page's tree in node,
// and a few ways to look into that tree.

class FakeNode {}

class FakeText extends FakeNode {
  constructor(text) {
    super();
    this.nodeType = 3;
    this.nodeValue = text;
  }
  get textContent() {
    return this.nodeValue;
  }
}

class FakeElement extends FakeNode {
  constructor(tag) {
    super();
    this.nodeType = 1;
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.childNodes = [];
  }
  appendChild(child) {
    this.childNodes.push(child);
    return child;
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
  get textContent() {
    return this.childNodes.map((child) => child.textContent).join("");
  }
}

export function installFakeDom() {
  globalThis.Node = FakeNode;
  globalThis.document = {
    createElement: (tag) => new FakeElement(tag),
    createElementNS: (namespace, tag) => new FakeElement(tag),
    createTextNode: (text) => new FakeText(String(text)),
  };
}

// Every element under root (root included) that `match` accepts.
export function findAll(root, match) {
  const found = [];
  const walk = (node) => {
    if (node.nodeType !== 1) return;
    if (match(node)) found.push(node);
    node.childNodes.forEach(walk);
  };
  walk(root);
  return found;
}

export function byId(root, id) {
  return findAll(root, (el) => el.getAttribute("id") === id)[0] || null;
}

export function byClass(root, name) {
  return findAll(root, (el) => (el.getAttribute("class") || "").split(" ").includes(name));
}

// Buttons by their text, exactly.
export function buttons(root, text) {
  return findAll(root, (el) => el.tagName === "BUTTON" && el.textContent === text);
}
