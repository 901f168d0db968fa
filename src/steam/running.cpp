#include "steam/running.h"

#include "base/text.h"
#include "steam/discovery.h"

namespace qmm {

namespace {

// The last component of a Windows or POSIX path.
std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool tasklist_shows_game(std::string_view tasklist_output) {
  return ascii_lower(utf8_lossy(tasklist_output)).find(ascii_lower(kGameExeName)) != std::string::npos;
}

bool processes_show_game(const std::vector<ProcessEntry>& processes) {
  const std::string image = ascii_lower(kGameExeName);
  for (const ProcessEntry& process : processes) {
    if (equals_ascii_ci(process.name, image)) return true;
    if (equals_ascii_ci(file_name_of(process.program), image)) return true;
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
