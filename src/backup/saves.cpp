/*
 * Walks a folder tree, turns each file with a save extension into a SaveEntry and sorts the result
 * newest first. scan_saves starts the walk at depth 0 and scan_folder appends to one shared
 * vector, so a folder or file that cannot be read only shortens the list. The staging-name test
 * also serves the restore, which deletes the leftovers it recognises.
 */
#include "backup/saves.h"

#include <algorithm>
#include <chrono>

#include "base/paths.h"
#include "base/text.h"
#include "json/write.h"
#include "platform/file.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Depth 0 is the folder given to scan_saves: a/b/c/d/x.jrf is found at depth 4, one folder deeper
// is not.
constexpr int kMaxDepth = 4;

std::string utf8_text(const fs::path& path) { return utf8_lossy(from_fs_path(path)); }

std::optional<SaveKind> kind_of(const fs::path& file) {
  // ".jrf" alone has no stem: path::extension() is empty for it.
  const std::string extension = ascii_lower(utf8_text(file.extension()));
  if (extension == ".jrf") return SaveKind::character;
  if (extension == ".jrwf") return SaveKind::world;
  return std::nullopt;
}

void scan_folder(const fs::path& folder, int depth, std::vector<SaveEntry>& out) {
  if (depth > kMaxDepth) return;
  auto entries = list_folder(folder);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    const fs::path path = folder / entry.name;
    // Links and junctions are never followed out of the save folder.
    if (entry.kind == EntryKind::folder) {
      const std::string name = utf8_text(entry.name);
      if (!equals_ascii_ci(name, "Recovery") && !(depth == 0 && is_restore_staging_name(name)))
        scan_folder(path, depth + 1, out);
      continue;
    }
    if (entry.kind != EntryKind::file) continue;
    const auto kind = kind_of(path);
    if (!kind) continue;
    SaveEntry save;
    save.size_bytes = entry.size;
    const auto modified = modified_unix(path);
    // A save whose time cannot be read is dropped whole, since the sort depends on it.
    if (!modified) continue;
    save.name = utf8_text(path.stem());
    save.kind = *kind;
    save.path = utf8_text(path);
    // A time before 1970 is negative and would wrap to a huge unsigned value, sorting as the
    // newest save; it becomes 0.
    save.modified_unix = *modified > 0 ? static_cast<std::uint64_t>(*modified) : 0;
    // Appended to the whole name, giving "hero.jrf.bak1"; replacing the extension would look for
    // another file.
    fs::path backup = path;
    backup += ".bak1";
    auto backup_kind = entry_kind(backup);
    save.has_game_backup = backup_kind && *backup_kind == EntryKind::file;
    out.push_back(std::move(save));
  }
}

}  // namespace

bool is_restore_staging_name(std::string_view name) {
  constexpr std::string_view marker = ".restore-";
  constexpr std::size_t stamp_and_token = 15 + 1 + 8;  // "YYYYMMDD-HHMMSS-" and the token
  // The last marker counts, as the save folder's own name may contain ".restore-" too. In
  // ".Saves.restore-20240102-030405-1a2b3c4d" the tail is 24 characters long with dashes at 8 and
  // 15.
  const std::size_t at = name.rfind(marker);
  if (!name.starts_with('.') || at == std::string_view::npos || at == 0) return false;
  const std::string_view tail = name.substr(at + marker.size());
  // The length is compared first, which keeps both index reads inside the tail.
  return tail.size() == stamp_and_token && tail[8] == '-' && tail[15] == '-';
}

std::string_view save_kind_code(SaveKind kind) { return kind == SaveKind::world ? "world" : "character"; }

nlohmann::ordered_json SaveEntry::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = name;
  out["kind"] = std::string(save_kind_code(kind));
  out["path"] = path;
  out["size_bytes"] = size_bytes;
  out["modified_unix"] = modified_unix;
  out["has_game_backup"] = has_game_backup;
  out["level"] = json::value_or_null(level);
  return out;
}

std::vector<SaveEntry> scan_saves(const fs::path& folder) {
  std::vector<SaveEntry> out;
  scan_folder(folder, 0, out);
  std::sort(out.begin(), out.end(), [](const SaveEntry& a, const SaveEntry& b) {
    if (a.modified_unix != b.modified_unix) return a.modified_unix > b.modified_unix;
    return a.name < b.name;
  });
  return out;
}

bool has_saves(const std::filesystem::path& folder) { return !scan_saves(folder).empty(); }

}  // namespace qmm
