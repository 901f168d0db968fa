// Windows: Steam from the registry and the usual install folders, saves in the
// user's own LocalLow, tasklist for the running check, cmd's start for links,
// a shell link for Play, and the setup's executable and uninstaller.
#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "system/system_rules.h"

namespace qmm {

namespace {

// Named in each path call so that Windows syntax applies even when these rules run on another
// system.
constexpr OsFamily kWin = OsFamily::windows;

// An empty variable would turn into a folder relative to the working folder.
std::optional<std::string> env_folder(const Platform& platform, const char* name) {
  auto value = platform.env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

class WindowsRules final : public SystemRules {
 public:
  // Leaves registry_file unset, because the registry is read right here. What Steam recorded comes
  // first, then the folders the environment names, then fixed guesses. The same folder can appear
  // more than once.
  SteamRootSearch steam_roots(const Platform& platform) const override {
    struct RegistryValue {
      RegistryRoot root;
      const char* key;
      const char* value;
    };
    // 64-bit Windows keeps the machine-wide keys of 32-bit programs under WOW6432Node; the plain
    // key covers 32-bit Windows.
    static constexpr RegistryValue kValues[] = {
        {RegistryRoot::current_user, "Software\\Valve\\Steam", "SteamPath"},
        {RegistryRoot::local_machine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
        {RegistryRoot::local_machine, "SOFTWARE\\Valve\\Steam", "InstallPath"},
    };
    SteamRootSearch search;
    for (const RegistryValue& v : kValues) {
      auto text = platform.registry_string(v.root, v.key, v.value);
      if (!text) continue;
      // Steam writes SteamPath with forward slashes.
      std::replace(text->begin(), text->end(), '/', '\\');
      search.folders.push_back(std::move(*text));
    }
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
      if (auto folder = platform.env(variable)) search.folders.push_back(join_path(kWin, *folder, "Steam"));
    }
    search.folders.emplace_back("C:\\Program Files (x86)\\Steam");
    search.folders.emplace_back("C:\\Program Files\\Steam");
    return search;
  }

  std::vector<std::string> library_drive_roots(const Platform& platform) const override {
    std::vector<std::string> out;
    // A and B are floppy letters: probing them can stall on old machines.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      // The backslash matters: "D:" alone means the current folder on that drive, "D:\" its root.
      if (platform.drive_present(letter)) out.push_back(std::string(1, letter) + ":\\");
    }
    return out;
  }

  bool games_run_in_proton() const override { return false; }

  // LocalLow is found as the sibling of Local: C:\Users\player\AppData\Local gives
  // C:\Users\player\AppData\LocalLow. The profile usually leads to the same folder and serves when
  // LOCALAPPDATA is unset. The Proton prefixes are never asked for.
  std::vector<std::string> save_bases(const Platform& platform, const PrefixFolders&) const override {
    std::vector<std::string> out;
    if (auto local = env_folder(platform, "LOCALAPPDATA")) {
      if (auto parent = parent_path(kWin, *local)) out.push_back(join_path(kWin, *parent, "LocalLow"));
    }
    if (auto profile = env_folder(platform, "USERPROFILE")) {
      out.push_back(join_path(kWin, join_path(kWin, *profile, "AppData"), "LocalLow"));
    }
    return out;
  }

  bool image_running(Platform& platform, std::string_view image) const override {
    const std::string filter = "IMAGENAME eq " + std::string(image);
    // The output decides, not the exit code, because tasklist also succeeds when nothing matches
    // and prints a notice instead. CSV keeps long image names whole, where the table format cuts
    // them.
    const RunResult run = platform.run_hidden("tasklist", {"/FI", filter, "/FO", "CSV", "/NH"});
    return run && tasklist_shows_image(run->out, image);
  }

  std::string curl_program() const override { return "curl.exe"; }

  OpenerCall opener(std::string_view target) const override {
    // start takes a quoted first argument as a window title, so an argument fills that place ahead
    // of the target.
    return {"cmd", {"/C", "start", "", std::string(target)}};
  }

  // cmd's start fails by itself when no program takes the link.
  std::optional<OpenerCall> link_handler_query(std::string_view) const override { return std::nullopt; }
  std::vector<OpenerCall> steam_client_calls(std::string_view, const std::vector<std::string>&) const override {
    return {};
  }

  // Microsoft Edge, then Google Chrome: the registry's App Paths entry (per
  // user, then per machine), then the usual install folders.
  std::vector<std::filesystem::path> app_browsers(const Platform& platform) const override {
    struct Browser {
      std::string_view executable;         // its App Paths name
      std::string_view folder_below_root;  // below Program Files or local app data
    };
    static constexpr Browser kBrowsers[] = {
        {"msedge.exe", "Microsoft\\Edge\\Application"},
        {"chrome.exe", "Google\\Chrome\\Application"},
    };
    std::vector<std::filesystem::path> candidates;
    for (const Browser& browser : kBrowsers) {
      const std::string key =
          "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(browser.executable);
      for (RegistryRoot root : {RegistryRoot::current_user, RegistryRoot::local_machine}) {
        auto registered = platform.registry_string(root, key, "");
        if (!registered) continue;
        std::string path = *registered;
        // Some installers quote the path.
        if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
        if (!path.empty()) candidates.push_back(to_fs_path(path));
      }
      for (const char* root : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        auto folder = env_folder(platform, root);
        if (!folder) continue;
        candidates.push_back(to_fs_path(*folder + "\\" + std::string(browser.folder_below_root) + "\\" +
                                        std::string(browser.executable)));
      }
    }
    return candidates;
  }

  // The local (not roaming) application data: a browser profile is large
  // and belongs to this machine.
  std::optional<std::filesystem::path> browser_profile_base(const Platform& platform) const override {
    auto local = env_folder(platform, "LOCALAPPDATA");
    if (!local) return std::nullopt;
    return to_fs_path(*local);
  }

  OpenerCall folder_opener(const std::string& folder) const override { return {"explorer.exe", {folder}, false}; }

  PlayShortcutKind play_shortcut() const override { return PlayShortcutKind::shell_link; }

  AppRelease app_release() const override {
    return {"/downloads/app-version.json", "QuorvaleModManager.exe", "QuorvaleModManager-{}.exe.part",
            ProgramFormat::pe_x86_64};
  }

  std::optional<std::string_view> uninstaller_name() const override { return "uninstall.exe"; }

  // The resources lie directly beside the program, so no subfolder is looked for.
  std::filesystem::path resource_folder(const std::filesystem::path& exe_folder) const override { return exe_folder; }
};

}  // namespace

bool tasklist_shows_image(std::string_view tasklist_output, std::string_view image) {
  // Both sides are lowered, so "QUORVALE.EXE" matches "Quorvale.exe". This is a substring search,
  // and it relies on the filter in image_running to keep out longer names that contain the image.
  return ascii_lower(utf8_lossy(tasklist_output)).find(ascii_lower(image)) != std::string::npos;
}

const SystemRules& windows_rules() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const WindowsRules rules;
  return rules;
}

}  // namespace qmm
