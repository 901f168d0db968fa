/*
 * Turns a JSON description built into the test program into the paths and files of a Steam
 * library. The public functions read the shared parsed description and put its relative paths, in
 * the system's separators, below the folder they are given. write_steam_tree takes its targets
 * from steam_tree_paths, so what it writes and what it returns agree, and leaves the game folder
 * to write_game_folder. The save folders are only named, not created.
 */
#include "testing/steam_tree.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "testing/steam_tree_json.h"  // generated from tests/standins/steam_tree.json
#include "testing/temp_dir.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;

// Parsed once, at the first call, and shared afterwards. The object is const, so `[]` cannot add a
// missing key: each key looked up here must exist in the description.
const nlohmann::json& description() {
  static const nlohmann::json tree = nlohmann::json::parse(kSteamTreeJson);
  return tree;
}

std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contains the placeholder is not
  // expanded again. The placeholder must not be empty, as it would match everywhere.
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

// A string of the description with {app_id} and {library} filled in.
std::string filled(const nlohmann::json& text, std::uint32_t app_id, std::string_view library = {}) {
  // {library} goes in last, so a library path that happens to contain "{app_id}" stays as it is.
  return replace_all(replace_all(text.get<std::string>(), "{app_id}", std::to_string(app_id)), "{library}", library);
}

// A relative path of the description ('/' between its parts) in the system's
// own separators, as the companion's paths come out.
fs::path relative(const std::string& text) { return to_fs_path(text).make_preferred(); }

// A path as Steam writes it inside a quoted .vdf string.
std::string vdf_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    // C:\Games becomes C:\\Games; a bare backslash or quote would change how the string is read.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

SteamTree steam_tree_paths(const fs::path& library, std::uint32_t app_id) {
  const nlohmann::json& d = description();
  const auto in_library = [&](const nlohmann::json& text) { return library / relative(filled(text, app_id)); };
  return SteamTree{.library = library,
                   .library_file = in_library(d["library_file"]["path"]),
                   .app_manifest = in_library(d["app_manifest"]["path"]),
                   .game = in_library(d["game"]["path"]),
                   .saves_in_prefix =
                       in_library(d["local_low"]["prefix"]) / relative(d["saves_in_local_low"].get<std::string>())};
}

SteamTree write_steam_tree(const fs::path& library, std::uint32_t app_id) {
  const nlohmann::json& d = description();
  const SteamTree tree = steam_tree_paths(library, app_id);
  // The library path is escaped before it is filled in, because the text around it is already
  // .vdf.
  write_file(tree.library_file, filled(d["library_file"]["text"], app_id, vdf_quoted(from_fs_path(library))));
  write_file(tree.app_manifest, filled(d["app_manifest"]["text"], app_id));
  write_game_folder(tree.game);
  return tree;
}

void write_game_folder(const fs::path& dir) {
  const nlohmann::json& game = description()["game"];
  for (const auto& [name, content] : game["files"].items())
    write_file(dir / relative(name), content.get<std::string>());
  // Folders are listed apart from the files because write_file only makes the parents of files,
  // which leaves out empty folders.
  for (const auto& name : game["folders"]) fs::create_directories(dir / relative(name.get<std::string>()));
}

fs::path saves_in_profile(const fs::path& profile) {
  const nlohmann::json& d = description();
  return profile / relative(d["local_low"]["profile"].get<std::string>()) /
         relative(d["saves_in_local_low"].get<std::string>());
}

}  // namespace qmm::testing
