// How the page's script modules depend on each other (node --test): no
// module imports one that imports it back, the views see the state only as
// the parameter they are given, and index.html preloads every module the page
// loads.
import test from "node:test";
import assert from "node:assert/strict";
import {readFileSync, readdirSync} from "node:fs";
import path from "node:path";
import {fileURLToPath} from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui");
const scripts = path.join(ui, "js");

function modules(folder = scripts) {
  return readdirSync(folder, {withFileTypes: true}).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return modules(full);
    return entry.name.endsWith(".js") ? [path.relative(scripts, full)] : [];
  });
}

// Static imports, as paths relative to ui/js.
function importsOf(name) {
  const text = readFileSync(path.join(scripts, name), "utf8");
  return Array.from(text.matchAll(/^import\s[^;]*?from\s*"([^"]+)";/gms), (m) =>
    path.relative(scripts, path.resolve(path.dirname(path.join(scripts, name)), m[1])));
}

const graph = new Map(modules().map((name) => [name, importsOf(name)]));

test("every import names a module of the page, and none leads back to itself", () => {
  for (const [name, imports] of graph) {
    for (const target of imports) assert.ok(graph.has(target), `${name} imports ${target}, which is not there`);
  }
  // Depth-first walk; a module met again while still on the path closes a circle.
  const done = new Set();
  const walk = (name, trail) => {
    if (trail.includes(name)) assert.fail(`import circle: ${[...trail.slice(trail.indexOf(name)), name].join(" -> ")}`);
    if (done.has(name)) return;
    for (const target of graph.get(name) || []) walk(target, [...trail, name]);
    done.add(name);
  };
  for (const name of graph.keys()) walk(name, []);
});

test("views and action areas import only what their layer may", () => {
  const pure = ["dom.js", "format.js", "selectors.js"];
  for (const [name, imports] of graph) {
    if (name.startsWith("views/")) {
      for (const target of imports) {
        assert.ok(pure.includes(target) || target.startsWith("views/"), `the view ${name} imports ${target}`);
      }
    }
    if (name.startsWith("actions/") && name !== "actions/index.js") {
      for (const target of imports) {
        assert.ok(["format.js", "selectors.js", "actions/shared.js"].includes(target), `the action area ${name} imports ${target}`);
      }
    }
  }
});

test("index.html loads main.js and preloads every module it reaches", () => {
  const html = readFileSync(path.join(ui, "index.html"), "utf8");
  assert.match(html, /<script type="module" src="js\/main\.js"><\/script>/);
  const preloaded = Array.from(html.matchAll(/<link rel="modulepreload" href="js\/([^"]+)">/g), (m) => m[1]).sort();
  const reached = new Set();
  const visit = (name) => {
    if (reached.has(name)) return;
    reached.add(name);
    for (const target of graph.get(name) || []) visit(target);
  };
  visit("main.js");
  assert.deepEqual(preloaded, [...reached].sort());
});
