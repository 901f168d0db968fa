/*
 * Computes the digest through BCrypt, keeping two handles and a sticky success flag in State.
 * Construction opens the algorithm and then the hash, update feeds data in pieces, and finish
 * collects the 32 bytes. After a failed step the remaining hashing calls are skipped and finish
 * returns nothing.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/sha256_digest.h"

namespace qmm {

namespace {

bool ok(NTSTATUS status) { return status >= 0; }

}  // namespace

struct Sha256Digest::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;

  State() {
    // The function needs its namespace here, because the member of the same name hides it.
    ok = qmm::ok(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
         qmm::ok(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  }
  ~State() {
    // The hash goes before the provider it was created from; either is null if construction
    // stopped early.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256Digest::Sha256Digest() : state_(std::make_unique<State>()) {}
Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(const void* data, std::size_t size) {
  // BCrypt takes at most a ULONG at a time.
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  while (state_->ok && size > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    state_->ok = ok(BCryptHashData(state_->hash, bytes, part, 0));
    bytes += part;
    size -= part;
  }
}

std::optional<std::array<unsigned char, 32>> Sha256Digest::finish() {
  std::array<unsigned char, 32> digest;
  state_->ok = state_->ok && ok(BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0));
  if (!state_->ok) return std::nullopt;
  return digest;
}

}  // namespace qmm
