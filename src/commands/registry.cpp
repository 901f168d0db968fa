/*
 * Builds a new command table and returns it by value.
 */
#include "commands/command_table.h"
#include "commands/steam_commands.h"

namespace qmm {

CommandTable build_command_table() {
  CommandTable table;
  register_steam_commands(table);
  return table;
}

}  // namespace qmm
