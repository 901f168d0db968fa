// Reads arbitrary text as a record shaped like the character index, and
// checks that every error message can itself be written as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/record.h"
#include "json/write.h"

namespace {

struct Character {
  std::string name;
  std::uint32_t level = 0;
  bool halcyron = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = qmm::json::read_record(text, [](qmm::json::Object& o) {
    (void)o.optional<std::string>("modVersion", "");
    (void)o.optional<std::uint64_t>("updatedAt", 0);
    (void)o.optional<std::uint16_t>("port", 0);
    (void)o.member("caps");
    return o.required_objects("characters", [](qmm::json::Object& c) {
      return Character{c.required<std::string>("name"), c.required<std::uint32_t>("level"),
                       c.required<bool>("halcyron")};
    });
  });
  if (!record) (void)qmm::json::to_compact_sorted(record.error().to_string());
  return 0;
}
