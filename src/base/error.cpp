/*
 * Builds command errors and renders them as text and JSON. Each factory pairs one ErrorKind with
 * the payload type that message() later reads back for that kind, so factory and case must change
 * together. Errors that carry a context and a cause go through failure(), which also records
 * whether access was denied. to_json() then puts the code, the rendered message and, when set,
 * `during` into one record.
 */
#include "base/error.h"

#include <cstring>

#include <fmt/format.h>

namespace qmm {

// There is no default label, so a compiler that checks enum switches can point out a kind without
// a code.
std::string_view error_kind_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::steam_not_found: return "steam_not_found";
    case ErrorKind::game_not_found: return "game_not_found";
    case ErrorKind::invalid_game_dir: return "invalid_game_dir";
    case ErrorKind::vdf: return "vdf";
    case ErrorKind::io: return "io";
    case ErrorKind::zip: return "zip";
    case ErrorKind::payload_missing: return "payload_missing";
    case ErrorKind::payload_invalid: return "payload_invalid";
    case ErrorKind::conflict: return "conflict";
    case ErrorKind::foreign_loader: return "foreign_loader";
    case ErrorKind::not_installed: return "not_installed";
    case ErrorKind::broken: return "broken";
    case ErrorKind::game_running: return "game_running";
    case ErrorKind::save_root_not_found: return "save_root_not_found";
    case ErrorKind::backup_not_found: return "backup_not_found";
    case ErrorKind::backup_corrupt: return "backup_corrupt";
    case ErrorKind::unsafe_archive_path: return "unsafe_archive_path";
    case ErrorKind::invalid_input: return "invalid_input";
    case ErrorKind::busy: return "busy";
    case ErrorKind::launch: return "launch";
  }
  // Reached only by a value that matches no case above; it is reported as a plain io error.
  return "io";
}

// This and describe_os_error both end in OsError's describe(), so an errno and an error_code are
// worded by the same code.
std::string describe_errno(int err) { return OsError::from_errno(err).describe(); }

std::string describe_os_error(const std::error_code& ec) { return OsError{ec.value(), ec.message()}.describe(); }

