/*
 * Spells bytes as hex digits; random_hex fills a buffer through random_bytes and passes it to
 * lower_hex.
 */
#include "platform/hex.h"

#include <vector>

#include "platform/random.h"

namespace qmm {

std::string lower_hex(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    // The high half comes first: 0xA7 picks digits 10 and 7, giving "a7".
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0x0f]);
  }
  return out;
}

std::expected<std::string, OsError> random_hex(std::size_t count) {
  std::vector<std::byte> bytes(count);
  if (auto ok = random_bytes(bytes); !ok) return std::unexpected(ok.error());
  return lower_hex(bytes);
}

}  // namespace qmm
