// An advisory lock on a file that other processes see: held while the
// FileLock lives, released by the system when the process ends however it
// ends, so a killed holder never leaves it taken.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/platform.h"

namespace qmm {

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Opens (creating if needed, readable by its owner only) the regular file
  // at `path` without following a link there, and tries to lock it
  // exclusively without waiting: nothing when another holder has it. What
  // cannot serve as the lock file (a link, a folder, a file this user may
  // not open) is removed once and made anew, which needs only the folder's
  // write permission; the lock is taken only on the file that `path` names
  // when it is held, so two processes replacing it at once never both win.
  // An error when no lock file can be had at all.
  static std::expected<std::optional<FileLock>, OsError> try_lock(const std::filesystem::path& path);

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kClosed;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace qmm
