#include "commands/command_table.h"

namespace qmm {

CommandTable build_command_table() {
  CommandTable table;
  return table;
}

}  // namespace qmm
