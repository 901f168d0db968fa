// Path text rules that differ between Windows and POSIX, kept in one place.
// Discovery handles paths as UTF-8 text in the native form of the platform
// family and converts to std::filesystem::path only at the disk edge, so the
// Windows rules can be exercised on Linux through a fake platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qmm {

// `name` appended to `base` with the family's separator; no separator is
// doubled when `base` already ends in one (a drive root such as "D:\").
std::string join_path(OsFamily family, std::string_view base, std::string_view name);

// The containing folder, or nothing for a root, an empty text or a single
// relative name. Trailing separators are ignored.
std::optional<std::string> parent_path(OsFamily family, std::string_view path);

// `path` cut before its last name, trailing separators ignored: the folder
// part, which keeps its separator, and the name. A name that only follows a
// drive ("C:name") loses the drive and has no folder part.
struct PathSplit {
  std::string_view folder;
  std::string_view name;
};
PathSplit split_last_name(OsFamily family, std::string_view path);

// Root marker (if any) followed by the names, separators collapsed; used to
// compare paths "in the form they were passed" when they cannot be resolved.
std::vector<std::string> path_components(OsFamily family, std::string_view path);

// Comparison key of a canonical path: Unicode lower case on Windows, whose
// file systems ignore case; the text itself on POSIX, where case matters.
std::string path_key(OsFamily family, std::string_view canonical);

// "\\?\C:\x" -> "C:\x"; a "\\?\UNC\" path stays whole.
std::string strip_verbatim_prefix(std::string_view path);

// UTF-8 text <-> filesystem path (the conversion matters on Windows, where a
// narrow string would be read in the ANSI code page). Neither throws, and a
// name that is not valid Unicode survives the round trip (see
// platform/path_text.h); shown as text, its odd bytes read as U+FFFD.
std::filesystem::path to_fs_path(std::string_view utf8);
std::string from_fs_path(const std::filesystem::path& path);
// The path as messages show it (UTF-8, the native form).
inline std::string display_path(const std::filesystem::path& path) { return from_fs_path(path); }

// The canonical, link-free form of an existing path, in the family's text form.
std::optional<std::string> canonical_text(OsFamily family, std::string_view path);

// Whether two paths name the same folder or file (see the definition).
bool same_path(OsFamily family, std::string_view a, std::string_view b);

// Existing folders in canonical form, duplicates (by path_key) dropped.
std::vector<std::string> canonical_dirs(OsFamily family, const std::vector<std::string>& paths);

// The file's last modification in whole Unix seconds, rounded down (so
// negative before 1970); nothing when it cannot be read.
std::optional<std::int64_t> modified_unix(const std::filesystem::path& path);

// The same, 0 when it cannot be read or lies before 1970.
std::uint64_t file_mtime(const std::filesystem::path& path);

bool is_directory_at(std::string_view path);
bool is_regular_file_at(std::string_view path);

// The whole file as text, or nothing when it is not a regular file, cannot be
// read, is larger than `max_bytes` or is not valid UTF-8.
std::optional<std::string> read_utf8_file(std::string_view path, std::size_t max_bytes = 16u << 20);

}  // namespace qmm
