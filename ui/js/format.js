// Pure text rules of the page: labels, sizes, dates, durations and names.
// No DOM and no calls here, so they can be tested on their own.

// The text of a failed call: the error record's message, else the value
// itself as text (argument errors arrive as plain strings).
export function errorText(error) {
  if (error && typeof error === "object" && typeof error.message === "string") return error.message;
  return String(error);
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

export function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function backupLabel(backup) {
  const label = backup.label || "";
  if (label.endsWith("pre-restore")) return "Before restore";
  if (backup.auto) return "Automatic";
  if (label === "manual") return "Manual";
  return label;
}

// Numeric day, short month, numeric year, two-digit hour and minute, in the
// user's locale.
export function dateText(unix, locale) {
  return new Date(unix * 1000).toLocaleString(locale, {
    day: "numeric",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

// The date of each backup in a list: day, month, year, hour and minute, with
// the seconds added where two backups would otherwise read the same.
export function backupDates(backups, locale) {
  const plain = backups.map((b) => dateText(b.created_unix, locale));
  const seen = new Map();
  for (const text of plain) seen.set(text, (seen.get(text) || 0) + 1);
  return backups.map((b, i) => (seen.get(plain[i]) > 1 ? dateTextWithSeconds(b.created_unix, locale) : plain[i]));
}

export function dateTextWithSeconds(unix, locale) {
  return new Date(unix * 1000).toLocaleString(locale, {
    day: "numeric",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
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
