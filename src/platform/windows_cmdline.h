// Building a Windows command line from separate arguments, so callers never
// quote by hand. Pure text; used by the Windows process launcher.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qmm {

// One argument as the Microsoft C runtime splits it back: an empty argument
// or one with a space or tab is enclosed in double quotes; a double quote is
// escaped with a backslash and the backslashes before it are doubled, as are
// backslashes before the closing quote.
std::string quote_windows_argument(std::string_view arg);

// The program followed by its quoted arguments, separated by single spaces.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace qmm
