// Commands of the launch: launch_game_direct_connect, launch_progress,
// launch_args, play_shortcut and open_link.
#pragma once

#include "commands/command_table.h"

namespace qmm {

void register_launch_commands(CommandTable& table);

}  // namespace qmm
