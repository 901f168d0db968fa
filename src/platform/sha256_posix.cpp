#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include "platform/file.h"
#include "platform/sha256.h"

namespace qmm {

namespace {

class Digest {
 public:
  bool update(const void* data, std::size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, size) == 1;
    return ok_;
  }

  // Lower-case hex, or empty when the library failed at any step.
  std::string finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(ctx_.get(), digest, &length) == 1;
    if (!ok_) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out.push_back(hex[digest[i] >> 4]);
      out.push_back(hex[digest[i] & 0x0f]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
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
