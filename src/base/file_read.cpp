#include "base/file_read.h"

#include <array>
#include <cerrno>
#include <span>

#include "platform/file.h"

namespace qmm {

namespace fs = std::filesystem;

std::expected<std::optional<std::string>, OsError> read_file_if_present(const fs::path& path, std::uint64_t max_bytes) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (!ec && !fs::is_regular_file(status) && !fs::is_directory(status))
    return std::unexpected(OsError::from_errno(EINVAL));

  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  if (*size > max_bytes) return std::unexpected(OsError::from_errno(EFBIG));

  // Read straight into a string of the file's size; a file that grew
  // meanwhile is read on to its end (within the limit). Only a file that did
  // grow makes the string grow: a probe into a small buffer finds the end, so
  // the usual read never copies the whole content into a larger string.
  std::string bytes(static_cast<std::size_t>(*size), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      std::array<char, 4096> probe;
      auto more = file->read_at(filled, probe);
      if (!more) return std::unexpected(more.error());
      if (*more == 0) break;
      if (filled + *more > max_bytes) return std::unexpected(OsError::from_errno(EFBIG));
      bytes.append(probe.data(), *more);
      filled += *more;
      bytes.resize(filled + 64 * 1024);
    }
    auto n = file->read_at(filled, std::span(bytes).subspan(filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
    if (filled > max_bytes) return std::unexpected(OsError::from_errno(EFBIG));
  }
  bytes.resize(filled);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace qmm
