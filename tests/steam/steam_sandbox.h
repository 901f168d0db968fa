// A sandbox HOME for discovery tests: a fake platform in the POSIX family
// whose home folder is a temporary directory, and helpers to lay out Steam
// trees and game folders in it.
#pragma once

#include <filesystem>
#include <string>

#include "base/context.h"
#include "base/paths.h"
#include "support/host.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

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

  // A folder that passes validate_game_dir.
  static void make_game(const std::filesystem::path& dir) {
    write_file(dir / "Quorvale.exe", "MZ");
    write_file(dir / "GameAssembly.dll", "MZ");
    std::filesystem::create_directories(dir / "Quorvale_Data");
  }

  // Where the fixtures keep the save folder, so that the rule of the system
  // running the tests finds it: the game's Proton prefix below `steamapps`
  // on Linux; on Windows the user's LocalLow below `home`, with the fake
  // platform answering as Windows (the Proton layout is a Linux rule).
  static std::filesystem::path host_save_folder(FakePlatform& platform, const std::filesystem::path& home,
                                                const std::filesystem::path& steamapps, std::uint32_t app_id) {
    if (kWindowsHost) {
      platform.family_ = OsFamily::windows;
      platform.env_["USERPROFILE"] = from_fs_path(home);
      return home / "AppData" / "LocalLow" / "Venmor" / "Quorvale";
    }
    return steamapps / "compatdata" / std::to_string(app_id) / "pfx/drive_c/users/steamuser/AppData/LocalLow/Venmor/Quorvale";
  }

  static void write_manifest(const std::filesystem::path& steamapps, const std::string& app_state_body) {
    write_file(steamapps / ("appmanifest_" + std::to_string(kTestAppId) + ".acf"),
               "\"AppState\"\n{\n" + app_state_body + "\n}\n");
  }

  TempDir tmp;
  std::filesystem::path root;  // canonical form of the temporary folder
  std::filesystem::path home;
  FakePlatform platform;
  Context ctx{Settings{"halcyron.example.net", kTestAppId, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
};

}  // namespace qmm::testing
