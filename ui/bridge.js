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
// also loads it keeps the first copy.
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
  let listen = () => {};

  if (channel) {
    // The window: calls go out as script messages; replies and progress lines
    // come back as calls of __qmmBridge made by the window.
    Object.defineProperty(window, "__qmmBridge", {value: Object.freeze({reply: settle, event: dispatch})});
    send = (id, name, args) => channel.postMessage(JSON.stringify({id, name, args}));
  } else {
    // A browser: one POST per call, progress lines as server-sent events. The
    // secret travels in a cookie the bridge set when the page was opened.
    // Calls made after onLog wait until the event stream is open, so the
    // progress lines of those calls are not missed.
    let streamOpen = Promise.resolve();
    send = (id, name, args) => {
      const body = JSON.stringify(args);
      streamOpen
        .then(() =>
          fetch("/call/" + encodeURIComponent(name), {
            method: "POST",
            headers: {"Content-Type": "application/json"},
            credentials: "same-origin",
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
    let source = null;
    listen = () => {
      if (source) return;
      source = new EventSource("/events");
      streamOpen = new Promise((resolve) => {
        source.addEventListener("open", resolve, {once: true});
        source.addEventListener("error", resolve, {once: true});
      });
      source.addEventListener(LOG_EVENT, (event) => {
        let line;
        try {
          line = JSON.parse(event.data);
        } catch {
          return;
        }
        dispatch(LOG_EVENT, line);
      });
    };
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
      listen();
      return () => handlers.delete(handler);
    },
  };
  Object.defineProperty(window, "qmm", {value: Object.freeze(qmm)});
})();
