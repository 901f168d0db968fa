// Shows one call, one error, one argument error and one progress line going
// through the bridge. Options in the address's fragment, for the smoke test
// and the benchmark of the dev executable:
//   #report    tells the companion each result (dev_report) and sets the title
//   &exit=N    then asks the companion to end with code N (dev_exit)
const options = new URLSearchParams(location.hash.slice(1));
const reporting = options.has("report");
const list = document.getElementById("checks");

function show(name, ok, detail) {
  const item = document.createElement("li");
  item.className = ok ? "pass" : "fail";
  item.textContent = `${name}: ${detail}`;
  list.append(item);
  if (reporting) qmm.invoke("dev_report", {event: name, detail: {ok, detail}}).catch(() => {});
}

function message(reason) {
  return typeof reason === "string" ? reason : reason && reason.message;
}

if (reporting) {
  requestAnimationFrame(() => requestAnimationFrame(() => qmm.invoke("dev_report", {event: "painted"})));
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

Promise.all([call, error, argumentError, log]).then(() => {
  const failed = list.querySelectorAll("li.fail").length;
  if (reporting) document.title = failed === 0 ? "smoke: pass" : "smoke: fail";
  const exit = options.get("exit");
  if (reporting && exit !== null) qmm.invoke("dev_exit", {code: Number(exit)});
});
