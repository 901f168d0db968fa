// Reading back what a ZipWriter wrote, through the reader, so a written
// archive is proven readable rather than assumed so.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "zip/zip_error.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace qmm::zip {

// Checks one closed entry of an archive that may still be growing.
// `written` holds the archive's bytes at least up to entry.end_offset(). The
// entry is read through ZipReader as if the archive ended after it (a central
// directory for it alone is placed there), so its local header is checked and
// its data inflated to the end against the size and CRC-32 the writer
// recorded; the stored name and the data descriptor are compared too.
std::expected<void, ZipError> check_written_entry(std::shared_ptr<const ZipSource> written, const WrittenEntry& entry);

// Compares the central directory a reader found with the writer's entries:
// names, sizes, checksums, offsets, method and flags. The entry counts must
// already be known to match.
std::expected<void, ZipError> check_directory(const ZipReader& reader, const std::vector<WrittenEntry>& written);

}  // namespace qmm::zip
