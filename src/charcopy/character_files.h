// The small JSON files the companion and the in-game plugin exchange in the
// game's BepInEx/config folder: the plugin's character index, one copy and
// one delete request written by the companion, and the plugin's answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace qmm {

inline constexpr std::string_view kCharacterIndexFile = "halcyron-characters.json";
inline constexpr std::string_view kCopyRequestFile = "halcyron-duplicate.json";
inline constexpr std::string_view kCopyResultFile = "halcyron-duplicate-result.json";
inline constexpr std::string_view kDeleteRequestFile = "halcyron-delete.json";
inline constexpr std::string_view kDeleteResultFile = "halcyron-delete-result.json";

// The plugin's records: each to_json() gives the plugin's own camelCase form,
// members in file order (the copy state's own members are snake_case).
struct CharacterEntry {
  std::string name;
  std::uint32_t level = 0;
  std::string class_name;
  std::string race;
  bool halcyron = false;
  std::uint64_t last_played = 0;
};

struct CharacterIndex {
  std::string mod_version;
  std::uint64_t updated_at = 0;
  std::vector<CharacterEntry> characters;
  nlohmann::ordered_json to_json() const;
};

struct CopyRequest {
  std::string source;
  std::string new_name;
  nlohmann::ordered_json to_json() const;
};

struct CopyResult {
  bool ok = false;
  std::string source;
  std::string new_name;
  std::string message;
  std::uint64_t at = 0;
  nlohmann::ordered_json to_json() const;
};

struct DeleteRequest {
  std::string name;
  nlohmann::ordered_json to_json() const;
};

struct DeleteResult {
  bool ok = false;
  std::string name;
  std::string message;
  bool halcyron = false;
  std::uint64_t at = 0;
  nlohmann::ordered_json to_json() const;
};

// What character_copy_state answers; each member null when absent.
struct CharacterCopyState {
  std::optional<CopyRequest> pending;
  std::optional<CopyResult> result;
  std::optional<DeleteRequest> delete_pending;
  std::optional<DeleteResult> delete_result;
  nlohmann::ordered_json to_json() const;
};

// Strict readers of the file texts: nothing before the opening brace (a
// byte-order mark included), a listed key twice, a wrong type or a missing
// required key makes the text unusable (nothing).
std::optional<CharacterIndex> parse_character_index(std::string_view text);
std::optional<CopyRequest> parse_copy_request(std::string_view text);
std::optional<CopyResult> parse_copy_result(std::string_view text);
std::optional<DeleteRequest> parse_delete_request(std::string_view text);
std::optional<DeleteResult> parse_delete_result(std::string_view text);

// <game>/BepInEx/config
std::filesystem::path character_files_dir(const std::filesystem::path& game_dir);

// The plugin's index, or nothing when it is missing, unreadable or malformed.
std::optional<CharacterIndex> read_character_index(const std::filesystem::path& game_dir);

// The pending requests and any new results. A result file is removed as soon
// as it has been read (malformed ones too), so each result is delivered once.
CharacterCopyState read_character_requests(const std::filesystem::path& game_dir);

// Writes a request through "<file>.tmp" and a rename, then removes the stale
// result of the same kind so an old answer never passes for the new one.
Status write_request_file(const std::filesystem::path& game_dir, const CopyRequest& request);
Status write_request_file(const std::filesystem::path& game_dir, const DeleteRequest& request);

// Removes a request file; a missing one is success.
Status remove_request_file(const std::filesystem::path& game_dir, std::string_view request_file);

}  // namespace qmm
