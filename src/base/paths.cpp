#include "base/paths.h"

#include <chrono>
#include <set>

#include "base/file_read.h"
#include "base/text.h"
#include "base/unicode_case.h"
#include "platform/file.h"
#include "platform/path_text.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// A backslash is an ordinary name character on POSIX, so it separates only for Windows.
bool is_separator(OsFamily family, char c) { return c == '/' || (family == OsFamily::windows && c == '\\'); }

// Length of the root part: "/" on POSIX; "X:", "X:\" or a leading separator
// on Windows.
std::size_t root_length(OsFamily family, std::string_view path) {
  // "C:\a" has a root of 3 and "C:a" one of 2, as the latter is relative to the drive's current
  // folder.
  if (family == OsFamily::windows && path.size() >= 2 && path[1] == ':') {
    return path.size() >= 3 && is_separator(family, path[2]) ? 3 : 2;
  }
  return !path.empty() && is_separator(family, path[0]) ? 1 : 0;
}

// `keep` protects the first characters: with the root length, "C:\" stays whole instead of
// shrinking to "C:".
std::string_view trim_trailing_separators(OsFamily family, std::string_view path, std::size_t keep) {
  while (path.size() > keep && is_separator(family, path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

PathSplit split_last_name(OsFamily family, std::string_view path) {
  // With nothing kept, a path made only of separators ends up as two empty parts.
  const std::string_view rest = trim_trailing_separators(family, path, 0);
  std::size_t cut = rest.size();
  while (cut > 0 && !is_separator(family, rest[cut - 1])) --cut;
  std::string_view name = rest.substr(cut);
  // A drive prefix is not part of a name: "C:a.zip" gives an empty folder and "a.zip".
  if (family == OsFamily::windows && cut == 0 && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  // The folder part keeps its final separator: "/a/b/" splits into "/a/" and "b".
  return {rest.substr(0, cut), name};
}

std::string join_path(OsFamily family, std::string_view base, std::string_view name) {
  std::string out(base);
  // An empty base adds no separator, which would otherwise turn a relative name into a rooted one.
  if (!out.empty() && !is_separator(family, out.back())) out.push_back(family == OsFamily::windows ? '\\' : '/');
  out.append(name);
  return out;
}

std::optional<std::string> parent_path(OsFamily family, std::string_view path) {
  const std::size_t root = root_length(family, path);
  const std::string_view trimmed = trim_trailing_separators(family, path, root);
  if (trimmed.size() <= root) return std::nullopt;  // a root or nothing at all
  std::size_t cut = trimmed.size();
  while (cut > root && !is_separator(family, trimmed[cut - 1])) --cut;
  if (cut == root) {
    if (root == 0) return std::nullopt;  // a single relative name
    // The parent of "C:\a" is "C:\", with its separator kept.
    return std::string(path.substr(0, root));
  }
  // Repeated separators collapse at the cut: "/a//b" gives "/a", and "//a" gives "/" because the
  // root is kept.
  return std::string(trim_trailing_separators(family, trimmed.substr(0, cut), root));
}

std::vector<std::string> path_components(OsFamily family, std::string_view path) {
  std::vector<std::string> out;
  const std::size_t root = root_length(family, path);
  if (root > 0) {
    // The root becomes a component with forward slashes, so "C:\a" and "C:/a" both give "C:/" and
    // "a". Case, "." and ".." are left as they are.
    std::string marker(path.substr(0, root));
    for (char& c : marker)
      if (is_separator(family, c)) c = '/';
    out.push_back(std::move(marker));
  }
  std::string current;
  for (char c : path.substr(root)) {
    if (!is_separator(family, c)) {
      current.push_back(c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string has unspecified content, so it must be cleared before reuse.
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Folds only case, and only for Windows; separators and links must already be settled, hence the
// canonical input.
std::string path_key(OsFamily family, std::string_view canonical) {
  return family == OsFamily::windows ? unicode_lower(canonical) : std::string(canonical);
}

std::string strip_verbatim_prefix(std::string_view path) {
  // "\\?\C:\a" becomes "C:\a". The UNC form is kept, as cutting four characters would leave
  // "UNC\...", a relative path.
  if (path.starts_with("\\\\?\\") && !path.starts_with("\\\\?\\UNC\\")) path.remove_prefix(4);
  return std::string(path);
}

fs::path to_fs_path(std::string_view utf8) { return path_from_text(utf8); }

std::string from_fs_path(const fs::path& path) { return path_text(path); }

namespace {

// The system would read a path only up to an embedded NUL, so such a text
// could name a different, existing folder; it names nothing.
bool usable_path(std::string_view path) { return !path.empty() && path.find('\0') == std::string_view::npos; }

}  // namespace

// Nothing is returned when the path cannot be resolved.
std::optional<std::string> canonical_text(OsFamily family, std::string_view path) {
  if (!usable_path(path)) return std::nullopt;
  const auto canonical = canonical_path(to_fs_path(path));
  if (!canonical) return std::nullopt;
  std::string text = from_fs_path(*canonical);
  if (family == OsFamily::windows) text = strip_verbatim_prefix(text);
  return text;
}

std::optional<std::int64_t> modified_unix(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  // floor rounds towards the past, so half a second before 1970 is -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

// 0 stands both for an unreadable time and for one at or before 1970.
std::uint64_t file_mtime(const fs::path& path) {
  const auto seconds = modified_unix(path);
  return seconds && *seconds > 0 ? static_cast<std::uint64_t>(*seconds) : 0;
}

bool is_directory_at(std::string_view path) {
  std::error_code ec;
  // The error_code overload answers false on failure instead of throwing.
  return usable_path(path) && fs::is_directory(to_fs_path(path), ec);
}

bool is_regular_file_at(std::string_view path) {
  std::error_code ec;
  return usable_path(path) && fs::is_regular_file(to_fs_path(path), ec);
}

std::optional<std::string> read_utf8_file(std::string_view path, std::size_t max_bytes) {
  if (!usable_path(path)) return std::nullopt;
  // The one whole-file reader: it refuses a FIFO or a device without opening it.
  auto bytes = read_file_if_present(to_fs_path(path), max_bytes);
  if (!bytes || !*bytes || !is_valid_utf8(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

bool same_path(OsFamily family, std::string_view a, std::string_view b) {
  const auto ca = canonical_text(family, a);
  const auto cb = canonical_text(family, b);
  if (ca && cb) return path_key(family, *ca) == path_key(family, *cb);
  return path_components(family, a) == path_components(family, b);
}

std::vector<std::string> canonical_dirs(OsFamily family, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    auto canonical = canonical_text(family, path);
    if (!canonical || !is_directory_at(*canonical)) continue;
    if (!seen.insert(path_key(family, *canonical)).second) continue;
    out.push_back(std::move(*canonical));
  }
  return out;
}

}  // namespace qmm
