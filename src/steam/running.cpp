#include "steam/running.h"

#include "base/text.h"
#include "steam/discovery.h"

namespace qmm {

namespace {

// Whether `needle` (lower case) occurs in `line` (lower case) as a whole file
// name: after the start, a space, a quote or a path separator, and before the
// end, a space or a quote. /proc command lines arrive with their NUL
// separators as spaces, so a path with spaces still ends in the name.
bool names_file(std::string_view line, std::string_view needle) {
  constexpr std::string_view kBefore = " \"/\\";
  constexpr std::string_view kAfter = " \"";
  for (std::size_t at = line.find(needle); at != std::string_view::npos; at = line.find(needle, at + 1)) {
    const bool starts = at == 0 || kBefore.find(line[at - 1]) != std::string_view::npos;
    const std::size_t end = at + needle.size();
    const bool ends = end == line.size() || kAfter.find(line[end]) != std::string_view::npos;
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

bool tasklist_shows_game(std::string_view tasklist_output) {
  return ascii_lower(utf8_lossy(tasklist_output)).find(ascii_lower(kGameExeName)) != std::string::npos;
}

bool processes_show_game(const std::vector<ProcessEntry>& processes) {
  const std::string image = ascii_lower(kGameExeName);
  for (const ProcessEntry& process : processes) {
    if (equals_ascii_ci(process.name, image)) return true;
    if (names_file(ascii_lower(process.command_line), image)) return true;
  }
  return false;
}

bool is_game_running(const Context& ctx) {
  Platform& platform = ctx.platform();
  if (platform.family() != OsFamily::windows) return processes_show_game(platform.processes());
  const std::string filter = "IMAGENAME eq " + std::string(kGameExeName);
  const RunResult run = platform.run_hidden("tasklist", {"/FI", filter, "/FO", "CSV", "/NH"});
  if (!run) return false;
  return tasklist_shows_game(run->out);
}

}  // namespace qmm
