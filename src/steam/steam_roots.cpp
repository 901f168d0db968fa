// Where Steam and its libraries may be: the system's candidate roots (see the
// system rules), each root's library lists, and guesses on every drive.
#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "steam/discovery.h"
#include "steam/steam_roots.h"
#include "system/system_rules.h"

namespace qmm {

namespace {

// A file that cannot be read or parsed adds nothing, so callers may pass paths without checking
// them and the search goes on with its other sources.
void append_libraries_from_file(std::vector<std::string>& out, const std::string& file) {
  const auto text = read_utf8_file(file);
  if (!text) return;
  const auto doc = parse_vdf(*text);
  if (!doc) return;
  for (std::string& library : library_paths_from_vdf(*doc)) out.push_back(std::move(library));
}

}  // namespace

std::optional<std::string> steam_path_from_registry_vdf(const VdfValue& document) {
  // Walks down one key at a time. Keys match in any ASCII case, and a text value met on the way
  // has no pairs, so the next lookup ends the walk with nothing.
  const VdfValue* node = &document;
  for (std::string_view key : {"Registry", "HKCU", "Software", "Valve", "Steam"}) {
    node = vdf_get(*node, key);
    if (node == nullptr) return std::nullopt;
  }
  const std::string* path = vdf_get_text(*node, "SteamPath");
  if (path == nullptr || path->empty()) return std::nullopt;
  return *path;
}

std::vector<std::string> find_steam_roots(const Platform& platform) {
  const SteamRootSearch search = system_rules(platform.family()).steam_roots(platform);
  std::vector<std::string> out;
  // The path from the registry file goes ahead of the fixed folders. A failure at any of these
  // steps just leaves it out.
  if (search.registry_file) {
    if (auto text = read_utf8_file(*search.registry_file)) {
      if (auto doc = parse_vdf(*text)) {
        if (auto path = steam_path_from_registry_vdf(*doc)) out.push_back(std::move(*path));
      }
    }
  }
  out.insert(out.end(), search.folders.begin(), search.folders.end());
  return out;
}

// For drive D: the guesses are SteamLibrary, Steam, Program Files (x86)/Steam, Games/Steam and
// Games/SteamLibrary, in that order. The family only affects how the parts are joined, so a Linux
// media root gets the same five.
std::vector<std::string> library_guesses(OsFamily family, std::string_view drive_root) {
  std::vector<std::string> out;
  for (std::string_view folder : {"SteamLibrary", "Steam"}) out.push_back(join_path(family, drive_root, folder));
  out.push_back(join_path(family, join_path(family, drive_root, "Program Files (x86)"), "Steam"));
  const std::string games = join_path(family, drive_root, "Games");
  out.push_back(join_path(family, games, "Steam"));
  out.push_back(join_path(family, games, "SteamLibrary"));
  return out;
}

std::vector<std::string> library_paths_from_vdf(const VdfValue& document) {
  std::vector<std::string> out;
  const VdfValue* folders = vdf_get(document, "libraryfolders");
  if (folders == nullptr || !folders->is_object()) return out;
  for (const VdfPair& pair : folders->pairs()) {
    // Numbered keys are libraries; others ("contentstatsid", ...) are not.
    if (!std::all_of(pair.key.begin(), pair.key.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // In the old form the value is the path itself; in the new form it is the "path" child. An
    // object without a text "path" is skipped.
    const std::string* path = pair.value.is_text() ? pair.value.as_text() : vdf_get_text(pair.value, "path");
    if (path == nullptr) continue;
    const std::string_view trimmed = trim_unicode(*path);
    // The view points into the document, so a copy is stored; a path of nothing but spaces is
    // dropped.
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// Repeats stay in the list, for instance when a root is also named in its own library file.
std::vector<std::string> library_candidates(const Platform& platform, const std::vector<std::string>& roots) {
  const OsFamily family = platform.family();
  std::vector<std::string> out;
  for (const std::string& root : roots) {
    out.push_back(root);
    // A root without a steamapps folder still has its config copy of the list tried below.
    if (auto steamapps = steamapps_dir(family, root)) {
      append_libraries_from_file(out, join_path(family, *steamapps, "libraryfolders.vdf"));
    }
    append_libraries_from_file(out, join_path(family, join_path(family, root, "config"), "libraryfolders.vdf"));
  }
  // Guesses come last, so roots and listed libraries keep their place ahead of them.
  for (const std::string& drive : system_rules(family).library_drive_roots(platform)) {
    for (std::string& guess : library_guesses(family, drive)) out.push_back(std::move(guess));
  }
  return out;
}

}  // namespace qmm
