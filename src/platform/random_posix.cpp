/*
 * Fills the caller's span from getrandom, looping because one call may deliver fewer bytes than
 * asked.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace qmm {

std::expected<void, OsError> random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal that interrupts the call is no failure; ask again.
      if (errno == EINTR) continue;
      return std::unexpected(OsError::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace qmm
