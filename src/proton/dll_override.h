// The Proton override that makes the game load the loader's proxy DLL: Wine
// loads its own builtin winhttp.dll or version.dll unless told to prefer the
// file in the game folder. The companion sets that in each of the game's
// Proton prefixes (pfx/user.reg, Software\Wine\DllOverrides, "<proxy without
// .dll>"="native,builtin"), and only reads Steam's launch options, which
// Steam rewrites while it runs.
//
// Rules the callers keep: never while the game runs (the prefix's wine server
// writes the registry back when it ends, and a change made meanwhile would be
// lost); never a prefix that Steam has not made yet (Proton makes it from its
// template at the game's first start). Everything here answers nothing on a
// system whose games do not run in Proton.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

inline constexpr std::string_view kDllOverridesKey = "Software\\Wine\\DllOverrides";
inline constexpr std::string_view kNativeFirst = "native,builtin";
inline constexpr std::string_view kUserRegName = "user.reg";
// The prefix's user.reg as it was before the companion first changed it.
inline constexpr std::string_view kUserRegOriginalName = "user.reg.halcyron-original";

enum class OverrideState { set_in_prefix, set_by_launch_option, missing, no_prefix };
std::string_view override_state_code(OverrideState state);

// The override's state for the game's prefix. `reason` says why it is
// missing: "not set yet", the value the player set instead, or the registry
// file's read or write failure naming the file and the system's error.
// `user_reg` is the prefix's registry file, when the prefix exists.
struct ProtonOverride {
  OverrideState state = OverrideState::no_prefix;
  std::optional<std::string> reason;
  std::optional<std::string> user_reg;

  nlohmann::ordered_json to_json() const;
  bool operator==(const ProtonOverride&) const = default;
};

// The value's name: the proxy's file name without ".dll" ("winhttp").
std::string override_name(std::string_view proxy);

// Whether a DllOverrides value loads the DLL native first: as in Wine, the
// first letter of its first load order is "n".
bool prefers_native(std::string_view data);

// The user.reg of every prefix of the game that Steam has made, in the order
// of game_proton_prefixes (the game's own library first).
std::vector<std::filesystem::path> prefix_registries(const Context& ctx, const std::filesystem::path& game_dir);

// A prefix's user.reg, read without following a link and without opening
// anything that is not a regular file (a FIFO would block); io "reading {}"
// naming the problem, a text that is not a Wine registry included.
Result<std::string> read_prefix_registry(const std::filesystem::path& user_reg);

// The state as the disk shows it: the first prefix's value (set when native
// first), else the launch options, else missing or no prefix. Only reads.
std::optional<ProtonOverride> proton_override_state(const Context& ctx, const std::filesystem::path& game_dir,
                                                    std::string_view proxy);

// Sets the value in every existing prefix that does not load the proxy
// native first yet, keeping the first prefix's state (a write failure is its
// reason). A value the player set to something else is replaced, and the
// progress line says so. Before a registry file is first changed, a copy of
// it is kept beside it (user.reg.halcyron-original). Failures never throw and
// are reported in progress lines and in the state.
std::optional<ProtonOverride> set_proton_override(Context& ctx, const std::filesystem::path& game_dir,
                                                  std::string_view proxy);

// Removes the value from every existing prefix where its data is still the
// one the companion writes; a player's own value stays. Failures are
// progress lines only: an override for a missing DLL is harmless.
void remove_proton_override(Context& ctx, const std::filesystem::path& game_dir, std::string_view proxy);

}  // namespace qmm
