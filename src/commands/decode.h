// Turning a call's JSON argument object into typed arguments.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"

namespace qmm {

// A decoding failure is a plain text reply, not a CommandError.
struct ArgumentError {
  std::string text;
};

// Decodes `args` (normally an object; anything else counts as an empty one)
// in the order the command declares its arguments; the first failure wins.
// Unknown keys are ignored. Game-folder arguments are only decoded here;
// apply_game_dirs trims them afterwards.
std::variant<Args, ArgumentError> decode_args(const Command& command, const nlohmann::json& args);

// Applies resolve_game_dir to every required game-folder argument.
Status apply_game_dirs(const Command& command, Args& args);

}  // namespace qmm
