// A sandbox HOME for discovery tests: a fake platform in the POSIX family
// whose home folder is a temporary directory, and helpers to lay out Steam
// trees and game folders in it.
#pragma once

#include <filesystem>
#include <string>

#include "base/context.h"
#include "base/paths.h"
#include "testing/fake_platform.h"
#include "testing/host.h"
#include "testing/steam_tree.h"
#include "testing/temp_dir.h"

namespace qmm::testing {

inline constexpr std::uint32_t kTestAppId = 2718281;

class SteamSandbox {
 public:
  SteamSandbox() {
    std::filesystem::create_directories(tmp.path() / "home");
    root = std::filesystem::canonical(tmp.path());
    home = root / "home";
    platform.family_ = OsFamily::posix;
    platform.home_ = home;
    platform.env_["USER"] = "qmm-test-nobody";  // keeps real removable media out of the search
  }

  std::filesystem::path steam_root() const { return home / ".local/share/Steam"; }

  // Lays out the tests' Steam tree for kTestAppId in steam_root(), which is
  // its own library, and sets `saves` to the save folder that the rule of the
  // system running the tests finds (not made).
  SteamTree add_steam_game() {
    SteamTree tree = write_steam_tree(steam_root(), kTestAppId);
    saves = host_save_folder(platform, home, tree);
    return tree;
  }

  // Where the fixtures keep the save folder, so that the rule of the system
  // running the tests finds it: the game's Proton prefix in the library on
  // Linux; on Windows the user's LocalLow below `home`, with the fake
  // platform answering as Windows (the Proton layout is a Linux rule).
  static std::filesystem::path host_save_folder(FakePlatform& platform, const std::filesystem::path& home,
                                                const SteamTree& tree) {
    if (kWindowsHost) {
      platform.family_ = OsFamily::windows;
      platform.env_["USERPROFILE"] = from_fs_path(home);
      return saves_in_profile(home);
    }
    return tree.saves_in_prefix;
  }

  // An app manifest of kTestAppId holding `app_state_body`.
  static void write_manifest(const std::filesystem::path& library, const std::string& app_state_body) {
    write_file(steam_tree_paths(library, kTestAppId).app_manifest, "\"AppState\"\n{\n" + app_state_body + "\n}\n");
  }

  TempDir tmp;
  std::filesystem::path root;  // canonical form of the temporary folder
  std::filesystem::path home;
  std::filesystem::path saves;  // set by add_steam_game
  FakePlatform platform;
  Context ctx{Settings{"halcyron.example.net", kTestAppId, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
};

}  // namespace qmm::testing
