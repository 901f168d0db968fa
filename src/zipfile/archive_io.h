// Archive files seen through the ZIP library's source and sink interfaces,
// and the library's failures in the companion's own terms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace qmm {

// The first `size` bytes of an open file, read with positional reads, so
// several threads may read through one source at once.
class FileZipSource final : public zip::ZipSource {
 public:
  FileZipSource(std::shared_ptr<const File> file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<void, zip::ZipError> read_at(std::uint64_t offset, std::span<char> out) const override;

 private:
  std::shared_ptr<const File> file_;
  std::uint64_t size_;
};

// How the ZIP library carries an operating-system failure.
std::error_code zip_os_error(const OsError& error);

// A failure of the ZIP library while reading or writing an entry: io with the
// system's own error when the system refused, else with the library's reason.
CommandError zip_io_failure(std::string context, const zip::ZipError& error);

// When an extracted file reaches the device: before extract_entry_to_file
// returns, or later, through flush_extracted_file, which then finds most of
// the writing done (File::start_sync).
enum class ExtractFlush { now, later };

// Copies entry `index` into a new file at `target`, making its folder first,
// and flushes it to the device so a power cut cannot leave an empty file
// under a name that is about to become final. `shown` names the entry in
// messages: zip "reading {shown}" when the entry cannot be opened, io
// "creating {}" for the folder or the file, io "extracting {shown}" when its
// bytes cannot be copied, io "flushing {target}". The number of bytes copied.
Result<std::uint64_t> extract_entry_to_file(const zip::ZipReader& archive, std::size_t index,
                                            const std::filesystem::path& target, std::string_view shown,
                                            ExtractFlush flush = ExtractFlush::now);

// Flushes a file extracted with ExtractFlush::later; io "flushing {target}".
Status flush_extracted_file(const std::filesystem::path& target);

// Appends straight to a file, without buffering, so that what was written is
// visible to readers of the same file at once.
class FileZipSink final : public zip::ZipSink {
 public:
  explicit FileZipSink(File& file) : file_(file) {}
  std::expected<void, zip::ZipError> write(std::string_view bytes) override;

 private:
  File& file_;
};

}  // namespace qmm
