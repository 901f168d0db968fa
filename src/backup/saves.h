// The game's save files: character saves (.jrf) and world saves (.jrwf).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qmm {

enum class SaveKind { character, world };
std::string_view save_kind_code(SaveKind kind);

struct SaveEntry {
  std::string name;  // file name without extension, invalid UTF-8 replaced
  SaveKind kind = SaveKind::character;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_unix = 0;
  bool has_game_backup = false;        // "<file>.bak1", the game's own copy
  std::optional<std::uint32_t> level;  // not known from the listing

  nlohmann::ordered_json to_json() const;
};

// Whether a folder directly inside the save folder is a restore's staging
// folder ("." + a name + ".restore-" + UTC stamp + "-" + 8 hex digits),
// which a restore puts there when the save folder is a file system of its
// own. Neither the listing nor a backup enters it.
bool is_restore_staging_name(std::string_view name);

// Save files in `folder` and up to four levels below, newest first (ties by
// name, byte order). Links, "Recovery" folders and a restore's staging
// folder are not entered. Never
// fails: what cannot be read is left out.
std::vector<SaveEntry> scan_saves(const std::filesystem::path& folder);

// Whether scan_saves finds at least one save; used to choose the save folder.
bool has_saves(const std::filesystem::path& folder);

}  // namespace qmm
