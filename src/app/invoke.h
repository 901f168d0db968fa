// `invoke COMMAND [JSON]`: one command through the same table the page uses.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "commands/command_table.h"

namespace qmm {

// Prints the reply as one line of compact JSON on `out`, progress lines and
// usage problems on `err`. Returns 0 for a success value, 1 for an error
// record, 2 for an argument error, an unknown command or unusable arguments.
int run_invoke(Context& ctx, CommandTable table, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err);

// One line of compact JSON; invalid UTF-8 in strings is replaced, never fatal.
std::string compact_json(const Json& value);

}  // namespace qmm
