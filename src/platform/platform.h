// The one seam to the operating system. Everything the OS answers goes through
// Platform, so tests can substitute a fake (tests/support/fake_platform.h) and
// Windows rules can be exercised on Linux.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qmm {

enum class OsFamily { windows, posix };

// An operating-system failure: the numeric code and the system's text for it.
struct OsError {
  int code = 0;
  std::string text;
  // The system refused access: denied, not permitted, a read-only volume, or
  // (on Windows) a file another process holds open.
  bool access_denied = false;
  // "<text> (os error N)"
  std::string describe() const;
  static OsError from_errno(int err);
  // The system's code and text of a std::error_code, with access_denied set
  // by this system's rules (one implementation per system).
  static OsError from_error_code(const std::error_code& ec);
};

// A tool that ran to its end: exit code and both outputs, collected whole.
struct RunOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};
using RunResult = std::expected<RunOutput, OsError>;

enum class RegistryRoot { current_user, local_machine };

// One entry of the process table: its name and the program it runs (the first
// item of its command line, which Wine and Proton set to the Windows image).
// Other arguments are never part of it: a program that merely names a file
// is not running that file.
struct ProcessEntry {
  std::string name;
  std::string program;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual OsFamily family() const = 0;

  virtual std::optional<std::string> env(const std::string& name) const = 0;

  // A string registry value (REG_SZ, REG_EXPAND_SZ unexpanded, REG_MULTI_SZ
  // with NULs turned into line feeds), or nothing. Always nothing off Windows.
  virtual std::optional<std::string> registry_string(RegistryRoot root, const std::string& key,
                                                     const std::string& value) const = 0;

  // Whether "<letter>:\" answers an attribute query. Always false off Windows.
  virtual bool drive_present(char letter) const = 0;

  virtual std::optional<std::filesystem::path> home_dir() const = 0;
  virtual std::optional<std::filesystem::path> executable_path() const = 0;
  // Command-line arguments after the program name.
  virtual std::vector<std::string> arguments() const = 0;
  // The per-user Roaming application data folder (XDG data home on Linux).
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  virtual std::optional<std::filesystem::path> desktop_dir() const = 0;
  // Whether the user's settings name the desktop folder (Linux: XDG's
  // user-dirs.dirs), so that it may be made when it is missing; a guessed
  // folder never is.
  virtual bool desktop_dir_configured() const { return false; }

  // Runs a tool without a console window, stdin empty, both outputs collected.
  // Arguments are passed as separate items; no shell is involved.
  virtual RunResult run_hidden(const std::string& program, const std::vector<std::string>& args) = 0;
  // The same with `folder` as the tool's current folder, so that files in it
  // can be named by their plain names (Windows' curl.exe may read its
  // arguments in the system's code page, which cannot spell every folder).
  virtual RunResult run_hidden_in(const std::filesystem::path& folder, const std::string& program,
                                  const std::vector<std::string>& args) = 0;
  // Runs an opener (cmd's start, xdg-open) that hands a link to its handler,
  // and answers its exit code. Windows waits for cmd, which returns at once.
  // Linux starts xdg-open detached with no stdio of ours and waits a few
  // seconds for an early failure: an opener still running then counts as
  // started (0), since some desktops keep it until the browser or Steam ends.
  virtual std::expected<int, OsError> run_and_wait(const std::string& program,
                                                   const std::vector<std::string>& args) = 0;

  // Starts the program at `program` (a full path) as an independent process
  // that keeps running after this one ends, without a console window and
  // without waiting for it.
  virtual std::expected<void, OsError> start_detached(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args) = 0;

  // The process table (Linux: /proc). Windows asks tasklist instead and
  // answers an empty list here.
  virtual std::vector<ProcessEntry> processes() const = 0;

  // Whole Unix seconds; a clock before 1970 gives 0.
  virtual std::uint64_t now_unix() const = 0;

  // The system's own folder chooser for a page that has none (the browser
  // app window): Windows' folder dialog; on Linux zenity or kdialog on a
  // desktop session. Whether there is one here:
  virtual bool has_folder_chooser() const { return false; }
  // The folder the player chose, or nothing when they cancelled.
  virtual std::expected<std::optional<std::string>, OsError> choose_folder(const std::string& title) {
    (void)title;
    return std::unexpected(OsError{.code = 0, .text = "this system has no folder chooser"});
  }
};

// What the test and demo executable may change about the system's
// implementation; the release executable leaves every member unset.
struct PlatformOptions {
  // Windows: the folder searched before the system folders for the tools we
  // run (cmd, reg, tasklist, powershell, curl), where the tests keep their
  // stand-ins. Without it, tools come from the system folders only.
  std::optional<std::filesystem::path> tools_folder;
};

// The implementation for the system this binary was built for.
std::unique_ptr<Platform> make_os_platform(int argc, char** argv, const PlatformOptions& options = {});

}  // namespace qmm
