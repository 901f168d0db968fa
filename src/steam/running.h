// Whether Quorvale.exe runs right now: tasklist on Windows, /proc on Linux.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"

namespace qmm {

// Never fails: a check that cannot run counts as a closed game.
bool is_game_running(const Context& ctx);

}  // namespace qmm
