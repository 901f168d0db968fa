// The browser app window, the window of Windows and the Linux window's
// fallback where no web view can start: the bridge on 127.0.0.1 shown in an
// app window of an installed Chromium-family browser (Edge or Chrome on
// Windows; Chromium, Chrome, Brave or Edge, native or Flatpak, on Linux),
// else in the default browser. Which browser and with which arguments are
// pure functions of the platform's answers, so they are tested anywhere.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/variant.h"
#include "base/context.h"

namespace qmm {

// The system's app-window browsers, in the order they are tried
// (SystemRules::app_browsers).
std::vector<std::filesystem::path> app_browser_candidates(const Platform& platform);

// The first candidate for which `exists` is true.
std::optional<std::filesystem::path> find_app_browser(const Platform& platform,
                                                      const std::function<bool(const std::filesystem::path&)>& exists);

// The companion's own browser profile, "<base>/<identifier>/browser" (local
// app data on Windows, the XDG data folder on Linux), so the player's own
// profile, history and extensions are never involved.
std::optional<std::filesystem::path> browser_profile_dir(const Platform& platform, const Settings& settings);

// The app window: no tabs or address bar, the window's size, no first-run
// pages.
std::vector<std::string> app_window_arguments(std::string_view url, const std::filesystem::path& profile);

// Serves the page and shows it in the app window, then answers until the
// page is gone (a few seconds after its last connection closed, or when no
// page came within two minutes) or exit_app. Returns the exit code; what
// stops it from showing the page is shown by show_failure, and is 1.
int run_app_window(Context& ctx, CommandTable table, const ShellOptions& options);

}  // namespace qmm
