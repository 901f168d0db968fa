// Checks of the page that the screenshots run at each size (axe-core, Play
// and the alert in view, close buttons reachable), and ways for a flow to
// answer or hold the page's calls to the companion.
import {readFileSync} from "node:fs";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const source = path.resolve(here, "../..");
const axeSource = readFileSync(path.join(source, "node_modules/axe-core/axe.min.js"), "utf8");

// Runs axe-core on the page as it is and answers the serious and critical
// violations, one line each.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {resultTypes: ["violations"]});
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.impact} ${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

// The main screen at the window's size: Play and the error alert, where
// shown, lie inside the visible part of the main area.
export async function mainControlsInView(page) {
  return page.evaluate(() => {
    if (document.querySelector("[role=dialog]")) return [];
    const main = document.querySelector("main");
    if (!main) return [];
    const area = main.getBoundingClientRect();
    const top = Math.max(area.top, 0);
    const bottom = Math.min(area.bottom, window.innerHeight);
    const hidden = [];
    for (const id of ["play", "error-alert"]) {
      const el = document.getElementById(id);
      if (!el) continue;
      const r = el.getBoundingClientRect();
      if (r.top < top - 1 || r.bottom > bottom + 1) hidden.push(`#${id} at ${Math.round(r.top)}..${Math.round(r.bottom)} outside ${Math.round(top)}..${Math.round(bottom)}`);
    }
    return hidden;
  });
}

// An open overlay's close button, with the overlay scrolled to its end:
// answers what is wrong (it left the window, or something covers it).
export async function closeButtonReachable(page) {
  return page.evaluate(() => {
    const close = document.querySelector("[role=dialog] .close");
    if (!close) return null;
    const scroller = close.closest(".overlay, .dim-backdrop");
    const top = scroller.scrollTop;
    scroller.scrollTop = scroller.scrollHeight;
    const r = close.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    let problem = null;
    if (r.top < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) problem = "the close button left the window";
    else if (!hit || !close.contains(hit)) problem = `the close button is covered by ${hit ? hit.outerHTML.slice(0, 60) : "nothing"}`;
    scroller.scrollTop = top;
    return problem;
  });
}

// Answers the page's next calls of one command itself: `answer(args)`
// answers {value} or {error}, or undefined to let the call through. The
// answer travels the way the bridge sends replies.
export async function answerCall(page, name, answer) {
  await page.route(`**/call/${name}`, async (route) => {
    let args = {};
    try {
      args = JSON.parse(route.request().postData() || "{}");
    } catch {
      // not JSON: let the companion answer it
    }
    const reply = answer(args);
    if (!reply) return route.fallback();
    const envelope = "error" in reply ? {kind: "error", payload: reply.error} : {kind: "value", payload: reply.value};
    return route.fulfill({status: 200, contentType: "application/json", body: JSON.stringify(envelope)});
  });
}

// Holds the page's calls of one command until release() is called: the
// companion carries each call out at once and its reply waits (so progress
// lines are sent), or with {before: true} the call itself waits.
export async function holdCall(page, name, {before = false} = {}) {
  const held = [];
  let released = false;
  let arrived = () => {};
  const first = new Promise((resolve) => (arrived = resolve));
  await page.route(`**/call/${name}`, async (route) => {
    if (released) return route.fallback();
    if (before) {
      held.push(() => route.fallback());
    } else {
      const response = await route.fetch();
      held.push(() => route.fulfill({response}));
    }
    arrived();
  });
  return {
    count: () => held.length,
    arrived: () => first,
    async release() {
      released = true;
      for (const go of held.splice(0)) await go();
      await page.unroute(`**/call/${name}`);
    },
  };
}
