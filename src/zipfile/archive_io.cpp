/*
 * Connects files on disk to the ZIP library: a source and a sink adapt File to the library's
 * interfaces, and extraction pumps one entry through a fixed buffer into a new file.
 * Operating-system errors travel inside ZipError as a std::error_code, which zip_io_failure tells
 * apart from failures that have only a textual reason. Extraction with ExtractFlush::later must be
 * followed by flush_extracted_file on the same path before the data may be relied on to be on the
 * device.
 */
#include "zipfile/archive_io.h"

#include <array>

#include <fmt/format.h>

#include "base/paths.h"
#include "fsops/fsops.h"

namespace qmm {

namespace fs = std::filesystem;

std::error_code zip_os_error(const OsError& error) { return std::error_code(error.code, std::system_category()); }

CommandError zip_io_failure(std::string context, const zip::ZipError& error) {
  // An error_code tests false when its value is 0, so a ZipError built with {} falls through to
  // its reason text.
  if (error.os_error) return CommandError::io(std::move(context), error.os_error);
  return CommandError::io_text(std::move(context), error.reason);
}

Result<std::uint64_t> extract_entry_to_file(const zip::ZipReader& archive, std::size_t index, const fs::path& target,
                                            std::string_view shown, ExtractFlush flush) {
  if (auto ok = create_folders(target.parent_path()); !ok) return fail(std::move(ok.error()));
  auto entry = archive.open_entry(index);
  if (!entry) return fail(CommandError::zip(fmt::format("reading {}", shown), entry.error().reason));
  auto created = File::create(target);
  if (!created) return fail(CommandError::io(fmt::format("creating {}", display_path(target)), created.error()));
  File out = std::move(*created);

  std::array<char, 64 * 1024> buffer;
  std::uint64_t copied = 0;
  while (true) {
    auto n = entry->read(buffer);
    if (!n) return fail(zip_io_failure(fmt::format("extracting {}", shown), n.error()));
    if (*n == 0) break;
    if (auto ok = out.write_all(std::string_view(buffer.data(), *n)); !ok)
      return fail(CommandError::io(fmt::format("extracting {}", shown), ok.error()));
    copied += *n;
  }
  const std::string flushing = fmt::format("flushing {}", display_path(target));
  if (flush == ExtractFlush::later)
    out.start_sync();
  else if (auto ok = out.sync(); !ok)
    return fail(CommandError::io(flushing, ok.error()));
  // Closing is checked as well, so a failure reported only at this point still fails the
  // extraction.
  if (auto ok = out.close(); !ok) return fail(CommandError::io(flushing, ok.error()));
  return copied;
}

Status flush_extracted_file(const fs::path& target) {
  const std::string flushing = fmt::format("flushing {}", display_path(target));
  auto file = File::open_existing_for_write(target);
  if (!file) return fail(CommandError::io(flushing, file.error()));
  if (auto ok = file->sync(); !ok) return fail(CommandError::io(flushing, ok.error()));
  if (auto ok = file->close(); !ok) return fail(CommandError::io(flushing, ok.error()));
  return {};
}

std::expected<void, zip::ZipError> FileZipSource::read_at(std::uint64_t offset, std::span<char> out) const {
  // Testing offset first keeps size_ - offset from wrapping, and no sum is formed that could
  // overflow: with size_ 100, offset 90 and 20 bytes wanted, 20 > 10 is refused.
  if (offset > size_ || out.size() > size_ - offset)
    return std::unexpected(zip::ZipError{"unexpected end of archive", {}});
  auto n = file_->read_at(offset, out);
  if (!n) return std::unexpected(zip::ZipError{"cannot read archive", zip_os_error(n.error())});
  // Success means the whole span was filled; a file that now ends before size_ gives a short read
  // and lands here.
  if (*n != out.size()) return std::unexpected(zip::ZipError{"unexpected end of archive", {}});
  return {};
}

std::expected<void, zip::ZipError> FileZipSink::write(std::string_view bytes) {
  if (auto ok = file_.write_all(bytes); !ok)
    return std::unexpected(zip::ZipError{"writing archive failed", zip_os_error(ok.error())});
  return {};
}

}  // namespace qmm
