// Commands of the community service: send_support_logs, check_app_update,
// install_app_update.
#pragma once

#include "commands/command_table.h"

namespace qmm {

void register_service_commands(CommandTable& table);

}  // namespace qmm
