// What a listing needs of a backup's manifest, read without building it.
//
// Listing many backups spends most of its time turning every manifest's
// file list into records only to count them. This pass goes through the same
// JSON lexer and checks the same rules as read_backup_manifest (every
// required member present once with the right type, integers exact, no
// byte-order mark, nothing after the value) while keeping only the members
// the listing shows. It errs one way only: whatever it accepts, the full
// reader accepts with the same values; anything unusual it leaves to the full
// reader, which also words the error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmm {

struct ManifestSummary {
  std::uint64_t created_unix = 0;
  std::string label;
  std::uint64_t file_count = 0;
};

// The summary of a manifest of format 1 that the full reader certainly
// accepts; nothing when it might not.
std::optional<ManifestSummary> summarise_manifest(std::string_view text);

}  // namespace qmm
