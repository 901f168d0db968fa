// The Windows window's rules, as pure functions of the platform's answers so
// they are tested anywhere: which browser shows the page as an app window,
// with which arguments, and where its profile lives.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace qmm {

// Where Microsoft Edge, then Google Chrome, may be installed, in the order
// they are tried: the registry's App Paths entry (per user, then per
// machine), then the usual install folders.
std::vector<std::filesystem::path> app_browser_candidates(const Platform& platform);

// The first candidate for which `exists` is true.
std::optional<std::filesystem::path> find_app_browser(const Platform& platform,
                                                      const std::function<bool(const std::filesystem::path&)>& exists);

// The companion's own browser profile: "<local app data>\<identifier>\browser",
// so the player's own profile, history and extensions are never involved.
std::optional<std::filesystem::path> browser_profile_dir(const Platform& platform, const Settings& settings);

// The app window: no tabs or address bar, the window's size, no first-run
// pages.
std::vector<std::string> app_window_arguments(std::string_view url, const std::filesystem::path& profile);

}  // namespace qmm
