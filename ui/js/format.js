// Pure text rules of the page: labels, sizes, dates, durations and names.
// No DOM and no calls here, so they can be tested on their own.

// The text of a failed call: the error record's message, else the value
// itself as text (argument errors arrive as plain strings).
export function errorText(error) {
  if (error && typeof error === "object" && typeof error.message === "string") return error.message;
  return String(error);
}

// A failure as the page keeps it: the command that failed, the error's kind,
// its text, and the step of the command it stopped at (`during`), when the
// companion says so.
export function failureOf(command, error) {
  const record = error && typeof error === "object" ? error : {};
  return {
    command,
    kind: typeof record.kind === "string" ? record.kind : null,
    message: errorText(error),
    during: typeof record.during === "string" ? record.during : null,
  };
}

// The plain sentence an alert leads with for the failures players meet most,
// saying what happened and what to do; null for the others, whose own text
// says it. `host` is the service host.
export function failureLead(failure, host) {
  if (!failure) return null;
  const {command, kind, message, during} = failure;
  if (during === "automatic_backup") {
    const what = command === "toggle_mod_active" ? "The mod was not switched on" : "The mod was not installed";
    return `${what}: the automatic backup of your saves failed first. Nothing in the game folder was changed.`;
  }
  if (command === "send_support_logs") {
    if (kind === "io" && /LogOutput\.log/.test(message) && /\(os error [23]\)$/.test(message)) {
      return "There is no mod log yet. Start the game once with the mod, then send logs again.";
    }
    const status = /upload failed \(HTTP (\d+)\)$/.exec(message);
    if (status) return serviceAnswered(host, Number(status[1]));
    if (message.endsWith(`could not reach ${host}`)) return `${host} could not be reached. Check your connection, then try again.`;
    return null;
  }
  if (command === "install_mod" || command === "install_app_update") {
    if (kind === "payload_missing" || (kind === "payload_invalid" && /download of .* failed or was incomplete/.test(message))) {
      return `The download from ${host} did not complete. Check your connection and try again in a few minutes.`;
    }
    if (kind === "payload_invalid" && message.includes(`could not reach ${host}`)) {
      return `${host} could not be reached. Check your connection, then try again.`;
    }
  }
  return null;
}

function serviceAnswered(host, status) {
  if (status >= 500 || status === 429 || status === 408) {
    return `${host} is busy or down right now (it answered ${status}). Try again in a few minutes.`;
  }
  return `${host} refused the log (it answered ${status}). Trying again will not help: ask on the Discord.`;
}

// The recorded failure an alert's text shows: the text is the failure's
// message itself or ends with it ("Restore failed: {}").
export function failureShown(failures, text) {
  return failures.find((f) => f.message && (text === f.message || text.endsWith(`: ${f.message}`) || text.endsWith(f.message))) || null;
}

// What an alert's Copy control puts on the clipboard: the lead, the text
// shown, and the failed command's name.
export function failureCopyText(text, lead, command) {
  return [lead, text, command ? `Command: ${command}` : null].filter(Boolean).join("\n");
}

export function isGameRunning(error) {
  return Boolean(error && typeof error === "object" && error.kind === "game_running");
}

// The page's mod state for a status record's `state`.
export function modStateOf(state) {
  switch (state) {
    case "enabled": return "modded";
    case "disabled": return "disabled";
    case "broken": return "broken";
    case "foreign": return "foreign";
    default: return "vanilla";
  }
}

// "Lv 42 · Warden", "Lv 42", or "" when the entry has no level.
export function levelLabel(entry) {
  if (!entry || entry.level === undefined || entry.level === null) return "";
  const cls = entry.className;
  return cls && cls !== "None" ? `Lv ${entry.level} · ${cls}` : `Lv ${entry.level}`;
}

// Characters are counted as the page sees them (code points), so a name of
// letters outside the basic plane is never cut in half.
export function defaultCopyName(name) {
  const head = Array.from(name).slice(0, 21).join("");
  return head.replace(/\s+$/u, "") + " HC";
}

