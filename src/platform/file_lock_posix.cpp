#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.h"

namespace qmm {

namespace {

int open_lock_file(const std::filesystem::path& path) {
  // Read-only is enough for flock, so a lock file another user made (a start
  // with sudo) still serves when it is readable. Non-blocking, so a FIFO
  // under the name opens at once and is then refused.
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Failures of the open that a new file under the name would cure: a link
// (ELOOP, or EMLINK on some systems), a folder, a file this user may not
// read.
bool curable(int err) { return err == ELOOP || err == EMLINK || err == EISDIR || err == EACCES || err == EPERM; }

// Removes the entry itself: a file or a link, or an empty folder.
bool remove_entry(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  return (errno == EISDIR || errno == EPERM) && ::rmdir(path.c_str()) == 0;
}

// Whether `fd` is still the file named `path`: another process may have
// replaced the name between this one's open and its lock.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

FileLock::~FileLock() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));  // closing drops the lock
}

std::expected<std::optional<FileLock>, OsError> FileLock::try_lock(const std::filesystem::path& path) {
  bool replaced = false;
  // A few rounds: one that loses a race with another process replacing the
  // file starts again.
  for (int round = 0; round < 8; ++round) {
    const int fd = open_lock_file(path);
    int err = 0;
    if (fd < 0) {
      err = errno;
      if (!curable(err)) return std::unexpected(OsError::from_errno(err));
    } else {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // flock locks belong to the open file, so a second open in this
        // process conflicts too, exactly like one in another process.
        int rc = -1;
        do {
          rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0 && still_named(fd, path)) return std::optional<FileLock>(FileLock(fd));
        const int lock_error = rc == 0 ? 0 : errno;
        ::close(fd);
        if (lock_error == EWOULDBLOCK) return std::optional<FileLock>{};
        if (lock_error != 0) return std::unexpected(OsError::from_errno(lock_error));
        continue;  // replaced meanwhile: lock the new file
      }
      err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;  // a folder, a FIFO, a device
      ::close(fd);
    }
    if (replaced || !remove_entry(path)) return std::unexpected(OsError::from_errno(err));
    replaced = true;
  }
  return std::unexpected(OsError::from_errno(EAGAIN));
}

}  // namespace qmm
