#include "base/error.h"

#include <cstring>

#include <fmt/format.h>

namespace qmm {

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
  return "io";
}

std::string describe_errno(int err) { return OsError::from_errno(err).describe(); }

std::string describe_os_error(const std::error_code& ec) { return OsError{ec.value(), ec.message()}.describe(); }


std::string capitalised_host(std::string_view host) {
  std::string out(host);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

namespace {

CommandError make(ErrorKind kind, std::string first = {}, std::string second = {}) {
  return CommandError{kind, {}, std::move(first), std::move(second), 0};
}

CommandError make_list(ErrorKind kind, std::vector<std::string> list) {
  return CommandError{kind, std::move(list), {}, {}, 0};
}

std::string joined_or_nothing(const std::vector<std::string>& paths) {
  if (paths.empty()) return "nothing";
  return fmt::format("{}", fmt::join(paths, ", "));
}

}  // namespace

CommandError CommandError::steam_not_found(std::vector<std::string> checked) {
  return make_list(ErrorKind::steam_not_found, std::move(checked));
}
CommandError CommandError::game_not_found(std::vector<std::string> libraries) {
  return make_list(ErrorKind::game_not_found, std::move(libraries));
}
CommandError CommandError::invalid_game_dir(std::string path, std::string reason) {
  return make(ErrorKind::invalid_game_dir, std::move(path), std::move(reason));
}
CommandError CommandError::vdf(std::string path, std::uint32_t line, std::string message) {
  CommandError e = make(ErrorKind::vdf, std::move(path), std::move(message));
  e.line = line;
  return e;
}
CommandError CommandError::io(std::string context, const std::error_code& ec) {
  CommandError e = make(ErrorKind::io, std::move(context), describe_os_error(ec));
  e.access_denied = OsError::from_error_code(ec).access_denied;
  return e;
}
CommandError CommandError::io_errno(std::string context, int err) {
  CommandError e = make(ErrorKind::io, std::move(context), describe_errno(err));
  e.access_denied = OsError::from_errno(err).access_denied;
  return e;
}
CommandError CommandError::io(std::string context, const OsError& err) {
  CommandError e = make(ErrorKind::io, std::move(context), err.describe());
  e.access_denied = err.access_denied;
  return e;
}
CommandError CommandError::io_text(std::string context, std::string cause) {
  return make(ErrorKind::io, std::move(context), std::move(cause));
}
CommandError CommandError::zip(std::string context, std::string cause) {
  return make(ErrorKind::zip, std::move(context), std::move(cause));
}
CommandError CommandError::payload_missing(std::string path) { return make(ErrorKind::payload_missing, std::move(path)); }
CommandError CommandError::payload_invalid(std::string reason) { return make(ErrorKind::payload_invalid, std::move(reason)); }
CommandError CommandError::conflict(std::vector<std::string> names) {
  return make_list(ErrorKind::conflict, std::move(names));
}
CommandError CommandError::foreign_loader(std::string game_dir) {
  return make(ErrorKind::foreign_loader, std::move(game_dir));
}
CommandError CommandError::not_installed() { return make(ErrorKind::not_installed); }
CommandError CommandError::broken(std::string reason) { return make(ErrorKind::broken, std::move(reason)); }
CommandError CommandError::game_running() { return make(ErrorKind::game_running); }
CommandError CommandError::save_root_not_found(std::vector<std::string> checked) {
  return make_list(ErrorKind::save_root_not_found, std::move(checked));
}
CommandError CommandError::backup_not_found(std::string path) { return make(ErrorKind::backup_not_found, std::move(path)); }
CommandError CommandError::backup_corrupt(std::string reason) { return make(ErrorKind::backup_corrupt, std::move(reason)); }
CommandError CommandError::unsafe_archive_path(std::string entry) {
  return make(ErrorKind::unsafe_archive_path, std::move(entry));
}
CommandError CommandError::invalid_input(std::string reason) { return make(ErrorKind::invalid_input, std::move(reason)); }
CommandError CommandError::busy() { return make(ErrorKind::busy); }
CommandError CommandError::launch(std::string reason) { return make(ErrorKind::launch, std::move(reason)); }

std::string CommandError::message(std::string_view service_host) const {
  switch (kind) {
    case ErrorKind::steam_not_found:
      return fmt::format("Steam installation not found (checked: {})", joined_or_nothing(list));
    case ErrorKind::game_not_found:
      return fmt::format("Quorvale is not installed in any Steam library (checked {} libraries)", list.size());
    case ErrorKind::invalid_game_dir: return fmt::format("{} is not a Quorvale install: {}", first, second);
    case ErrorKind::vdf: return fmt::format("could not parse {}: line {}: {}", first, line, second);
    case ErrorKind::io:
    case ErrorKind::zip: return fmt::format("{}: {}", first, second);
    case ErrorKind::payload_missing: return fmt::format("installer payload missing: {}", first);
    case ErrorKind::payload_invalid: return fmt::format("installer payload is invalid: {}", first);
    case ErrorKind::conflict:
      return fmt::format("refusing to overwrite files the installer does not own: {}", fmt::join(list, ", "));
    case ErrorKind::foreign_loader:
      return fmt::format("a mod loader not installed by {} is present in {}; remove it first",
                         capitalised_host(service_host), first);
    case ErrorKind::not_installed: return "Halcyron mod is not installed";
    case ErrorKind::broken: return fmt::format("mod install is damaged: {}. Reinstall to repair", first);
    case ErrorKind::game_running: return "Quorvale is running; close the game first";
    case ErrorKind::save_root_not_found:
      return fmt::format("no Quorvale save folder found (checked: {})", joined_or_nothing(list));
    case ErrorKind::backup_not_found: return fmt::format("backup not found: {}", first);
    case ErrorKind::backup_corrupt: return fmt::format("backup is corrupt or not a Quorvale backup: {}", first);
    case ErrorKind::unsafe_archive_path: return fmt::format("archive contains an unsafe path: {}", first);
    case ErrorKind::invalid_input: return fmt::format("invalid input: {}", first);
    case ErrorKind::busy: return "another installer operation is already running";
    case ErrorKind::launch: return fmt::format("could not launch the game: {}", first);
  }
  return first;
}

nlohmann::ordered_json CommandError::to_json(std::string_view service_host) const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = std::string(code());
  out["message"] = message(service_host);
  if (!during.empty()) out["during"] = during;
  return out;
}

}  // namespace qmm
