// The backup tests' world: a Steam install holding the game and its save
// folder, backups in the fake data folder, progress lines collected.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backup/backups.h"
#include "steam/steam_sandbox.h"

namespace qmm::testing {

// A Steam install holding the game with its Proton prefix, so that the save
// folder is found inside the prefix; backups go to the fake data folder.
class BackupSandbox : public SteamSandbox {
 public:
  BackupSandbox() {
    namespace fs = std::filesystem;
    const fs::path steamapps = steam_root() / "steamapps";
    write_file(steamapps / "libraryfolders.vdf",
               "\"libraryfolders\"\n{\n \"0\" { \"path\" \"" + steam_root().string() + "\" }\n}\n");
    write_manifest(steamapps, " \"appid\" \"" + std::to_string(kTestAppId) + "\"\n \"installdir\" \"Quorvale\"\n \"StateFlags\" \"4\"");
    make_game(steamapps / "common/Quorvale");
    saves = host_save_folder(platform, home, steamapps, kTestAppId);
    fs::create_directories(saves);
    platform.roaming_ = root / "data";
    backups = root / "data/rizev.quorvale.installer/save-backups";
    ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
  }

  std::vector<BackupInfo> listed() { return list_backups_in(backups).value(); }

  std::filesystem::path saves;
  std::filesystem::path backups;
  std::vector<std::string> log;
};

}  // namespace qmm::testing
