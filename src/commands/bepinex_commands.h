// Commands of mod management: check_mod_status.
#pragma once

#include "commands/command_table.h"

namespace qmm {

void register_bepinex_commands(CommandTable& table);

}  // namespace qmm
