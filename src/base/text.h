// Small pure text helpers shared by all subsystems.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/utf8.h"

namespace qmm {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Decodes one UTF-8 sequence at `pos`; returns the code point and advances
// `pos`, or U+FFFD and advances one byte for an invalid sequence.
char32_t next_code_point(std::string_view text, std::size_t& pos);
// append_utf8, the encoder, comes from platform/utf8.h.
bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The number of code points in valid UTF-8 text.
std::size_t count_scalars(std::string_view utf8);
// The first `n` code points of valid UTF-8 text (all of it when shorter).
std::string_view first_scalars(std::string_view utf8, std::size_t n);

// Leading Unicode White_Space removed.
std::string_view trim_unicode_start(std::string_view text);
// Leading and trailing Unicode White_Space removed.
std::string_view trim_unicode(std::string_view text);

std::string ascii_lower(std::string_view text);
bool equals_ascii_ci(std::string_view a, std::string_view b);

}  // namespace qmm
