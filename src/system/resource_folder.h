// The folder of read-only files installed with the companion (the loader
// package and plugin a setup program may bundle under "payload"). Where it is
// on each system is one of the system rules (system_rules.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

// The installed share folder's name on Linux.
inline constexpr std::string_view kShareFolderName = "quorvale-mod-manager";

// io "resolving resource folder" when the executable's path is unknown. The
// folder itself need not exist.
Result<std::filesystem::path> resource_dir(const Context& ctx);

}  // namespace qmm
