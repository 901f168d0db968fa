// Unpredictable bytes from the operating system's random source.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "platform/platform.h"

namespace qmm {

// Fills `out` completely, or reports why the system could not.
std::expected<void, OsError> random_bytes(std::span<std::byte> out);

}  // namespace qmm
