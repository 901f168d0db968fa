// Commands of game discovery: detect_game_install, resolve_game_path,
// get_save_root and is_game_running.
#pragma once

#include "commands/command_table.h"

namespace qmm {

void register_steam_commands(CommandTable& table);

}  // namespace qmm
