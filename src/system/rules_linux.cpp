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
      for (const char* suffix : {"/.steam/steam", "/.steam/root", "/.steam/debian-installation",
                                 "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
                                 "/.var/app/com.valvesoftware.Steam/data/Steam", "/snap/steam/common/.local/share/Steam"}) {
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
    for (const std::string& prefix : game_prefixes()) out.push_back(prefix + "/drive_c/users/steamuser/AppData/LocalLow");
    return out;
  }

  bool image_running(Platform& platform, std::string_view image) const override {
    return processes_show_image(platform.processes(), image);
  }

  std::string curl_program() const override { return "curl"; }

  OpenerCall opener(std::string_view target) const override { return {"xdg-open", {std::string(target)}}; }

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
