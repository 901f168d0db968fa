// One SHA-256 computation in the system's crypto library. Each system's file
// implements it; sha256.cpp builds the file and text digests on top.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace qmm {

class Sha256Digest {
 public:
  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;

  void update(const void* data, std::size_t size);
  // The 32 digest bytes, or nothing when the library failed at any step.
  std::optional<std::array<unsigned char, 32>> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qmm
