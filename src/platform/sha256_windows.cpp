#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cerrno>

#include "platform/file.h"
#include "platform/sha256.h"

namespace qmm {

namespace {

bool ok(NTSTATUS status) { return status >= 0; }

class Digest {
 public:
  Digest() {
    ok_ = ok(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
          ok(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0));
  }
  ~Digest() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(const void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    while (ok_ && size > 0) {
      const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
      ok_ = ok(BCryptHashData(hash_, bytes, part, 0));
      bytes += part;
      size -= part;
    }
  }

  // Lower-case hex, or empty when the library failed at any step.
  std::string finish_hex() {
    unsigned char digest[32];
    ok_ = ok_ && ok(BCryptFinishHash(hash_, digest, sizeof digest, 0));
    if (!ok_) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0f]);
    }
    return out;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool ok_ = false;
};

}  // namespace

std::expected<std::string, OsError> sha256_file(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  Digest digest;
  char buffer[64 * 1024];
  for (std::uint64_t offset = 0;;) {
    auto n = file->read_at(offset, buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    digest.update(buffer, *n);
    offset += *n;
  }
  std::string hex = digest.finish_hex();
  if (hex.empty()) return std::unexpected(OsError::from_errno(EIO));
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Digest digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finish_hex();
}

}  // namespace qmm
