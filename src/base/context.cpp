/*
 * Holds the operation lock and the callbacks through which commands reach the outside. Each
 * callback has its own mutex, as it may be set on one thread and used on another. The commit hook
 * and the folder chooser are copied out and called unlocked, while the log sink and the exit
 * handler run with their mutex held, so those two must not call back into their own setter.
 */
#include "base/context.h"

#include <condition_variable>
#include <stop_token>

#include <fmt/format.h>

#include "base/paths.h"

namespace qmm {

Result<std::optional<OperationGuard>> AppState::try_lock_operation(const std::filesystem::path& lock_file) {
  // The mutex is tried before the file. Every early return below releases it through `lock`, so a
  // busy or failing lock file leaves nothing held.
  std::unique_lock<std::mutex> lock(operation_, std::try_to_lock);
  if (!lock.owns_lock()) return std::optional<OperationGuard>{};
  if (lock_file.empty()) return std::optional<OperationGuard>(OperationGuard(std::move(lock), std::nullopt));
  auto file = FileLock::try_lock(lock_file);
  if (!file) return fail(CommandError::io(fmt::format("locking {}", display_path(lock_file)), file.error()));
  if (!*file) return std::optional<OperationGuard>{};  // another companion holds it
  return std::optional<OperationGuard>(OperationGuard(std::move(lock), std::move(*file)));
}

Context::Context(Settings settings, Platform& platform, LogSink sink)
    : settings_(std::move(settings)), platform_(platform), sink_(std::move(sink)) {}

void Context::set_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> guard(sink_mutex_);
  sink_ = std::move(sink);
}

void Context::emit_log(std::string_view message) const {
  LogLine line{now_unix(), std::string(message)};
  // Held through the call, so lines from several threads reach the sink one at a time.
  std::lock_guard<std::mutex> guard(sink_mutex_);
  if (!sink_) return;
  try {
    sink_(line);
  } catch (...) {
    // A progress line that cannot be delivered never affects the command.
  }
}

Status Context::commit_step(std::string_view step) const {
  CommitStepHook hook;
  {
    std::lock_guard<std::mutex> guard(commit_hook_mutex_);
    hook = commit_hook_;
  }
  if (!hook) return {};
  return hook(step);
}

void Context::set_commit_step_hook(CommitStepHook hook) {
  std::lock_guard<std::mutex> guard(commit_hook_mutex_);
  commit_hook_ = std::move(hook);
}

void Context::set_exit_handler(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> guard(exit_mutex_);
  exit_handler_ = std::move(handler);
}

void Context::set_folder_chooser(FolderChooser chooser) {
  std::lock_guard<std::mutex> guard(chooser_mutex_);
  chooser_ = std::move(chooser);
}

bool Context::has_shell_folder_chooser() const {
  std::lock_guard<std::mutex> guard(chooser_mutex_);
  return static_cast<bool>(chooser_);
}

std::optional<std::optional<std::string>> Context::choose_folder_in_shell(const std::string& title) const {
  FolderChooser chooser;
  {
    // Not held while the player chooses: the window may go meanwhile.
    std::lock_guard<std::mutex> guard(chooser_mutex_);
    chooser = chooser_;
  }
  if (!chooser) return std::nullopt;
  return chooser(title);
}

void Context::exit_app(int code) const {
  std::lock_guard<std::mutex> guard(exit_mutex_);
  if (exit_handler_) exit_handler_(code);
}

void Context::exit_app_after(std::chrono::milliseconds delay, int code) {
  std::lock_guard<std::mutex> guard(delayed_exit_mutex_);
  // The new thread starts first; the assignment then asks a pending one to stop and joins it,
  // which ends its wait early.
  delayed_exit_ = std::jthread([this, delay, code](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is always false, so a spurious wake-up does not end the wait; only the delay
    // or a stop request does. Both return false, hence the check of the token afterwards.
    wake.wait_for(lock, stop, delay, [] { return false; });
    if (!stop.stop_requested()) exit_app(code);
  });
}

}  // namespace qmm
