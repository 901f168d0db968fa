/*
 * Connects the ZIP library to files on disk, turning operating-system failures into a ZipError
 * that keeps the system's code.
 */
#include "backup/archive_io.h"

namespace qmm {

std::error_code zip_os_error(const OsError& error) { return std::error_code(error.code, std::system_category()); }

std::expected<void, zip::ZipError> FileZipSource::read_at(std::uint64_t offset, std::span<char> out) const {
  // Subtracting cannot wrap once offset is within size_: with size 100 and offset 90, a request
  // for 20 bytes exceeds 10 and fails.
  if (offset > size_ || out.size() > size_ - offset) return std::unexpected(zip::ZipError{"unexpected end of archive", {}});
  auto n = file_->read_at(offset, out);
  if (!n) return std::unexpected(zip::ZipError{"cannot read archive", zip_os_error(n.error())});
  if (*n != out.size()) return std::unexpected(zip::ZipError{"unexpected end of archive", {}});
  return {};
}

std::expected<void, zip::ZipError> FileZipSink::write(std::string_view bytes) {
  if (auto ok = file_.write_all(bytes); !ok) return std::unexpected(zip::ZipError{"writing archive failed", zip_os_error(ok.error())});
  return {};
}

}  // namespace qmm
