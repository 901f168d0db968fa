#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.h"

namespace qmm {

FileLock::~FileLock() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));  // closing drops the lock
}

std::expected<std::optional<FileLock>, OsError> FileLock::try_lock(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(OsError::from_errno(errno));
  // flock locks belong to the open file, so a second open in this process
  // conflicts too, exactly like one in another process.
  int rc = -1;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<FileLock>{};
    return std::unexpected(OsError::from_errno(err));
  }
  return std::optional<FileLock>(FileLock(fd));
}

}  // namespace qmm
