#include "base/unicode_case.h"

#include <cstdint>

#include "base/text.h"

namespace qmm {

namespace {

// A run of upper-case letters. With `pairs` the run alternates upper, lower
// starting at `first` and each upper maps to the code point after it;
// otherwise every letter maps by `delta`.
struct CaseRange {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  bool pairs;
};

constexpr CaseRange kRanges[] = {
    {0x0041, 0x005A, 0x20, false},  // Basic Latin
    {0x00C0, 0x00D6, 0x20, false},  // Latin-1, before the multiplication sign
    {0x00D8, 0x00DE, 0x20, false},
    {0x0100, 0x012F, 1, true},  // Latin Extended-A
    {0x0130, 0x0130, 0x0069 - 0x0130, false},
    {0x0132, 0x0137, 1, true},
    {0x0139, 0x0148, 1, true},
    {0x014A, 0x0177, 1, true},
    {0x0178, 0x0178, 0x00FF - 0x0178, false},
    {0x0179, 0x017E, 1, true},
    {0x01C4, 0x01C4, 2, false},  // Latin Extended-B digraphs
    {0x01C5, 0x01C5, 1, false},
    {0x01C7, 0x01C7, 2, false},
    {0x01C8, 0x01C8, 1, false},
    {0x01CA, 0x01CA, 2, false},
    {0x01CB, 0x01CB, 1, false},
    {0x01CD, 0x01DC, 1, true},
    {0x01DE, 0x01EF, 1, true},
    {0x01F1, 0x01F1, 2, false},
    {0x01F2, 0x01F2, 1, false},
    {0x01F4, 0x01F4, 1, false},
    {0x01F8, 0x021F, 1, true},
    {0x0222, 0x0233, 1, true},
    {0x0246, 0x024F, 1, true},
    {0x0386, 0x0386, 0x03AC - 0x0386, false},  // Greek
    {0x0388, 0x038A, 0x03AD - 0x0388, false},
    {0x038C, 0x038C, 0x03CC - 0x038C, false},
    {0x038E, 0x038F, 0x03CD - 0x038E, false},
    {0x0391, 0x03A1, 0x20, false},
    {0x03A3, 0x03AB, 0x20, false},
    {0x03D8, 0x03EF, 1, true},
    {0x0400, 0x040F, 0x50, false},  // Cyrillic
    {0x0410, 0x042F, 0x20, false},
    {0x0460, 0x0481, 1, true},
    {0x048A, 0x04BF, 1, true},
    {0x04C0, 0x04C0, 0x04CF - 0x04C0, false},
    {0x04C1, 0x04CE, 1, true},
    {0x04D0, 0x052F, 1, true},
    {0x0531, 0x0556, 0x30, false},             // Armenian
    {0x10A0, 0x10C5, 0x2D00 - 0x10A0, false},  // Georgian
    {0x10C7, 0x10C7, 0x2D27 - 0x10C7, false},
    {0x10CD, 0x10CD, 0x2D2D - 0x10CD, false},
    {0x1C90, 0x1CBA, 0x10D0 - 0x1C90, false},
    {0x1CBD, 0x1CBF, 0x10FD - 0x1CBD, false},
    {0x1E00, 0x1E95, 1, true},  // Latin Extended Additional
    {0x1E9E, 0x1E9E, 0x00DF - 0x1E9E, false},
    {0x1EA0, 0x1EFF, 1, true},
    {0x2160, 0x216F, 0x10, false},    // Roman numerals
    {0x24B6, 0x24CF, 26, false},      // circled letters
    {0x2C00, 0x2C2F, 0x30, false},    // Glagolitic
    {0xFF21, 0xFF3A, 0x20, false},    // full-width Latin
    {0x10400, 0x10427, 0x28, false},  // Deseret
};

}  // namespace

char32_t unicode_lower(char32_t c) {
  for (const CaseRange& r : kRanges) {
    if (c < r.first || c > r.last) continue;
    if (r.pairs && (c - r.first) % 2 != 0) return c;  // already the lower half of a pair
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
  }
  return c;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) append_utf8(out, unicode_lower(next_code_point(text, pos)));
  return out;
}

}  // namespace qmm
