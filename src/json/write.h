// Writing JSON records.
//
// Records are built as nlohmann::ordered_json so members keep the order in
// which the writer added them. Strings that are not valid UTF-8 never make
// writing fail: each bad byte sequence becomes U+FFFD.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qmm::json {

// Two-space indentation, one member or element per line, ": " between name
// and value, members in insertion order, an empty array as "[]" and an empty
// object as "{}", no line break after the closing brace.
std::string to_pretty(const nlohmann::ordered_json& value);

// An optional member: its value, or null when absent.
template <class T>
nlohmann::ordered_json value_or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// No white space between tokens, object members sorted by name in ascending
// byte order at every level.
std::string to_compact_sorted(const nlohmann::ordered_json& value);

}  // namespace qmm::json
