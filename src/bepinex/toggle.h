// Changing an installed mod without reinstalling it: switching it off and on
// by renaming the Doorstop proxy, rewriting the plugin's caps, and removing
// everything the install manifest says the installer owns. Each acts only on
// the word of a valid manifest and returns the folder's status afterwards.
// Callers hold the operation lock and have checked that the game is not running.
#pragma once

#include <filesystem>

#include "base/context.h"
#include "base/error.h"
#include "bepinex/install.h"
#include "bepinex/manifest.h"

namespace qmm {

// Switches the mod on (the proxy under its own name) or off (the proxy under
// its disabled name). Switching on from "disabled" makes an automatic save
// backup first, and switching on sets the Proton override. The manifest is
// never rewritten.
Result<ModStatus> toggle_mod_active(Context& ctx, const std::filesystem::path& game_dir, bool enable);

// Writes the caps into the plugin configuration; the manifest keeps the caps
// of the install.
Result<ModStatus> set_mod_caps(Context& ctx, const std::filesystem::path& game_dir, Caps caps);

// Removes the proxy in both forms, then every owned entry (the loader folder,
// which holds the manifest, last; links are removed, never followed), then
// leftover install staging folders.
// Also removes the Proton override where its data is still the companion's.
Result<ModStatus> uninstall_mod(Context& ctx, const std::filesystem::path& game_dir);

// The set_proton_override command, for the page once it has seen the game
// end after a first start that made the prefix: sets the override for the
// installed proxy (game_running while the game runs, not_installed without a
// manifest). Nothing on a system whose games do not run in Proton.
Result<std::optional<ProtonOverride>> set_game_proton_override(Context& ctx, const std::filesystem::path& game_dir);

}  // namespace qmm
