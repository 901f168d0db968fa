/*
 * Turns each version text into a list of numbers and compares the two lists position by position,
 * so "1.10" ranks above "1.9", which comparing the characters would reverse. Bad text is not
 * reported as an error.
 */
#include "update/version_order.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace qmm {

namespace {

std::uint64_t piece_number(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty() || piece.front() == '+' || piece.front() == '-') return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Digits followed by other text, or a value beyond 64 bits, make the whole piece 0: "3rc1" gives
  // 0, not 3.
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  text = trim_unicode(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const std::size_t cut = text.find_first_of(".-");
    // Pushing before testing for the end means even an empty text yields one 0.
    numbers.push_back(piece_number(text.substr(0, cut)));
    if (cut == std::string_view::npos) return numbers;
    text.remove_prefix(cut + 1);
  }
}

}  // namespace

bool is_newer_version(std::string_view current, std::string_view candidate) {
  const auto a = version_numbers(current);
  const auto b = version_numbers(candidate);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return y > x;
  }
  return false;
}

}  // namespace qmm
