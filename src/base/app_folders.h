// The companion's per-user application data folder: the Roaming application
// data folder (XDG data home on Linux) joined with the application identifier.
// It holds the save backups, the payload cache, the install id and the
// support upload body.
#pragma once

#include <filesystem>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

// The folder's path, or io "resolving app data folder" when the system names
// no per-user data folder. The folder holds the player's saves, so it is made
// (when it can be) open to this user only, and an existing one that others
// may enter is closed to them; failing that is left to the writes inside it
// to report.
Result<std::filesystem::path> app_data_dir(const Context& ctx);

// "operation.lock" in the application data folder: the file every companion
// of this user locks while it changes the game or the saves; the folder's
// error when the system names none.
Result<std::filesystem::path> operation_lock_file(const Context& ctx);

}  // namespace qmm
