// The Steam tree the fixtures lay out, as tests/standins/steam_tree.json
// describes it for every language of the tests: a library listed in its own
// libraryfolders.vdf, the game's app manifest, the game folder, and where the
// game keeps its saves.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qmm::testing {

struct SteamTree {
  std::filesystem::path library;
  std::filesystem::path library_file;  // steamapps/libraryfolders.vdf
  std::filesystem::path app_manifest;  // steamapps/appmanifest_<app id>.acf
  std::filesystem::path game;
  // The save folder inside the game's Proton prefix. Never made here: Steam
  // makes the prefix at the game's first start, so a new player has none.
  std::filesystem::path saves_in_prefix;
};

// Where the tree's parts lie in `library`, without writing anything.
SteamTree steam_tree_paths(const std::filesystem::path& library, std::uint32_t app_id);

// Writes the library file listing `library`, the app manifest of `app_id`
// and the game folder.
SteamTree write_steam_tree(const std::filesystem::path& library, std::uint32_t app_id);

// A game folder that passes validate_game_dir.
void write_game_folder(const std::filesystem::path& dir);

// The save folder below a Windows user's profile folder.
std::filesystem::path saves_in_profile(const std::filesystem::path& profile);

}  // namespace qmm::testing
