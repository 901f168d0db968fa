// The page's one way to the companion, the same file in the window and in a
// browser, so the page cannot tell the two apart:
//
//   qmm.invoke(name, args) -> Promise
//     resolves with the command's value; rejects with its error record
//     {kind, message}, or with a plain string when the arguments were refused
//     or the command is unknown.
//   qmm.onLog(handler) -> function that unsubscribes
//     handler({unix, message}) for every "installer://log" progress line.
//
// The window injects this file before the page's own scripts run; a page that
// also loads it keeps the first copy. A page not opened by the companion (a
// plain file, a static server) gets no bridge and runs on its sample data.
(() => {
  "use strict";
  if (window.qmm) return;

  const LOG_EVENT = "installer://log";
  const pending = new Map();
  const handlers = new Set();
  let nextId = 1;

  function settle(id, envelope) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (envelope && envelope.kind === "value") call.resolve(envelope.payload);
    else call.reject(envelope ? envelope.payload : "the companion sent no reply");
  }

  function dispatch(name, payload) {
    if (name !== LOG_EVENT) return;
    for (const handler of handlers) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qmm;
  let send;

  if (channel) {
    // The window: calls go out as script messages; replies and progress lines
    // come back as calls of __qmmBridge made by the window.
    Object.defineProperty(window, "__qmmBridge", {value: Object.freeze({reply: settle, event: dispatch})});
    send = (id, name, args) => channel.postMessage(JSON.stringify({id, name, args}));
  } else {
    // A browser, served by the companion's bridge. The address the page was
    // opened with carries the secret (or a one-time ticket that buys it) in
    // its fragment, which is never sent to a server; the page keeps the
    // secret in its own session storage (per origin, so per port) and sends
    // it in a header with every call and with the event stream. Without
    // either the page was not opened by the companion: no bridge then.
    const secret = takeSecret();
    if (!secret) return;
    const header = (value) => ({"X-QMM-Secret": value});
    send = (id, name, args) => {
      const body = JSON.stringify(args);
      secret
        .then((value) =>
          fetch("/call/" + encodeURIComponent(name), {
            method: "POST",
            headers: {"Content-Type": "application/json", ...header(value)},
            credentials: "omit",
            body,
          }),
        )
        .then((response) => {
          if (response.ok) return response.json();
          if (response.status === 404) return {kind: "unknown_command", payload: "unknown command " + name};
          return response.text().then((text) => ({kind: "refused", payload: text.trim() || "HTTP " + response.status}));
        })
        .then(
          (envelope) => settle(id, envelope),
          () => settle(id, {kind: "refused", payload: "The companion is not running."}),
        );
    };
    // The event stream stays open while the page lives: besides carrying the
    // progress lines it tells the companion that a page is still there.
    // Calls wait until it is open, so their progress lines are not missed.
    const streamOpen = secret.then((value) => openEvents(value)).catch(() => {});
    const sendNow = send;
    send = (id, name, args) => streamOpen.then(() => sendNow(id, name, args));
  }

  function takeSecret() {
    const KEY = "qmm-secret";
    const kept = [];
    let secret = null;
    let ticket = null;
    for (const item of location.hash.replace(/^#/, "").split("&")) {
      if (item.startsWith("qmm-secret=")) secret = item.slice("qmm-secret=".length);
      else if (item.startsWith("qmm-ticket=")) ticket = item.slice("qmm-ticket=".length);
      else if (item) kept.push(item);
    }
    if (secret !== null || ticket !== null) {
      // The address bar, and a bookmark made of it, forget the secret.
      history.replaceState(history.state, "", location.pathname + location.search + (kept.length ? "#" + kept.join("&") : ""));
    }
    const store = (value) => {
      try {
        sessionStorage.setItem(KEY, value);
      } catch {
        // storage refused: the secret lives as long as this page
      }
      return value;
    };
    if (secret) return Promise.resolve(store(secret));
    if (ticket) {
      return fetch("/session", {method: "POST", headers: {"X-QMM-Ticket": ticket}, credentials: "omit"})
        .then((response) => (response.ok ? response.json() : Promise.reject(new Error("HTTP " + response.status))))
        .then((answer) => store(String(answer.secret)));
    }
    let known = null;
    try {
      known = sessionStorage.getItem(KEY);
    } catch {
      known = null;
    }
    return known ? Promise.resolve(known) : null;
  }

  // Reads the server-sent events of /events through fetch, which can carry
  // the secret in a header as no EventSource can.
  function openEvents(value) {
    return fetch("/events", {headers: {"X-QMM-Secret": value}, credentials: "omit"}).then((response) => {
      if (!response.ok || !response.body) return;
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let pendingText = "";
      const pump = () =>
        reader.read().then(({done, value: chunk}) => {
          if (done) return;
          pendingText += decoder.decode(chunk, {stream: true});
          let end;
          while ((end = pendingText.indexOf("\n\n")) >= 0) {
            deliverEvent(pendingText.slice(0, end));
            pendingText = pendingText.slice(end + 2);
          }
          return pump();
        });
      pump().catch(() => {});
    });
  }

  function deliverEvent(block) {
    let name = "message";
    const data = [];
    for (const line of block.split("\n")) {
      if (line.startsWith("event:")) name = line.slice(6).trim();
      else if (line.startsWith("data:")) data.push(line.slice(5).replace(/^ /, ""));
    }
    if (!data.length) return;
    let payload;
    try {
      payload = JSON.parse(data.join("\n"));
    } catch {
      return;
    }
    dispatch(name, payload);
  }

  const qmm = {
    invoke(name, args = {}) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, {resolve, reject});
        try {
          send(id, String(name), args);
        } catch (error) {
          pending.delete(id);
          reject(String(error));
        }
      });
    },
    onLog(handler) {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
  };
  Object.defineProperty(window, "qmm", {value: Object.freeze(qmm)});
})();
