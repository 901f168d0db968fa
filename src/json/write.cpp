#include "json/write.h"

namespace qmm::json {

std::string to_pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_compact_sorted(const nlohmann::ordered_json& value) {
  // nlohmann::json keeps members in a std::map<std::string, ...>, whose order
  // is std::string's: bytes compared as unsigned values.
  nlohmann::json sorted = value;
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qmm::json
