// What every command body receives: the settings, the operating-system seam,
// the progress-log sink and the shared application state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/settings.h"
#include "platform/file_lock.h"
#include "platform/platform.h"

namespace qmm {

// Payload of the "installer://log" event.
struct LogLine {
  std::uint64_t unix = 0;
  std::string message;
};
using LogSink = std::function<void(const LogLine&)>;

// A test seam of the steps that change the game folder: called before each
// step of an install's commit ("manifest", "move BepInEx", ..., "proxy") and
// of an uninstall ("remove dotnet", ..., "remove BepInEx") with a short
// label; an error it returns ends the command as that step's failure would.
// Only the test and demo executable and the tests set one; by default there
// is none.
using CommitStepHook = std::function<Status(std::string_view step)>;

inline constexpr std::string_view kLogEvent = "installer://log";

// Held while a file-changing command runs; releases the lock (and the lock
// file, when there is one) when destroyed.
class OperationGuard {
 public:
  OperationGuard(std::unique_lock<std::mutex> lock, std::optional<FileLock> file)
      : file_(std::move(file)), lock_(std::move(lock)) {}

 private:
  std::optional<FileLock> file_;  // released before the in-process lock
  std::unique_lock<std::mutex> lock_;
};

// Process-wide state shared by all commands: the operation lock, which is only
// ever tried, never waited for.
class AppState {
 public:
  // Takes the lock of this process and, when `lock_file` is given, the lock
  // on that file too, so that a second companion (the Play shortcut starts
  // one while the window is open) answers busy instead of racing this one.
  // Nothing when either is held. A lock file that cannot be had at all (an
  // unwritable data folder, no space for it) is io "locking {file}": the
  // operation never runs with the lock of this process alone.
  Result<std::optional<OperationGuard>> try_lock_operation(const std::filesystem::path& lock_file = {});

 private:
  std::mutex operation_;
};

class Context {
 public:
  Context(Settings settings, Platform& platform, LogSink sink = {});

  const Settings& settings() const { return settings_; }
  Platform& platform() const { return platform_; }
  AppState& state() { return state_; }

  std::uint64_t now_unix() const { return platform_.now_unix(); }
  // Sends a progress line; failures of the sink are swallowed.
  void emit_log(std::string_view message) const;
  void set_log_sink(LogSink sink);

  // Asks the shell to close its window and end the process with `code`; may be
  // called from any thread. Without a shell (invoke) nothing happens.
  void exit_app(int code) const;
  void set_exit_handler(std::function<void(int)> handler);

  // Asks the commit-step hook, if one is set, about `step`.
  Status commit_step(std::string_view step) const;
  void set_commit_step_hook(CommitStepHook hook);
  // exit_app(code) once `delay` has passed, from a thread the context owns. A
  // later call replaces a pending one; destroying the context cancels it and
  // joins the thread.
  void exit_app_after(std::chrono::milliseconds delay, int code);

  // The folder chooser of the window the page is shown in (the Linux
  // window's), set while that window is up: it answers the chosen folder, or
  // nothing when the player cancelled. Without one (the browser), the
  // platform's chooser serves.
  using FolderChooser = std::function<std::optional<std::string>(const std::string& title)>;
  void set_folder_chooser(FolderChooser chooser);
  bool has_shell_folder_chooser() const;
  // Nothing when no shell chooser is set; otherwise its answer.
  std::optional<std::optional<std::string>> choose_folder_in_shell(const std::string& title) const;

 private:
  Settings settings_;
  Platform& platform_;
  mutable std::mutex sink_mutex_;
  LogSink sink_;
  mutable std::mutex exit_mutex_;
  std::function<void(int)> exit_handler_;
  mutable std::mutex chooser_mutex_;
  FolderChooser chooser_;
  mutable std::mutex commit_hook_mutex_;
  CommitStepHook commit_hook_;
  AppState state_;
  std::mutex delayed_exit_mutex_;
  std::jthread delayed_exit_;  // last: stopped and joined before the rest goes
};

}  // namespace qmm
