// The order of version texts: numbers compared one by one.
#pragma once

#include <string_view>

namespace qmm {

// Whether `candidate` is newer than `current`. Each text is trimmed, loses
// its leading lower-case "v" characters and is split at "." and "-"; every
// piece is read as an unsigned 64-bit number (an optional leading "+"), a
// piece that is not one counting as 0, and the shorter list is padded with
// zeros. The first differing position decides.
bool is_newer_version(std::string_view current, std::string_view candidate);

}  // namespace qmm