// The share of a download a progress line reports ("…: 1.2 MB of 3.4 MB..."),
// from 0 to 1; null for a line without both amounts.
export function downloadShare(line) {
  const m = /: (\d+(?:\.\d+)?) (B|KB|MB) of (\d+(?:\.\d+)?) (B|KB|MB)\.\.\.$/.exec(line || "");
  if (!m) return null;
  const unit = {B: 1, KB: 1024, MB: 1024 * 1024};
  const total = Number(m[3]) * unit[m[4]];
  return total > 0 ? Math.min(1, (Number(m[1]) * unit[m[2]]) / total) : null;
}

export function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// What a backup was made for, read from its label: the automatic ones by
// their occasion, a character delete's by the character (its name as the
// page knows it when `names` holds it, else the label's words).
export function backupLabel(backup, names = []) {
  const label = backup.label || "";
  if (label.endsWith("pre-restore")) return "Before restore";
  if (label === "auto-install") return "Before installing the mod";
  if (label === "auto-enable") return "Before switching the mod on";
  if (backup.auto) return "Automatic";
  if (label === "manual") return "Manual";
  const deleted = /^before-deleting-(.+)$/.exec(label);
  if (deleted) {
    const known = names.find((name) => labelSlug(name) === deleted[1]);
    return `Before deleting ${known || deleted[1].replaceAll("-", " ")}`;
  }
  return label;
}

// The backend's slug of a label: ASCII letters lower-cased and digits kept,
// every other run of characters one "-", none at either end.
export function labelSlug(text) {
  const slug = Array.from(text.trim()).slice(0, 40)
    .map((c) => (/[A-Za-z0-9]/.test(c) ? c.toLowerCase() : "-"))
    .join("")
    .replace(/-+/g, "-")
    .replace(/^-|-$/g, "");
  return slug || "manual";
}

// Numeric day, short month, numeric year, two-digit hour and minute (and
// second when asked), in the user's locale.
export function dateText(unix, locale, {seconds = false} = {}) {
  return new Date(unix * 1000).toLocaleString(locale, {
    day: "numeric",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    ...(seconds ? {second: "2-digit"} : {}),
  });
}

// The date of each backup in a list: day, month, year, hour and minute, with
// the seconds added where two backups would otherwise read the same.
export function backupDates(backups, locale) {
  const plain = backups.map((b) => dateText(b.created_unix, locale));
  const seen = new Map();
  for (const text of plain) seen.set(text, (seen.get(text) || 0) + 1);
  return backups.map((b, i) => (seen.get(plain[i]) > 1 ? dateText(b.created_unix, locale, {seconds: true}) : plain[i]));
}

// "1:02:03" from an hour on, else "2:03".
export function durationText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, "0");
  if (hours > 0) return `${hours}:${String(minutes).padStart(2, "0")}:${rest}`;
  return `${minutes}:${rest}`;
}

// Steps of the launch panel for a progress record (null before the first
// answer) and the launch's pending copy and delete names.
// `seenRunning`: the game ran in this launch, so Steam started it even when
// it has ended since.
export function launchSteps(progress, copyName, deleteName, seenRunning = false) {
  const p = progress || {};
  const steps = [
    {label: "Starting Quorvale through Steam", done: Boolean(p.running || p.started || seenRunning)},
    {label: "Loading the mod loader", done: Boolean(p.loader)},
    {
      label: p.mod_version ? `HALCYRON mod ${p.mod_version} loaded` : "Loading the HALCYRON mod",
      done: Boolean(p.mod_ready),
    },
  ];
  if (copyName) steps.push({label: `Creating "${copyName}"`, done: Boolean(p.menu)});
  if (deleteName) steps.push({label: `Deleting "${deleteName}"`, done: Boolean(p.menu)});
  steps.push({label: "Ready at the main menu", done: Boolean(p.menu)});
  return steps;
}
