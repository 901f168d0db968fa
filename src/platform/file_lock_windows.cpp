/*
 * Represents the lock as an exclusive one-byte range held through an open file handle.
 */
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/windows_text.h"

namespace qmm {

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::expected<std::optional<FileLock>, OsError> FileLock::try_lock(const std::filesystem::path& path) {
  // Not inheritable, so a child process never keeps the lock alive.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::last_os_error());
  OVERLAPPED whole{};
  // The zeroed OVERLAPPED puts the byte at offset 0; a range may lie past the end, so a newly
  // created empty file can be locked.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    // Saved first, because CloseHandle may overwrite the thread's last error.
    const DWORD code = GetLastError();
    CloseHandle(h);
    // Another holder is an expected outcome, so it yields an empty optional.
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FileLock>{};
    return std::unexpected(win::os_error(code));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(h)));
}

}  // namespace qmm
