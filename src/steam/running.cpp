/*
 * Asks the context's system rules whether a process image named kGameExeName runs.
 */
#include "steam/running.h"

#include "steam/discovery.h"
#include "system/system_rules.h"

namespace qmm {

bool is_game_running(const Context& ctx) { return system_rules(ctx).image_running(ctx.platform(), kGameExeName); }

}  // namespace qmm
