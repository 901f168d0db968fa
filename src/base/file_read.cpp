#include "base/file_read.h"

#include <cerrno>

#include "platform/file.h"

namespace qmm {

namespace fs = std::filesystem;

std::expected<std::optional<std::string>, OsError> read_file_if_present(const fs::path& path,
                                                                         std::uint64_t max_bytes) {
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

  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    auto n = file->read_at(bytes.size(), buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    bytes.append(buffer, *n);
    if (bytes.size() > max_bytes) return std::unexpected(OsError::from_errno(EFBIG));
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace qmm
