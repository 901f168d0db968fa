// Bytes as lower-case hex digits, and random tokens spelled that way.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "platform/platform.h"

namespace qmm {

// Two lower-case hex digits per byte, in order.
std::string lower_hex(std::span<const std::byte> bytes);

// `count` bytes from the system's random source as 2 * `count` hex digits.
std::expected<std::string, OsError> random_hex(std::size_t count);

}  // namespace qmm
