// Candidate Steam roots and library folders (find_steam_roots is declared in
// discovery.h with the rest of the discovery API).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "steam/vdf.h"

namespace qmm {

// Registry/HKCU/Software/Valve/Steam/SteamPath of Linux Steam's registry.vdf.
std::optional<std::string> steam_path_from_registry_vdf(const VdfValue& document);

// The library folders to search, before canonicalisation: each root, then the
// libraries its libraryfolders.vdf files list, then guesses on every drive
// (Windows) or mounted removable medium (Linux).
std::vector<std::string> library_candidates(const Platform& platform, const std::vector<std::string>& roots);

}  // namespace qmm
