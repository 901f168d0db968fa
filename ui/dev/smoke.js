// Shows one call, one error, one argument error and one progress line going
// through the bridge. Options in the address's fragment, for the smoke test
// and the benchmark of the dev executable:
//   #report    tells the companion each result (dev_report) and sets the title
//   &exit=N    then asks the companion to end with code N (dev_exit)
//   &navigate  also tries to leave the page and open a window (the window refuses both)
const options = new URLSearchParams(location.hash.slice(1));
const reporting = options.has("report");
const list = document.getElementById("checks");

function show(name, ok, detail) {
  const item = document.createElement("li");
  item.className = ok ? "pass" : "fail";
  item.textContent = `${name}: ${detail}`;
  list.append(item);
  // The report's own call is waited for too: otherwise the exit the page asks
  // for last could overtake it.
  return reporting ? qmm.invoke("dev_report", {event: name, detail: {ok, detail}}).catch(() => {}) : Promise.resolve();
}

function message(reason) {
  return typeof reason === "string" ? reason : reason && reason.message;
}

if (reporting) {
  // Two frames after the first script ran: the page is on screen. The time is
  // the page's own clock, in Unix milliseconds.
  requestAnimationFrame(() =>
    requestAnimationFrame(() =>
      qmm.invoke("dev_report", {event: "painted", detail: {at: performance.timeOrigin + performance.now(), width: innerWidth}}),
    ),
  );
}

const logLine = new Promise((resolve) => {
  const stop = qmm.onLog((line) => {
    stop();
    resolve(line);
  });
});

const call = qmm.invoke("is_game_running").then(
  (value) => show("call", typeof value === "boolean", `is_game_running answered ${value}`),
  (reason) => show("call", false, message(reason)),
);
const error = qmm.invoke("resolve_game_path", {path: "   "}).then(
  () => show("error", false, "an empty path was accepted"),
  (reason) => show("error", reason && reason.kind === "invalid_input", message(reason)),
);
const argumentError = qmm.invoke("resolve_game_path", {}).then(
  () => show("argument_error", false, "a missing key was accepted"),
  (reason) => show("argument_error", typeof reason === "string", message(reason)),
);
// Only the dev executable has dev_emit_log; the release one has no command
// that logs without a game to find.
const log = qmm.invoke("dev_emit_log", {message: "smoke line"}).then(
  () => logLine.then((line) => show("log", line.message === "smoke line" && line.unix > 0, line.message)),
  (reason) => show("log", false, message(reason)),
);

// The page's content security policy forbids evaluating text as code.
let evaluated = false;
try {
  evaluated = Function("return true")();
} catch {
  evaluated = false;
}
show("csp", !evaluated, evaluated ? "text was evaluated as code" : "evaluating text as code was refused");

// Leaving the page is refused by the window (a browser lets a page leave,
// so this runs only when asked): the script is still here afterwards.
const stayed = !options.has("navigate") ? Promise.resolve() : new Promise((resolve) => {
  const popup = window.open("https://example.org/", "_blank");
  location.href = "https://example.org/";
  setTimeout(() => {
    show("navigation", popup === null, popup === null ? "stayed on the page" : "a new window opened");
    resolve();
  }, 300);
});

Promise.all([call, error, argumentError, log, stayed]).then(() => {
  const failed = list.querySelectorAll("li.fail").length;
  if (reporting) document.title = failed === 0 ? "smoke: pass" : "smoke: fail";
  const exit = options.get("exit");
  if (reporting && exit !== null) qmm.invoke("dev_exit", {code: Number(exit)});
});
