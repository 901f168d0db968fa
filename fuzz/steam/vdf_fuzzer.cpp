// Feeds arbitrary bytes to the KeyValues reader and walks what it returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "steam/vdf.h"

namespace {

std::size_t walk(const qmm::VdfValue& value) {
  std::size_t n = 1;
  for (const qmm::VdfPair& pair : value.pairs()) {
    (void)qmm::vdf_u32(pair.key);
    n += walk(pair.value);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = qmm::parse_vdf(text);
  if (parsed) {
    if (!parsed->is_object()) std::abort();  // the root is always an object
    walk(*parsed);
    (void)qmm::vdf_get(*parsed, "AppState");
  } else {
    // Line numbers count line feeds: never more than the text holds, plus one.
    std::size_t feeds = 0;
    for (char c : text) feeds += c == '\n';
    if (parsed.error().line < 1 || parsed.error().line > feeds + 1) std::abort();
    (void)parsed.error().display();
  }
  (void)qmm::vdf_u32(text);
  return 0;
}
