// Commands of the character tools: character_index, character_copy_state,
// request_character_copy, cancel_character_copy, request_character_delete
// and cancel_character_delete.
#pragma once

#include "commands/command_table.h"

namespace qmm {

void register_charcopy_commands(CommandTable& table);

}  // namespace qmm
