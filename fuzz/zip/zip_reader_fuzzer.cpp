// Opens arbitrary bytes as an archive and reads every entry to its end.
// Seeds: small archives from our writer, `zip` and Python (see seeds/).
#include <cstddef>
#include <cstdint>
#include <string>

#include "zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = qmm::zip::ZipReader::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive) return 0;
  (void)archive->find("quorvale-backup.json");
  char buffer[4096];
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) continue;
    // Declared sizes may be huge; a damaged entry must fail, not read forever.
    while (true) {
      auto n = entry->read(buffer);
      if (!n || *n == 0) break;
    }
  }
  return 0;
}
