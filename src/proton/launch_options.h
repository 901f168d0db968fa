// Reading Steam's launch options for the game, only to learn whether they
// already make Wine load the loader's proxy DLL native first. Steam rewrites
// localconfig.vdf while it runs, so the companion never writes it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "steam/vdf.h"

namespace qmm {

// Whether launch options set WINEDLLOVERRIDES so that `dll` (its name with
// or without ".dll", any case) is loaded native first ("n,b",
// "native,builtin", "n"), with the assignment before %command%: Steam runs
// what stands before %command% as the game's environment and wrapper, and
// passes options without %command% to the game as arguments.
bool launch_options_prefer_native(std::string_view options, std::string_view dll);

// Whether a localconfig.vdf document does so for the app, at
// UserLocalConfigStore/Software/Valve/Steam/apps/<app id>/LaunchOptions
// (names in any case).
bool localconfig_prefers_native(const VdfValue& document, std::uint32_t app_id, std::string_view dll);

// Whether any account's localconfig.vdf below any existing Steam root does
// (<root>/userdata/<account>/config/localconfig.vdf). A file that cannot be
// read or parsed counts as absent.
bool steam_launch_options_prefer_native(const Context& ctx, std::string_view dll);

}  // namespace qmm
