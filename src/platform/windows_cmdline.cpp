/*
 * Quotes each argument on its own and joins the results with spaces, holding back each run of
 * backslashes until what follows shows whether it must be doubled.
 */
#include "platform/windows_cmdline.h"

namespace qmm {

std::string quote_windows_argument(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before a quote becomes three: two read back as one, the third escapes the
      // quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  if (quote) {
    // Undoubled, a final backslash would escape the closing quote.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quote_windows_argument(program);
  for (const auto& a : args) {
    line.push_back(' ');
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace qmm
