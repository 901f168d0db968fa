<<<<<<< HEAD
// The companion's per-user application data folder: the Roaming application
// data folder (XDG data home on Linux) joined with the application identifier.
// It holds the save backups, the payload cache, the install id and the
// support upload body.
=======
// The companion's own per-user folder: the roaming application-data folder
// joined with the application identifier. It holds the save backups, the
// download cache and the companion's small state files.
>>>>>>> backup
#pragma once

#include <filesystem>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

<<<<<<< HEAD
// The folder's path (not created here), or io "resolving app data folder"
// when the system names no per-user data folder.
=======
// Resolving does not create the folder. Failure is io "resolving app data folder".
>>>>>>> backup
Result<std::filesystem::path> app_data_dir(const Context& ctx);

}  // namespace qmm
