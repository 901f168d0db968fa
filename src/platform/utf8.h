// Encoding one code point as UTF-8: the one encoder, below base/ so that the
// platform's own text conversions use it too.
#pragma once

#include <string>

namespace qmm {

// Appends `c` as UTF-8 (a surrogate code point as the three bytes of the
// same pattern, which the Windows path conversion relies on).
void append_utf8(std::string& out, char32_t c);

}  // namespace qmm
