// Linux: Steam from registry.vdf, the XDG data folder and the usual install
// folders (native, Flatpak, Snap), libraries on removable media, saves inside
// the game's Proton prefix, /proc for the running check, xdg-open for links, a
// desktop entry for Play, and the Linux build's release names.
#include <algorithm>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"
#include "system/resource_folder.h"
#include "system/system_rules.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

constexpr OsFamily kPosix = OsFamily::posix;

std::optional<std::string> home_text(const Platform& platform) {
  auto home = platform.home_dir();
  if (!home || home->empty()) return std::nullopt;
  return from_fs_path(*home);
}

// The user's name for the removable-media folders; never a path of its own.
std::optional<std::string> user_name(const Platform& platform) {
  auto user = platform.env("USER");
  if (!user || user->empty()) {
    auto home = platform.home_dir();
    if (!home) return std::nullopt;
    user = from_fs_path(home->filename());
  }
  if (user->empty() || *user == "." || *user == ".." || user->find('/') != std::string::npos) return std::nullopt;
  return user;
}

// The last component of a Windows or POSIX path: Wine shows a game's program
// with either separator.
std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folders of a PATH-style list, in order.
std::vector<std::string> path_list(std::string_view list) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t colon = std::min(list.find(':', start), list.size());
    out.emplace_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  return out;
}

class LinuxRules final : public SystemRules {
 public:
  SteamRootSearch steam_roots(const Platform& platform) const override {
    SteamRootSearch search;
    const auto home = home_text(platform);
    if (home) search.registry_file = join_path(kPosix, join_path(kPosix, *home, ".steam"), "registry.vdf");
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
    const auto xdg = platform.env("XDG_DATA_HOME");
    if (xdg && xdg->starts_with('/')) {
      search.folders.push_back(join_path(kPosix, *xdg, "Steam"));
    } else if (home) {
      search.folders.push_back(*home + "/.local/share/Steam");
    }
    if (home) {
      for (const char* suffix :
           {"/.steam/steam", "/.steam/root", "/.steam/debian-installation",
            "/.var/app/com.valvesoftware.Steam/.local/share/Steam", "/.var/app/com.valvesoftware.Steam/data/Steam",
            "/snap/steam/common/.local/share/Steam"}) {
        search.folders.push_back(*home + suffix);
      }
    }
    return search;
  }

  // Mounted removable media, sorted so the search order does not depend on
  // the order the directory happens to list them in. A mount reached through
  // a link counts too.
  std::vector<std::string> library_drive_roots(const Platform& platform) const override {
    std::vector<std::string> out;
    const auto user = user_name(platform);
    if (!user) return out;
    for (const char* base : {"/run/media/", "/media/"}) {
      std::vector<std::string> mounts;
      std::error_code ec;
      for (fs::directory_iterator it(to_fs_path(base + *user), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) mounts.push_back(from_fs_path(it->path()));
      }
      std::sort(mounts.begin(), mounts.end());
      out.insert(out.end(), mounts.begin(), mounts.end());
    }
    return out;
  }

  bool games_run_in_proton() const override { return true; }

  // LocalLow inside each of the game's Proton prefixes. The prefix need not
  // exist: Steam makes it at the game's first start, and before that the
  // saves folder is simply not there yet.
  std::vector<std::string> save_bases(const Platform&, const PrefixFolders& game_prefixes) const override {
    std::vector<std::string> out;
    for (const std::string& prefix : game_prefixes())
      out.push_back(prefix + "/drive_c/users/steamuser/AppData/LocalLow");
    return out;
  }

  bool image_running(Platform& platform, std::string_view image) const override {
    return processes_show_image(platform.processes(), image);
  }

  std::string curl_program() const override { return "curl"; }

  OpenerCall opener(std::string_view target) const override { return {"xdg-open", {std::string(target)}}; }
  OpenerCall folder_opener(const std::string& folder) const override { return {"xdg-open", {folder}}; }