// Changes only a first letter from a to z: "example.org" becomes "Example.org", while an empty
// host or one starting with a digit comes back as it was. The range test does not depend on the
// locale.
std::string capitalised_host(std::string_view host) {
  std::string out(host);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

namespace {

CommandError make(ErrorKind kind, CommandError::Payload payload = {}) { return CommandError{kind, std::move(payload)}; }

// Context says what was being done and cause says why it failed; message() joins them as "context:
// cause". The restore searches the context for the save folder's displayed path to decide whether
// to add its hint, so rewording a context or changing how its path is shown can switch that hint
// off. The denied flag travels beside the text because the words alone do not give it reliably.
CommandError failure(ErrorKind kind, std::string context, std::string cause, bool access_denied = false) {
  CommandError e = make(kind, CommandError::Failure{std::move(context), std::move(cause)});
  e.access_denied = access_denied;
  return e;
}

// An empty list becomes the word "nothing", so a message reads "(checked: nothing)" rather than
// ending in an empty bracket; two paths are joined as "first, second".
std::string joined_or_nothing(const std::vector<std::string>& paths) {
  if (paths.empty()) return "nothing";
  return fmt::format("{}", fmt::join(paths, ", "));
}

// The payload the factories gave `kind`; an empty one should a record have
// been put together by hand with another, so rendering never fails.
template <class P>
const P& held(const CommandError::Payload& payload) {
  // One constant per payload type, living as long as the program, so the returned reference never
  // dangles when the payload is of another type. In the matching case the reference points into
  // the payload and is good only as long as that is.
  static const P empty{};
  // get_if gives null on a mismatch, where std::get would throw in the middle of reporting an
  // error.
  const P* p = std::get_if<P>(&payload);
  return p ? *p : empty;
}

}  // namespace

CommandError CommandError::steam_not_found(std::vector<std::string> checked) {
  return make(ErrorKind::steam_not_found, Checked{std::move(checked)});
}
// Shares the Checked payload with the Steam and save folder errors, but message() prints only the
// count: two libraries give "checked 2 libraries".
CommandError CommandError::game_not_found(std::vector<std::string> libraries) {
  return make(ErrorKind::game_not_found, Checked{std::move(libraries)});
}
CommandError CommandError::invalid_game_dir(std::string path, std::string reason) {
  return make(ErrorKind::invalid_game_dir, NotGameDir{std::move(path), std::move(reason)});
}
CommandError CommandError::vdf(std::string path, std::uint32_t line, std::string message) {
  return make(ErrorKind::vdf, Parse{std::move(path), line, std::move(message)});
}
// The denied flag is taken here, while the system code is still at hand; after this only the
// description is kept.
CommandError CommandError::io(std::string context, const std::error_code& ec) {
  return failure(ErrorKind::io, std::move(context), describe_os_error(ec), OsError::from_error_code(ec).access_denied);
}
CommandError CommandError::io_errno(std::string context, int err) {
  return failure(ErrorKind::io, std::move(context), describe_errno(err), OsError::from_errno(err).access_denied);
}
CommandError CommandError::io(std::string context, const OsError& err) {
  return failure(ErrorKind::io, std::move(context), err.describe(), err.access_denied);
}
// For causes that come as words without a system code, such as a missing data folder. With no code
// to judge by, access_denied stays false.
CommandError CommandError::io_text(std::string context, std::string cause) {
  return failure(ErrorKind::io, std::move(context), std::move(cause));
}
// Uses the same payload as the io errors, which lets message() render both kinds in one case.
CommandError CommandError::zip(std::string context, std::string cause) {
  return failure(ErrorKind::zip, std::move(context), std::move(cause));
}
CommandError CommandError::payload_missing(std::string path) {
  return make(ErrorKind::payload_missing, Path{std::move(path)});
}
CommandError CommandError::payload_invalid(std::string reason) {
  return make(ErrorKind::payload_invalid, Reason{std::move(reason)});
}
CommandError CommandError::conflict(std::vector<std::string> names) {
  return make(ErrorKind::conflict, Names{std::move(names)});
}
// Stores the game folder as a Path, the payload that payload_missing and backup_not_found use too;
// the kind alone decides the sentence around it.
CommandError CommandError::foreign_loader(std::string game_dir) {
  return make(ErrorKind::foreign_loader, Path{std::move(game_dir)});
}
CommandError CommandError::not_installed() { return make(ErrorKind::not_installed); }
CommandError CommandError::broken(std::string reason) { return make(ErrorKind::broken, Reason{std::move(reason)}); }
CommandError CommandError::game_running() { return make(ErrorKind::game_running); }
CommandError CommandError::save_root_not_found(std::vector<std::string> checked) {
  return make(ErrorKind::save_root_not_found, Checked{std::move(checked)});
}
CommandError CommandError::backup_not_found(std::string path) {
  return make(ErrorKind::backup_not_found, Path{std::move(path)});
}
CommandError CommandError::backup_corrupt(std::string reason) {
  return make(ErrorKind::backup_corrupt, Reason{std::move(reason)});
}
CommandError CommandError::unsafe_archive_path(std::string entry) {
  return make(ErrorKind::unsafe_archive_path, Entry{std::move(entry)});
}
CommandError CommandError::invalid_input(std::string reason) {
  return make(ErrorKind::invalid_input, Reason{std::move(reason)});
}
CommandError CommandError::busy() { return make(ErrorKind::busy); }
CommandError CommandError::launch(std::string reason) { return make(ErrorKind::launch, Reason{std::move(reason)}); }

std::string CommandError::message(std::string_view service_host) const {
  // A payload holds one type at a time, so at least two of these three references point to the
  // empty constants. Reading them before the switch is harmless, as each case uses only the one
  // its own factory filled.
  const auto& checked = held<Checked>(payload).paths;
  const auto& path = held<Path>(payload).path;
  const auto& reason = held<Reason>(payload).reason;
  switch (kind) {
    case ErrorKind::steam_not_found:
      return fmt::format("Steam installation not found (checked: {})", joined_or_nothing(checked));
    case ErrorKind::game_not_found:
      return fmt::format("Quorvale is not installed in any Steam library (checked {} libraries)", checked.size());
    case ErrorKind::invalid_game_dir: {
      const auto& dir = held<NotGameDir>(payload);
      return fmt::format("{} is not a Quorvale install: {}", dir.path, dir.reason);
    }
    case ErrorKind::vdf: {
      const auto& parse = held<Parse>(payload);
      return fmt::format("could not parse {}: line {}: {}", parse.path, parse.line, parse.message);
    }
    case ErrorKind::io:
    case ErrorKind::zip: {
      const auto& failure = held<Failure>(payload);
      return fmt::format("{}: {}", failure.context, failure.cause);
    }
    case ErrorKind::payload_missing: return fmt::format("installer payload missing: {}", path);
    case ErrorKind::payload_invalid: return fmt::format("installer payload is invalid: {}", reason);
    case ErrorKind::conflict:
      return fmt::format("refusing to overwrite files the installer does not own: {}",
                         fmt::join(held<Names>(payload).names, ", "));
    // The only message that uses `service_host`; for every other kind the argument makes no
    // difference.
    case ErrorKind::foreign_loader:
      return fmt::format("a mod loader not installed by {} is present in {}; remove it first",
                         capitalised_host(service_host), path);
    case ErrorKind::not_installed: return "Halcyron mod is not installed";
    case ErrorKind::broken: return fmt::format("mod install is damaged: {}. Reinstall to repair", reason);
    case ErrorKind::game_running: return "Quorvale is running; close the game first";
    case ErrorKind::save_root_not_found:
      return fmt::format("no Quorvale save folder found (checked: {})", joined_or_nothing(checked));
    case ErrorKind::backup_not_found: return fmt::format("backup not found: {}", path);
    case ErrorKind::backup_corrupt: return fmt::format("backup is corrupt or not a Quorvale backup: {}", reason);
    case ErrorKind::unsafe_archive_path:
      return fmt::format("archive contains an unsafe path: {}", held<Entry>(payload).entry);
    case ErrorKind::invalid_input: return fmt::format("invalid input: {}", reason);
    case ErrorKind::busy: return "another installer operation is already running";
    case ErrorKind::launch: return fmt::format("could not launch the game: {}", reason);
  }
  // Only a kind outside the cases above gets here, and its message is empty.
  return {};
}

// The ordered object keeps the keys as inserted: kind, message, during. An empty `during` leaves
// its key out altogether, so a reader must test for the key rather than for an empty text.
nlohmann::ordered_json CommandError::to_json(std::string_view service_host) const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = std::string(code());
  out["message"] = message(service_host);
  if (!during.empty()) out["during"] = during;
  return out;
}

}  // namespace qmm
