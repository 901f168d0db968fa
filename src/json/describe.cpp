#include "json/describe.h"

#include <fmt/format.h>

namespace qmm::json {

namespace {

// The shortest text that reads back as the same number, always showing that
// it is one with a fraction: 1.0 stays "1.0", never "1".
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 'n' covers inf and nan
  return text;
}

}  // namespace

std::string describe_value(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string:
      return "string " + json(value.get<std::string>()).dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace qmm::json
