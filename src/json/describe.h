// How the readers name a value they cannot use, in "invalid type: {},
// expected {}" and "invalid value: {}, expected {}": `null`, "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
// The argument decoder and the record reader both use it, so one bad value
// reads the same wherever it is met.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qmm::json {

std::string describe_value(const nlohmann::json& value);

}  // namespace qmm::json
