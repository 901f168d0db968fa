// The character commands: reading the plugin's index and the request state,
// and queuing a copy or a delete for the plugin to carry out when the game
// next reaches its main menu.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "charcopy/character_files.h"

namespace qmm {

// Longest name a copy may have, in Unicode scalar values.
inline constexpr std::size_t kMaxCharacterName = 24;

// Name rules 1 to 3 for an already trimmed new name, in order: the text of
// the first rule broken, or nothing when the name is acceptable.
std::optional<std::string> new_name_problem(std::string_view trimmed);

// Whether `name` is among `existing`, ASCII letters compared without case.
bool name_taken(std::string_view name, const std::vector<std::string>& existing);

// The names of the character saves in the save folder located for the game
// (nothing when that folder does not exist), and the folder's record.
struct CharacterSaves {
  std::filesystem::path folder;
  bool exists = false;
  std::vector<std::string> searched;
  std::vector<std::string> names;
};
Result<CharacterSaves> character_saves(const Context& ctx, const std::filesystem::path& game_dir);

// Command bodies. The delete runs with the operation lock held by its caller.
std::optional<CharacterIndex> character_index_command(const std::filesystem::path& game_dir);
CharacterCopyState character_copy_state_command(const std::filesystem::path& game_dir);
Result<CopyRequest> request_character_copy(const Context& ctx, const std::filesystem::path& game_dir,
                                           std::string_view source, std::string_view new_name);
Result<DeleteRequest> request_character_delete(const Context& ctx, const std::filesystem::path& game_dir,
                                               std::string_view name, std::string_view confirm);
Status cancel_character_copy(const std::filesystem::path& game_dir);
Status cancel_character_delete(const std::filesystem::path& game_dir);

}  // namespace qmm
