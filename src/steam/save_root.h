// Where the game keeps its saves: the Unity LocalLow folder with the game's
// company and product sub-folders (on Linux, inside the game's Proton prefix).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

struct SaveRoot {
  std::string path;
  bool exists = false;
  std::vector<std::string> searched;

  nlohmann::ordered_json to_json() const;
};

// The game's Proton prefix in every library the game may have used, whether
// or not Steam has made it yet, without duplicates: the game's own library
// first (the given game folder's, then the discovered install's), then the
// other libraries, where an older prefix may be left behind after the install
// moved. With no game known there is nothing to derive. Asked only where
// games run in Proton.
std::vector<std::string> game_proton_prefixes(const Context& ctx, std::optional<std::string_view> game_dir);

// The LocalLow folders to look in, in order, before de-duplication. Windows
// takes them from the user's folders alone; on Linux they lie in the game's
// Proton prefixes, found from the game folder (when given) and discovery.
std::vector<std::string> save_base_folders(const Context& ctx, std::optional<std::string_view> game_dir);

// Company and product sub-folders of every base, leaving out any candidate
// that is the same path as an earlier one.
std::vector<std::string> save_candidates(OsFamily family, const std::vector<std::string>& bases);

// Whether a folder holds at least one save. The save listing belongs to the
// backup subsystem, which builds on this one, so it is passed in.
using HoldsSaves = std::function<bool(const std::filesystem::path&)>;

// The first candidate folder holding saves, else the first existing one, else
// the first candidate. `searched` must not be empty.
SaveRoot choose_save_root(std::vector<std::string> searched, const HoldsSaves& holds_saves);

// `game_dir`, when given, is checked for being non-empty; on Linux its
// library also names the first prefix to look in.
Result<SaveRoot> find_save_root(const Context& ctx, std::optional<std::string_view> game_dir,
                                const HoldsSaves& holds_saves);

}  // namespace qmm
