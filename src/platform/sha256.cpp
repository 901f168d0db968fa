/*
 * Feeds a file or an in-memory text through one Sha256Digest and turns the result into hex. Both
 * paths end in finish_hex, whose empty string stands for a library failure that sha256_file must
 * turn into an error.
 */
#include "platform/sha256.h"

#include <cerrno>

#include "platform/file.h"
#include "platform/hex.h"
#include "platform/sha256_digest.h"

namespace qmm {

namespace {

// Lower-case hex of the digest, or empty when the library failed.
std::string finish_hex(Sha256Digest& digest) {
  const auto bytes = digest.finish();
  if (!bytes) return {};
  return lower_hex(std::as_bytes(std::span(*bytes)));
}

}  // namespace

std::expected<std::string, OsError> sha256_file(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  Sha256Digest digest;
  char buffer[64 * 1024];
  for (std::uint64_t offset = 0;;) {
    // The offset advances by what was actually read, so a short read leaves no gap in the digest.
    auto n = file->read_at(offset, buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    digest.update(buffer, *n);
    offset += *n;
  }
  std::string hex = finish_hex(digest);
  if (hex.empty()) return std::unexpected(OsError::from_errno(EIO));
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256Digest digest;
  digest.update(bytes.data(), bytes.size());
  return finish_hex(digest);
}

}  // namespace qmm
