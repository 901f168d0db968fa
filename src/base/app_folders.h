// The companion's per-user application data folder: the Roaming application
// data folder (XDG data home on Linux) joined with the application identifier.
// It holds the save backups, the payload cache, the install id and the
// support upload body.
#pragma once

#include <filesystem>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

// The folder's path (not created here), or io "resolving app data folder"
// when the system names no per-user data folder.
Result<std::filesystem::path> app_data_dir(const Context& ctx);

// "operation.lock" in the application data folder: the file every companion
// of this user locks while it changes the game or the saves. Empty when the
// system names no data folder.
std::filesystem::path operation_lock_file(const Context& ctx);

}  // namespace qmm
