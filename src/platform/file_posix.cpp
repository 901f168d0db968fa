/*
 * Reads, writes, lists, renames and removes files and folders through POSIX calls, passing each
 * failure on as a value built from errno or an error code. A File owns one descriptor in handle_:
 * the open functions fill it, a move hands it over, and close() or the destructor gives it up. The
 * openers go through open_fd, or open_at for names relative to an open folder, and those that
 * insist on a regular file pass the descriptor to keep_regular before wrapping it. The free
 * functions work on paths and share no state; remove_tree_naming relies on list_folder to walk
 * down a tree. Since errno is overwritten by later calls, it is read straight after the failing
 * call, ahead of any cleanup.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/file.h"

namespace qmm {

namespace {

// Call it directly after the failing call: anything in between, even a successful close(), may
// change errno.
std::unexpected<OsError> last_error() { return std::unexpected(OsError::from_errno(errno)); }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Retries when a signal interrupts the open. The mode matters only with O_CREAT, and the process
// umask can still take bits away from it. O_CLOEXEC keeps the descriptor out of programs started
// with exec.
std::expected<int, OsError> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0644) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return last_error();
  }
}

}  // namespace

// The descriptor already held is closed first, or it would leak. The source is marked closed so
// that only one object closes the number, and the self-check stops an object from closing the
// descriptor it is about to keep.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) ::close(fd_of(handle_));
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() {
  if (is_open()) ::close(fd_of(handle_));
}

std::expected<File, OsError> File::open_read(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<File, OsError> File::create(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

// O_EXCL makes the check and the creation one step: when the name exists already, even as a
// dangling link, this fails with EEXIST and touches nothing.
std::expected<File, OsError> File::create_new(const std::filesystem::path& path, FileMode mode) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_EXCL, mode == FileMode::owner_only ? 0600 : 0644);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

namespace {

// A descriptor opened non-blocking, so that a pipe opened at once, kept only
// when it is a regular file (and then blocking again).
std::expected<int, OsError> keep_regular(int fd) {
  // Takes over `fd`: on failure it is closed here, so callers must not close it again. The error
  // is kept in `err` because close() may change errno.
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    err = errno;
  if (err == 0) return fd;
  ::close(fd);
  return std::unexpected(OsError::from_errno(err));
}

// Like open_fd but relative to an open folder. It returns -1 with errno still set, which
// open_regular_below inspects before turning it into an error.
int open_at(int dir, const char* name, int flags) {
  for (;;) {
    const int fd = ::openat(dir, name, flags | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

std::expected<File, OsError> File::open_regular(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  auto regular = keep_regular(*fd);
  if (!regular) return std::unexpected(regular.error());
  return File(*regular);
}

// Example: "a/./b/c.txt" gives the names a, b and c.txt; a and b are opened in turn as folders and
// c.txt as the file. The root itself may be reached through a link; the names below it may not be
// links.
std::expected<File, OsError> File::open_regular_below(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative) {
  std::vector<std::string> names;
  for (const auto& part : relative) {
    if (part == "." || part.empty()) continue;
    // An absolute path or any ".." is refused outright, even one like "a/../b" that would stay
    // inside.
    if (part == ".." || part.has_root_directory()) return std::unexpected(OsError::from_errno(EINVAL));
    names.push_back(part.native());
  }
  if (names.empty()) return std::unexpected(OsError::from_errno(EINVAL));
  auto dir = open_fd(root, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  // `at` is the one folder descriptor held at a time: each step opens the next folder, then closes
  // the previous one. With a single name the loop does not run and `at` is still the root.
  int at = *dir;
  // Each step opens one name inside the folder already open, never
  // following a link, so no name can lead outside `root` meanwhile.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int next = open_at(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // Saved now, since fstatat and close below may overwrite it.
    int err = errno;
    // Linux answers "not a directory" for a link to one: say it is a link.
    struct stat st {};
    if (next < 0 && err == ENOTDIR && ::fstatat(at, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      err = ELOOP;
    ::close(at);
    if (next < 0) return std::unexpected(OsError::from_errno(err));
    at = next;
  }
  // Non-blocking, so a FIFO under the last name does not hang the open; keep_regular then refuses
  // it.
  const int fd = open_at(at, names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  const int err = errno;
  ::close(at);
  if (fd < 0) return std::unexpected(OsError::from_errno(err));
  auto regular = keep_regular(fd);
  if (!regular) return std::unexpected(regular.error());
  return File(*regular);
}

// Without O_CREAT or O_TRUNC a missing file is an error and existing content stays until
// overwritten. Only a link as the last name is refused; links among the parent folders are
// followed.
std::expected<File, OsError> File::open_existing_for_write(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY | O_NOFOLLOW);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<std::uint64_t, OsError> File::size() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return last_error();
  return static_cast<std::uint64_t>(st.st_size);
}

// pread leaves the file position alone. A count below out.size() means the end was reached: for a
// 10-byte file, offset 6 and room for 8, the first read gives 4, the next at offset 10 gives 0,
// and 4 is returned.
std::expected<std::size_t, OsError> File::read_at(std::uint64_t offset, std::span<char> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_of(handle_), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Writes at the descriptor's current position and goes on after a partial write. On an error, part
// of `bytes` may already be in the file.
std::expected<void, OsError> File::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_of(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, OsError> File::sync() {
  if (::fsync(fd_of(handle_)) != 0) return last_error();
  return {};
}

void File::start_sync() {
#ifdef __linux__
  // Advice only: a failure leaves the work to sync().
  (void)::sync_file_range(fd_of(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// A missing `other`, or one that is not a regular file, leaves the permissions as they are and
// counts as success. The mask 07777 drops the file type bits from st_mode; fchmod, unlike open, is
// not limited by the umask.
std::expected<void, OsError> File::copy_permissions_of(const std::filesystem::path& other) {
  struct stat st {};
  if (::lstat(other.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (::fchmod(fd_of(handle_), st.st_mode & 07777) != 0) return last_error();
  return {};
}

// The destructor ignores what its close reports, so a caller that needs to know calls this.
// handle_ is cleared first, which leaves the destructor nothing to do.
std::expected<void, OsError> File::close() {
  const int fd = fd_of(handle_);
  handle_ = kClosed;
  // The descriptor is gone after close() even when it reports an error, so it
  // is never closed twice.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

// Syncing a file does not by itself make its name durable; the folder holding a new or renamed
// entry needs its own fsync afterwards. An empty path, as parent_path() gives for a bare file
// name, means the current folder.
std::expected<void, OsError> sync_folder(const std::filesystem::path& folder) {
  auto fd = open_fd(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  const int rc = ::fsync(*fd);
  const int err = errno;
  ::close(*fd);
  if (rc != 0) return std::unexpected(OsError::from_errno(err));
  return {};
}

}  // namespace qmm

namespace qmm {

std::expected<void, OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(OsError::from_errno(errno));
  return {};
}

bool is_cross_volume(const OsError& error) { return error.code == EXDEV; }

bool is_path_too_long(const OsError& error) { return error.code == ENAMETOOLONG; }

// The old copy is normally a second hard link to the same file, so `target` never goes missing and
// a later rename over it leaves the old content under `old_copy`. Writing into `target` in place
// would change both names. link() refuses an existing name, hence the unlink first.
std::expected<void, OsError> keep_old_copy(const std::filesystem::path& target, const std::filesystem::path& old_copy) {
  if (::unlink(old_copy.c_str()) != 0 && errno != ENOENT) return std::unexpected(OsError::from_errno(errno));
  if (::link(target.c_str(), old_copy.c_str()) == 0) return {};
  const int err = errno;
  // File systems without hard links (FAT on a memory stick) get a copy.
  if (err != EPERM && err != EOPNOTSUPP && err != EMLINK) return std::unexpected(OsError::from_errno(err));
  std::error_code ec;
  if (!std::filesystem::copy_file(target, old_copy, ec)) return std::unexpected(OsError::from_errno(ec.value()));
  return {};
}

// Stops at the first failure and names the entry that caused it, which may lie deep inside `path`;
// what was removed before stays removed. An entry that is already gone counts as removed.
std::expected<void, RemovalError> remove_tree_naming(const std::filesystem::path& path) {
  const auto failed = [&](int err) { return std::unexpected(RemovalError{path, OsError::from_errno(err)}); };
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? std::expected<void, RemovalError>{} : failed(errno);
  // A symbolic link is removed as itself, never followed.
  if (S_ISDIR(st.st_mode)) {
    // The listing is complete and its folder closed before anything is deleted, so deletions do
    // not disturb the reading and no descriptor stays open per level.
    auto entries = list_folder(path);
    if (!entries) return std::unexpected(RemovalError{path, entries.error()});
    for (const FolderEntry& entry : *entries)
      if (auto removed = remove_tree_naming(path / entry.name); !removed) return removed;
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return failed(errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(errno);
  return {};
}

std::expected<void, OsError> remove_tree(const std::filesystem::path& path) {
  auto removed = remove_tree_naming(path);
  if (!removed) return std::unexpected(removed.error().error);
  return {};
}

// A failure to create the parents is not reported from here: mkdir then fails and gives the error.
// Missing parents get default permissions, and only the last folder is private.
std::expected<void, OsError> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return last_error();
  // An existing folder is tightened only if group or others have some access: 0755 & 077 is 055,
  // so it becomes 0700.
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return {};
  if (::chmod(folder.c_str(), 0700) != 0) return last_error();
  return {};
}

std::expected<EntryKind, OsError> entry_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a folder, so nothing can exist under that
    // name.
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::missing;
    return last_error();
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

std::expected<std::vector<FolderEntry>, OsError> list_folder(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return last_error();
  std::vector<FolderEntry> entries;
  // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
  // them apart, so it is cleared again after each entry.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry out{.name = std::filesystem::path(entry->d_name)};
    switch (entry->d_type) {
      case DT_DIR: out.kind = EntryKind::folder; break;
      case DT_LNK: out.kind = EntryKind::link; break;
      case DT_REG:
      case DT_UNKNOWN: {
        // A file's length, and the type where the file system leaves it to
        // a separate query.
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          const int err = errno;
          ::closedir(dir);
          return std::unexpected(OsError::from_errno(err));
        }
        out.kind = S_ISREG(st.st_mode)   ? EntryKind::file
                   : S_ISDIR(st.st_mode) ? EntryKind::folder
                   : S_ISLNK(st.st_mode) ? EntryKind::link
                                         : EntryKind::other;
        if (out.kind == EntryKind::file) {
          out.size = static_cast<std::uint64_t>(st.st_size);
          // A time before 1970 is negative and would turn into a huge unsigned number, so it
          // becomes 0.
          out.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
        }
        break;
      }
      default: out.kind = EntryKind::other;
    }
    entries.push_back(std::move(out));
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return std::unexpected(OsError::from_errno(read_error));
  return entries;
}

// Resolves links, "." and ".." to an absolute path; every part must exist, otherwise this is an
// error.
std::expected<std::filesystem::path, OsError> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(OsError::from_errno(ec.value()));
  return canonical;
}

}  // namespace qmm
