// The folder of read-only files installed with the companion (the loader
// package and plugin a setup program may bundle under "payload").
//
//   Windows: the executable's folder.
//   Linux:   "resources" beside the executable's real file when that folder
//            exists (a build tree or an unpacked archive), otherwise the
//            installed share folder "../share/quorvale-mod-manager" relative
//            to the executable's folder, so a package works from any prefix.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

inline constexpr std::string_view kShareFolderName = "quorvale-mod-manager";

// io "resolving resource folder" when the executable's path is unknown. The
// folder itself need not exist.
Result<std::filesystem::path> resource_dir(const Context& ctx);

}  // namespace qmm
