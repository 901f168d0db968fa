/*
 * Assembles the command table by letting each command family add its own entries, and supplies the
 * running check for locked commands.
 */
#include "commands/bepinex_commands.h"
#include "commands/backup_commands.h"
#include "commands/charcopy_commands.h"
#include "commands/command_table.h"
#include "commands/launch_commands.h"
#include "commands/service_commands.h"
#include "commands/steam_commands.h"
#include "steam/running.h"

namespace qmm {

CommandTable build_command_table() {
  CommandTable table;
  // Registration order is the order names() returns, and families must not share a name.
  register_steam_commands(table);
  register_bepinex_commands(table);
  register_backup_commands(table);
  register_charcopy_commands(table);
  register_launch_commands(table);
  register_service_commands(table);
  return table;
}

RunningCheck game_running_check() {
  return [](Context& ctx) { return is_game_running(ctx); };
}

}  // namespace qmm
