// Whether Quorvale.exe runs right now: tasklist on Windows, /proc on Linux.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"

namespace qmm {

// The tasklist rule: the output, ASCII case folded, names the image.
bool tasklist_shows_game(std::string_view tasklist_output);

// The /proc rule: a process whose name is the image, or whose program (the
// first item of its command line) is a path ending in the image, ASCII case
// folded. The other arguments never count.
bool processes_show_game(const std::vector<ProcessEntry>& processes);

// Never fails: a check that cannot run counts as a closed game.
bool is_game_running(const Context& ctx);

}  // namespace qmm