  std::optional<OpenerCall> link_handler_query(std::string_view scheme) const override {
    return OpenerCall{"xdg-mime", {"query", "default", "x-scheme-handler/" + std::string(scheme)}};
  }

  // Steam's own command takes a link and hands it to the running client (or
  // starts one); a Flatpak Steam is reached through flatpak.
  std::vector<OpenerCall> steam_client_calls(std::string_view link,
                                             const std::vector<std::string>& steam_roots) const override {
    const std::string target(link);
    std::vector<OpenerCall> calls = {{"steam", {target}}};
    bool flatpak = false;
    for (const std::string& root : steam_roots) {
      calls.push_back({join_path(kPosix, root, "steam.sh"), {target}});
      flatpak = flatpak || root.find("/.var/app/com.valvesoftware.Steam/") != std::string::npos;
    }
    if (flatpak) calls.push_back({"flatpak", {"run", "com.valvesoftware.Steam", target}});
    return calls;
  }

  // Chromium-family browsers found on PATH, then their Flatpak forms
  // (exported launchers, per user before system-wide).
  std::vector<fs::path> app_browsers(const Platform& platform) const override {
    static constexpr std::string_view kCommands[] = {
        "chromium",
        "chromium-browser",
        "google-chrome",
        "google-chrome-stable",
        "brave-browser",
        "brave-browser-stable",
        "brave",
        "microsoft-edge",
        "microsoft-edge-stable",
    };
    static constexpr std::string_view kFlatpaks[] = {"org.chromium.Chromium", "com.google.Chrome", "com.brave.Browser",
                                                     "com.microsoft.Edge"};
    std::vector<fs::path> out;
    const std::vector<std::string> path = path_list(platform.env("PATH").value_or(""));
    for (std::string_view command : kCommands) {
      for (const std::string& folder : path) {
        // An empty or relative entry would name the working folder.
        if (folder.starts_with('/')) out.push_back(to_fs_path(join_path(kPosix, folder, command)));
      }
    }
    std::vector<std::string> exports;
    const auto xdg = platform.env("XDG_DATA_HOME");
    if (xdg && xdg->starts_with('/')) {
      exports.push_back(*xdg + "/flatpak/exports/bin");
    } else if (const auto home = home_text(platform)) {
      exports.push_back(*home + "/.local/share/flatpak/exports/bin");
    }
    exports.push_back("/var/lib/flatpak/exports/bin");
    for (std::string_view app : kFlatpaks)
      for (const std::string& folder : exports) out.push_back(to_fs_path(join_path(kPosix, folder, app)));
    return out;
  }

  // The companion's data folder ($XDG_DATA_HOME).
  std::optional<fs::path> browser_profile_base(const Platform& platform) const override {
    return platform.roaming_app_data();
  }

  PlayShortcutKind play_shortcut() const override { return PlayShortcutKind::desktop_entry; }

  AppRelease app_release() const override {
    return {"/downloads/app-version-linux.json", "quorvale-mod-manager-linux-x86_64",
            "quorvale-mod-manager-linux-x86_64-{}.part", ProgramFormat::elf_x86_64};
  }

  std::optional<std::string_view> uninstaller_name() const override { return std::nullopt; }

  // "resources" beside the executable's real file when that folder exists (a
  // build tree or an unpacked archive), otherwise the installed share folder
  // relative to the executable's folder, so a package works from any prefix.
  fs::path resource_folder(const fs::path& exe_folder) const override {
    std::error_code ec;
    const fs::path beside = exe_folder / "resources";
    if (fs::is_directory(beside, ec)) return beside;
    return exe_folder.parent_path() / "share" / to_fs_path(kShareFolderName);
  }
};

}  // namespace

bool processes_show_image(const std::vector<ProcessEntry>& processes, std::string_view image) {
  for (const ProcessEntry& process : processes) {
    if (equals_ascii_ci(process.name, image)) return true;
    if (equals_ascii_ci(file_name_of(process.program), image)) return true;
  }
  return false;
}

const SystemRules& linux_rules() {
  static const LinuxRules rules;
  return rules;
}

}  // namespace qmm
