// Turning a call's JSON argument object into typed arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// Arrays and objects may nest this deep in a call's arguments (the argument
// object itself is the first level). Deeper values are refused before they
// are parsed: converting or printing a value recurses once per level.
inline constexpr std::size_t kMaxArgumentNesting = 64;

// The deepest nesting of arrays and objects in JSON text, counted without
// parsing (brackets inside strings do not count); stops counting once past
// `stop_after`.
std::size_t json_nesting_depth(std::string_view text, std::size_t stop_after);

// The argument error of a call whose arguments nest too deep.
ArgumentError too_deeply_nested(std::string_view command, std::size_t nesting_limit = kMaxArgumentNesting);

// Parses the argument text of one call of `command`: an argument error when
// it nests deeper than `nesting_limit`; a discarded value when it is not JSON.
std::variant<nlohmann::json, ArgumentError> parse_call_args(std::string_view command, std::string_view text,
                                                            std::size_t nesting_limit = kMaxArgumentNesting);

// Applies resolve_game_dir to every required game-folder argument.
Status apply_game_dirs(const Command& command, Args& args);

}  // namespace qmm
