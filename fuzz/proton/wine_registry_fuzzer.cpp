// Feeds arbitrary bytes to the Wine registry editor: whatever it accepts, a
// value it sets reads back as set, setting it again changes nothing, and
// removing it leaves no such value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proton/wine_registry.h"

namespace {

constexpr std::string_view kKey = "Software\\Wine\\DllOverrides";

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = qmm::read_registry_value(text, kKey, "winhttp");
  const auto set = qmm::set_registry_string(text, kKey, "winhttp", "native,builtin", 1700000000);
  const auto removed = qmm::remove_registry_value(text, kKey, "winhttp");
  // The three agree on whether the text is a registry at all.
  check(read.has_value() == set.has_value() && set.has_value() == removed.has_value());
  if (!set) {
    (void)set.error().display();
    return 0;
  }

  const auto after = qmm::read_registry_value(*set, kKey, "WinHTTP");
  check(after && *after && **after == (qmm::WineRegistryValue{"native,builtin", true}));
  const auto again = qmm::set_registry_string(*set, kKey, "winhttp", "native,builtin", 1800000000);
  check(again && *again == *set);

  const auto gone = qmm::read_registry_value(*removed, kKey, "winhttp");
  check(gone && !*gone);
  const auto cleared = qmm::remove_registry_value(*set, kKey, "winhttp");
  check(cleared && !*qmm::read_registry_value(*cleared, kKey, "winhttp"));
  return 0;
}
