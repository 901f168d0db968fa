#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/file.h"
#include "platform/windows_attributes.h"
#include "platform/windows_text.h"

static_assert(qmm::kWindowsDirectoryAttribute == FILE_ATTRIBUTE_DIRECTORY);
static_assert(qmm::kWindowsReparsePointAttribute == FILE_ATTRIBUTE_REPARSE_POINT);

namespace qmm {

namespace fs = std::filesystem;

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::unexpected<OsError> last_error() { return std::unexpected(win::last_os_error()); }

// The path in the "\\?\" form, which the system takes without the classic
// 260-character limit: made absolute and normalised first ("\\?\" turns off
// the system's handling of "." and ".." and of "/"). Used for every call
// below and never shown to the player. A path already in that form, or one
// the system cannot make absolute, is taken as it is.
std::wstring long_form(const fs::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  std::wstring full(std::max<std::size_t>(given.size() + 64, MAX_PATH), L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return given;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return given;
}

// Handles are not inheritable (no security attributes), so a child process
// never keeps one of our files open. Others may read, write and rename the
// file meanwhile, as on POSIX.
std::expected<std::intptr_t, OsError> open_handle(const fs::path& path, DWORD access, DWORD disposition,
                                                  DWORD flags = 0) {
  const HANDLE h = CreateFileW(long_form(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return reinterpret_cast<std::intptr_t>(h);
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) CloseHandle(handle_of(handle_));
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() {
  if (is_open()) CloseHandle(handle_of(handle_));
}

std::expected<File, OsError> File::open_read(const fs::path& path) {
  auto h = open_handle(path, GENERIC_READ, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  return File(*h);
}

std::expected<File, OsError> File::create(const fs::path& path) {
  auto h = open_handle(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!h) return std::unexpected(h.error());
  return File(*h);
}

std::expected<File, OsError> File::create_new(const fs::path& path, FileMode) {
  auto h = open_handle(path, GENERIC_WRITE, CREATE_NEW);
  if (!h) return std::unexpected(h.error());
  return File(*h);
}

std::expected<File, OsError> File::open_regular(const fs::path& path) {
  // Folders do not open without backup semantics; a device or a pipe opens
  // but is not a disk file.
  auto h = open_handle(path, GENERIC_READ, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  File file(*h);
  if (GetFileType(handle_of(*h)) != FILE_TYPE_DISK) return std::unexpected(win::os_error(ERROR_INVALID_FUNCTION));
  return file;
}

std::expected<File, OsError> File::open_existing_for_write(const fs::path& path) {
  auto h = open_handle(path, GENERIC_WRITE, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  return File(*h);
}

std::expected<File, OsError> File::open_regular_below(const fs::path& root, const fs::path& relative) {
  constexpr DWORD kLinkRefused = ERROR_CANT_ACCESS_FILE;
  fs::path at = root;
  std::vector<fs::path> names;
  for (const auto& part : relative) {
    if (part == L"." || part.empty()) continue;
    if (part == L".." || part.has_root_name() || part.has_root_directory())
      return std::unexpected(win::os_error(ERROR_INVALID_NAME));
    names.push_back(part);
  }
  if (names.empty()) return std::unexpected(win::os_error(ERROR_INVALID_NAME));
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    at /= names[i];
    const DWORD attributes = GetFileAttributesW(long_form(at).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::unexpected(win::os_error(kLinkRefused));
  }
  // The last name is opened as itself: a link there is then refused by what
  // the handle says it is.
  auto h = open_handle(at / names.back(), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!h) return std::unexpected(h.error());
  File file(*h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(*h), &info)) return last_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::unexpected(win::os_error(kLinkRefused));
  if (GetFileType(handle_of(*h)) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::unexpected(win::os_error(ERROR_INVALID_FUNCTION));
  return file;
}

std::expected<std::uint64_t, OsError> File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(handle_), &size)) return last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<std::size_t, OsError> File::read_at(std::uint64_t offset, std::span<char> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_of(handle_), out.data() + done, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return last_error();
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::expected<void, OsError> File::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(handle_of(handle_), bytes.data() + done, want, &wrote, nullptr)) return last_error();
    done += wrote;
  }
  return {};
}

std::expected<void, OsError> File::sync() {
  if (!FlushFileBuffers(handle_of(handle_))) return last_error();
  return {};
}

void File::start_sync() {}

std::expected<void, OsError> File::copy_permissions_of(const fs::path&) { return {}; }

std::expected<void, OsError> File::close() {
  const HANDLE h = handle_of(handle_);
  handle_ = kClosed;
  if (!CloseHandle(h)) return last_error();
  return {};
}

// MoveFileEx with write-through already makes the rename durable.
std::expected<void, OsError> sync_folder(const fs::path&) { return {}; }

std::expected<void, OsError> rename_replacing(const fs::path& from, const fs::path& to) {
  // A target that another process has open (a scanner, a reader of the old
  // content) refuses the replacement for a moment: try again with a growing
  // pause, about two seconds in all, before giving up.
  auto pause = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(long_form(from).c_str(), long_form(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD code = GetLastError();
    const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!busy || attempt == 8) return std::unexpected(win::os_error(code));
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

bool is_cross_volume(const OsError& error) { return error.code == ERROR_NOT_SAME_DEVICE; }

bool is_path_too_long(const OsError& error) { return error.code == ERROR_FILENAME_EXCED_RANGE; }

std::expected<void, OsError> keep_old_copy(const fs::path& target, const fs::path& old_copy) {
  return rename_replacing(target, old_copy);
}

namespace {

// Removes one entry without following it. A reparse point (a junction or a
// symbolic link) is removed as itself: RemoveDirectoryW for one that stands
// for a folder, DeleteFileW otherwise. `shown` is the same entry as the
// caller named it, for the error.
std::expected<void, RemovalError> remove_entry(const fs::path& shown, const std::wstring& path) {
  const auto failed = [&](DWORD code) { return std::unexpected(RemovalError{shown, win::os_error(code)}); };
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return failed(code);
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) return failed(code);
    } else {
      std::expected<void, RemovalError> result;
      do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        result = remove_entry(shown / found.cFileName, path + L"\\" + found.cFileName);
      } while (result && FindNextFileW(search, &found));
      const DWORD code = GetLastError();
      FindClose(search);
      if (!result) return result;
      if (code != ERROR_NO_MORE_FILES) return failed(code);
    }
  }
  // A read-only file cannot be deleted until the attribute is cleared.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed) return failed(GetLastError());
  return {};
}

// A file time (100 ns steps since 1601) in whole Unix seconds, 0 before 1970.
std::uint64_t unix_seconds(FILETIME time) {
  constexpr std::uint64_t kSteps = 10'000'000;
  constexpr std::uint64_t kFrom1601To1970 = 11'644'473'600ull * kSteps;
  const std::uint64_t steps = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return steps > kFrom1601To1970 ? (steps - kFrom1601To1970) / kSteps : 0;
}

}  // namespace

std::expected<void, RemovalError> remove_tree_naming(const fs::path& path) {
  return remove_entry(path, long_form(path));
}

std::expected<void, OsError> remove_tree(const fs::path& path) {
  auto removed = remove_tree_naming(path);
  if (!removed) return std::unexpected(removed.error().error);
  return {};
}

std::expected<void, OsError> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(OsError::from_error_code(ec));
  return {};
}

std::expected<EntryKind, OsError> entry_kind(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(long_form(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return EntryKind::missing;
    return std::unexpected(win::os_error(code));
  }
  return entry_kind_from_attributes(attributes);
}

std::expected<std::vector<FolderEntry>, OsError> list_folder(const fs::path& folder) {
  std::wstring pattern = long_form(folder);
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    // An empty root folder has not even "." to report.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return last_error();
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry{.name = fs::path(found.cFileName), .kind = entry_kind_from_attributes(found.dwFileAttributes)};
    if (entry.kind == EntryKind::file) {
      entry.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      entry.modified = unix_seconds(found.ftLastWriteTime);
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(win::os_error(code));
  return entries;
}

std::expected<fs::path, OsError> canonical_path(const fs::path& path) {
  // Opening the path follows links; the handle then names the final file.
  const HANDLE h = CreateFileW(long_form(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::wstring buffer(512, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      const OsError error = win::last_os_error();
      CloseHandle(h);
      return std::unexpected(error);
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }
  CloseHandle(h);
  return fs::path(buffer);
}

}  // namespace qmm
