#include "fsops/fsops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every path out of write_atomic.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Status write_atomic(const fs::path& target, std::string_view bytes) {
  fs::path temp = target;
  temp += ".tmp";
  const std::string temp_text = display_path(temp);

  FileHandle file;
  file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file.fd < 0) return fail(CommandError::io_errno(fmt::format("creating {}", temp_text), errno));

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CommandError::io_errno(fmt::format("writing {}", temp_text), errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) return fail(CommandError::io_errno(fmt::format("flushing {}", temp_text), errno));
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return fail(CommandError::io_errno(fmt::format("flushing {}", temp_text), errno));

  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) return fail(CommandError::io(fmt::format("replacing {}", display_path(target)), ec));
  return {};
}

Result<fs::path> safe_entry_path(std::string_view name) {
  const auto unsafe = [&] { return fail(CommandError::unsafe_archive_path(std::string(name))); };
  if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos) return unsafe();

  std::string normalised(name);
  for (char& c : normalised)
    if (c == '\\') c = '/';
  if (!normalised.empty() && normalised.front() == '/') return unsafe();

  fs::path out;
  bool kept_any = false;
  std::size_t start = 0;
  while (start <= normalised.size()) {
    std::size_t end = normalised.find('/', start);
    if (end == std::string::npos) end = normalised.size();
    const std::string_view component = std::string_view(normalised).substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return unsafe();
    out /= std::string(component);
    kept_any = true;
  }
  if (!kept_any) return unsafe();
  return out;
}

Status move_merge(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(source, ec))) {
    fs::create_directories(destination, ec);
    if (ec || !fs::is_directory(destination))
      return fail(CommandError::io(fmt::format("creating {}", display_path(destination)),
                                   ec ? ec : std::make_error_code(std::errc::not_a_directory)));

    // List first, then move: moving while iterating would disturb the listing.
    std::vector<fs::path> names;
    fs::directory_iterator it(source, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename());
    if (ec) return fail(CommandError::io(fmt::format("reading {}", display_path(source)), ec));

    for (const auto& name : names)
      if (auto ok = move_merge(source / name, destination / name); !ok) return ok;

    fs::remove(source, ec);
    if (ec) return fail(CommandError::io(fmt::format("removing {}", display_path(source)), ec));
    return {};
  }

  if (fs::is_directory(destination, ec)) return fail(CommandError::conflict({display_path(destination)}));

  fs::rename(source, destination, ec);
  if (ec)
    return fail(CommandError::io(
        fmt::format("moving {} to {}", display_path(source), display_path(destination)), ec));
  return {};
}

}  // namespace qmm
