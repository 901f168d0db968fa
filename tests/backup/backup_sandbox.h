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
    add_steam_game();
    std::filesystem::create_directories(saves);
    platform.roaming_ = root / "data";
    backups = root / "data/rizev.quorvale.installer/save-backups";
    ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
  }

  std::vector<BackupInfo> listed() { return list_backups_in(backups).value(); }

  std::filesystem::path backups;
  std::vector<std::string> log;
};

}  // namespace qmm::testing
