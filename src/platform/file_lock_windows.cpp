#include <windows.h>

#include "platform/file_lock.h"
#include "platform/windows_text.h"

namespace qmm {

namespace {

// Not inheritable, so a child process never keeps the lock alive. Others may
// read and write but not delete or rename the file while it is open, so a
// held lock file is never replaced under its holder. A link is opened as
// itself, never followed.
HANDLE open_lock_file(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether the handle is a plain file: not a link, a junction or a folder.
bool is_plain_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || GetFileType(h) != FILE_TYPE_DISK) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// Removes the entry itself: a file or a link, or an empty folder or junction.
bool remove_entry(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return RemoveDirectoryW(path.c_str()) != 0;
  return DeleteFileW(path.c_str()) != 0;
}

}  // namespace

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::expected<std::optional<FileLock>, OsError> FileLock::try_lock(const std::filesystem::path& path) {
  bool replaced = false;
  for (;;) {
    const HANDLE h = open_lock_file(path);
    DWORD code = ERROR_SUCCESS;
    if (h == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      // Denied is what a folder, a read-only file or one this user may not
      // open answers; anything else a new file would not cure.
      if (code != ERROR_ACCESS_DENIED) return std::unexpected(win::os_error(code));
    } else if (is_plain_file(h)) {
      OVERLAPPED whole{};
      if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
        return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(h)));
      code = GetLastError();
      CloseHandle(h);
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FileLock>{};
      return std::unexpected(win::os_error(code));
    } else {
      code = ERROR_CANT_ACCESS_FILE;
      CloseHandle(h);
    }
    if (replaced || !remove_entry(path)) return std::unexpected(win::os_error(code));
    replaced = true;
  }
}

}  // namespace qmm
