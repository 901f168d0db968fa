// The error record every command fails with, and the Result type that carries it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace qmm {

// Declaration order is part of the contract: the page and tests see these codes.
enum class ErrorKind {
  steam_not_found,
  game_not_found,
  invalid_game_dir,
  vdf,
  io,
  zip,
  payload_missing,
  payload_invalid,
  conflict,
  foreign_loader,
  not_installed,
  broken,
  game_running,
  save_root_not_found,
  backup_not_found,
  backup_corrupt,
  unsafe_archive_path,
  invalid_input,
  busy,
  launch,
};

std::string_view error_kind_code(ErrorKind kind);

// Description of an operating-system failure: "<system text> (os error N)".
std::string describe_os_error(const std::error_code& ec);
std::string describe_errno(int err);

// A kind plus the payload that kind carries; the message is rendered from the
// payload only when it is needed, so building an error never fails. Each
// payload is named for what it holds; the factories below pair every kind with
// its own, and the kind's comment says which one that is.
struct CommandError {
  // The places looked in: steam_not_found and save_root_not_found (the paths
  // checked), game_not_found (the Steam libraries).
  struct Checked {
    std::vector<std::string> paths;
  };
  // conflict: the names in the game folder the installer does not own.
  struct Names {
    std::vector<std::string> names;
  };
  // invalid_game_dir: the folder and why it is not the game's.
  struct NotGameDir {
    std::string path;
    std::string reason;
  };
  // vdf: the file, the line and what is wrong there.
  struct Parse {
    std::string path;
    std::uint32_t line = 0;
    std::string message;
  };
  // io, zip: what was being done, and the cause it failed with.
  struct Failure {
    std::string context;
    std::string cause;
  };
  // payload_missing, backup_not_found: the missing file; foreign_loader: the game folder.
  struct Path {
    std::string path;
  };
  // payload_invalid, broken, backup_corrupt, invalid_input, launch: the reason.
  struct Reason {
    std::string reason;
  };
  // unsafe_archive_path: the entry's name as the archive gives it.
  struct Entry {
    std::string entry;
  };
  // not_installed, game_running and busy carry nothing.
  using Payload = std::variant<std::monostate, Checked, Names, NotGameDir, Parse, Failure, Path, Reason, Entry>;

  ErrorKind kind;
  Payload payload;
  // io: the operating system refused access (denied, not permitted, or a
  // read-only volume), which callers may explain with a hint.
  bool access_denied = false;
  // The step of a larger command this failure stopped (the automatic backup
  // of an install or a switch-on), so the page can say that the command
  // stopped because of it; empty for the command's own failures.
  std::string during;

  static CommandError steam_not_found(std::vector<std::string> checked);
  static CommandError game_not_found(std::vector<std::string> libraries);
  static CommandError invalid_game_dir(std::string path, std::string reason);
  static CommandError vdf(std::string path, std::uint32_t line, std::string message);
  static CommandError io(std::string context, const std::error_code& ec);
  static CommandError io_errno(std::string context, int err);
  static CommandError io(std::string context, const OsError& err);
  // An io failure whose cause is not an operating-system error.
  static CommandError io_text(std::string context, std::string cause);
  static CommandError zip(std::string context, std::string cause);
  static CommandError payload_missing(std::string path);
  static CommandError payload_invalid(std::string reason);
  static CommandError conflict(std::vector<std::string> names);
  static CommandError foreign_loader(std::string game_dir);
  static CommandError not_installed();
  static CommandError broken(std::string reason);
  static CommandError game_running();
  static CommandError save_root_not_found(std::vector<std::string> checked);
  static CommandError backup_not_found(std::string path);
  static CommandError backup_corrupt(std::string reason);
  static CommandError unsafe_archive_path(std::string entry);
  static CommandError invalid_input(std::string reason);
  static CommandError busy();
  static CommandError launch(std::string reason);

  std::string_view code() const { return error_kind_code(kind); }
  // `service_host` is only used by foreign_loader, whose text names the service.
  std::string message(std::string_view service_host) const;
  // {"kind", "message"} in that order, then "during" when it is set.
  nlohmann::ordered_json to_json(std::string_view service_host) const;
};

// std::expected with [[nodiscard]]: dropping a result without looking at it
// is almost always a forgotten error, so the compiler warns about it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, CommandError> {
 public:
  using std::expected<T, CommandError>::expected;
  Result(const std::expected<T, CommandError>& other) : std::expected<T, CommandError>(other) {}
  Result(std::expected<T, CommandError>&& other) : std::expected<T, CommandError>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<CommandError> fail(CommandError e) { return std::unexpected<CommandError>(std::move(e)); }

// The service host with its first letter in upper case, as messages show it.
std::string capitalised_host(std::string_view host);

}  // namespace qmm
