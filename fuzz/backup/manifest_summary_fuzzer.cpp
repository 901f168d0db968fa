// The listing's quick pass over a manifest must never accept what the full
// reader refuses, nor read other values than it does.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup/archive.h"
#include "backup/manifest_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto summary = qmm::summarise_manifest(text);
  if (!summary) return 0;
  const auto full = qmm::parse_backup_manifest(text, "/b.zip");
  if (!full || full->created_unix != summary->created_unix || full->label != summary->label ||
      full->files.size() != summary->file_count)
    std::abort();
  return 0;
}
