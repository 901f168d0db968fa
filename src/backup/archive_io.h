// Archive files seen through the ZIP library's source and sink interfaces.
#pragma once

#include <cstdint>
#include <memory>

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
