// Unpacking a restore's planned entries into its staging folder, several
// entries at a time: each worker inflates one entry into its own file, so a
// large save is inflated by one worker while the others write the small
// ones. Memory is a few buffers and one decompressor per worker, whatever the
// archive holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "zip/zip_reader.h"

namespace qmm {

// One file entry to extract.
struct PlannedEntry {
  std::filesystem::path relative;
  std::size_t index = 0;
  std::uint64_t size = 0;  // uncompressed, from the central directory
};

// How many entries are extracted at once: one per processor, and at least
// 16, since flushing a file to the device waits on the disk rather than the
// processor and others keep inflating meanwhile.
std::size_t extract_workers();

// Extracts every planned entry below `staging` on up to `threads` threads,
// then flushes every file to the device. The error is the one extracting
// the entries one by one in plan order would have met first: zip "reading
// {relative}", io "creating {}", io "extracting {relative}" (a bad checksum
// included), backup_corrupt "{relative} extracted {} bytes, expected {}";
// then io "flushing {}" of the first file that cannot be flushed. What was
// extracted stays in the staging folder either way.
Status extract_planned(const zip::ZipReader& archive, const std::vector<PlannedEntry>& plan,
                       const std::filesystem::path& staging, std::size_t threads);

}  // namespace qmm
