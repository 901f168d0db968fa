// Simple (one-to-one) Unicode lower-case mapping, used to compare Windows
// paths the way the file system does.
#pragma once

#include <string>
#include <string_view>

namespace qmm {

// Covers the scripts that appear in user and folder names: Latin (Basic,
// Latin-1, Extended-A/B, Additional), Greek, Cyrillic, Armenian, Georgian,
// Cherokee-free letter-like ranges, and the full-width forms. Code points
// outside these tables are left as they are.
char32_t unicode_lower(char32_t c);

// The text with every code point lower-cased; invalid UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace qmm
