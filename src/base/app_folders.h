// The companion's own per-user folder: the roaming application-data folder
// joined with the application identifier. It holds the save backups, the
// download cache and the companion's small state files.
#pragma once

#include <filesystem>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

// Resolving does not create the folder. Failure is io "resolving app data folder".
Result<std::filesystem::path> app_data_dir(const Context& ctx);

}  // namespace qmm
