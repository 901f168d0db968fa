// Commands of the save backups: list_saves, list_backups,
// create_save_backup and restore_save_backup.
#pragma once

#include "commands/command_table.h"

namespace qmm {

void register_backup_commands(CommandTable& table);

}  // namespace qmm
