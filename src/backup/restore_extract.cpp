#include "backup/restore_extract.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/parallel.h"
#include "base/paths.h"
#include "platform/cpu_count.h"
#include "zipfile/archive_io.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

Status extract_entry(const zip::ZipReader& archive, const PlannedEntry& planned, const fs::path& staging) {
  std::string relative_shown;
  for (const fs::path& part : planned.relative)
    relative_shown += (relative_shown.empty() ? "" : "/") + from_fs_path(part);
  auto copied =
      extract_entry_to_file(archive, planned.index, staging / planned.relative, relative_shown, ExtractFlush::later);
  if (!copied) return fail(std::move(copied.error()));
  if (*copied != planned.size)
    return fail(CommandError::backup_corrupt(
        fmt::format("{} extracted {} bytes, expected {}", relative_shown, *copied, planned.size)));
  return {};
}

}  // namespace

std::size_t extract_workers() { return std::max<std::size_t>(usable_cpu_count(), 16); }

Status extract_planned(const zip::ZipReader& archive, const std::vector<PlannedEntry>& plan, const fs::path& staging,
                       std::size_t threads) {
  // The reader reads the archive with positional reads and each entry has
  // its own decompressor, so entries are read side by side safely. Every
  // file's writing to the device is started as soon as it is written and
  // waited for once all are: the device then works on many files at once.
  if (auto ok =
          for_each_index(plan.size(), threads, [&](std::size_t i) { return extract_entry(archive, plan[i], staging); });
      !ok)
    return ok;
  return for_each_index(plan.size(), threads,
                        [&](std::size_t i) { return flush_extracted_file(staging / plan[i].relative); });
}

}  // namespace qmm
