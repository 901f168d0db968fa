/*
 * Works out which browser could show the app window, where its profile goes and which arguments it
 * gets; it starts nothing itself. Registry and environment answers come through Platform and are
 * turned into a list of candidate paths. find_app_browser runs that list past the caller's test,
 * so a stale registry entry is passed over for the next path. No state is kept beyond the constant
 * browser table.
 */
#include "app/app_window.h"

#include <array>

#include "base/paths.h"

namespace qmm {

namespace {

struct Browser {
  std::string_view executable;         // its App Paths name
  std::string_view folder_below_root;  // below Program Files or local app data
};

constexpr std::array kBrowsers = {
    Browser{"msedge.exe", "Microsoft\\Edge\\Application"},
    Browser{"chrome.exe", "Google\\Chrome\\Application"},
};

}  // namespace

std::vector<std::filesystem::path> app_browser_candidates(const Platform& platform) {
  std::vector<std::filesystem::path> candidates;
  for (const Browser& browser : kBrowsers) {
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(browser.executable);
    for (RegistryRoot root : {RegistryRoot::current_user, RegistryRoot::local_machine}) {
      auto registered = platform.registry_string(root, key, "");
      if (!registered) continue;
      std::string path = *registered;
      // Some installers quote the path.
      if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
      // Tested after the quotes are removed: an entry holding just a pair of quotes is empty by
      // now and is dropped.
      if (!path.empty()) candidates.push_back(to_fs_path(path));
    }
    for (const char* root : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
      auto folder = platform.env(root);
      if (!folder || folder->empty()) continue;
      // With ProgramFiles set to C:\Program Files, Edge gives C:\Program
      // Files\Microsoft\Edge\Application\msedge.exe.
      candidates.push_back(to_fs_path(*folder + "\\" + std::string(browser.folder_below_root) + "\\" +
                                      std::string(browser.executable)));
    }
  }
  return candidates;
}

std::optional<std::filesystem::path> find_app_browser(const Platform& platform,
                                                      const std::function<bool(const std::filesystem::path&)>& exists) {
  for (const auto& candidate : app_browser_candidates(platform))
    if (exists(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::filesystem::path> browser_profile_dir(const Platform& platform, const Settings& settings) {
  auto local = platform.env("LOCALAPPDATA");
  // Without this folder there is no profile path at all, rather than one relative to the working
  // directory.
  if (!local || local->empty()) return std::nullopt;
  return to_fs_path(*local) / to_fs_path(settings.identifier) / "browser";
}

std::vector<std::string> app_window_arguments(std::string_view url, const std::filesystem::path& profile) {
  return {
      "--app=" + std::string(url),
      "--user-data-dir=" + from_fs_path(profile),
      "--window-size=440,680",
      "--no-first-run",
      "--no-default-browser-check",
  };
}

}  // namespace qmm
