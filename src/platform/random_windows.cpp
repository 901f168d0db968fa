/*
 * Fills the caller's span from BCrypt's system-preferred generator, piece by piece, stopping at
 * the first failure.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/random.h"
#include "platform/windows_text.h"

namespace qmm {

std::expected<void, OsError> random_bytes(std::span<std::byte> out) {
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  std::size_t left = out.size();
  while (left > 0) {
    // The length parameter is a 32-bit ULONG, so 3 GiB goes as three calls of 1 GiB.
    const ULONG part = static_cast<ULONG>(left < (1u << 30) ? left : (1u << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return std::unexpected(win::os_error(static_cast<unsigned long>(status)));
    bytes += part;
    left -= part;
  }
  return {};
}

}  // namespace qmm
