/*
 * Computes the digest through OpenSSL's EVP interface, with one sticky flag for failure.
 * Construction sets up the context, update feeds it and finish reads it out. Once a step fails,
 * later ones skip the library and finish returns nothing.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "platform/sha256_digest.h"

namespace qmm {

struct Sha256Digest::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  // Must stay declared after ctx: members initialise in declaration order, and this one reads it.
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
};

Sha256Digest::Sha256Digest() : state_(std::make_unique<State>()) {}
Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(const void* data, std::size_t size) {
  state_->ok = state_->ok && EVP_DigestUpdate(state_->ctx.get(), data, size) == 1;
}

std::optional<std::array<unsigned char, 32>> Sha256Digest::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  state_->ok = state_->ok && EVP_DigestFinal_ex(state_->ctx.get(), digest, &length) == 1 && length == 32;
  if (!state_->ok) return std::nullopt;
  std::array<unsigned char, 32> out;
  std::copy(digest, digest + 32, out.begin());
  return out;
}

}  // namespace qmm
