// Runs the real executable in a sandbox: a temporary HOME, XDG folders inside
// it, and only the environment variables a test sets.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace qmm::testing {

struct InvokeResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  // stdout parsed as JSON (discarded when it is not JSON)
  nlohmann::ordered_json reply;
  // stderr's progress lines
  std::vector<nlohmann::ordered_json> log;
};

class Sandbox {
 public:
  Sandbox();
  const std::filesystem::path& home() const { return home_; }
  std::map<std::string, std::string> env;

  InvokeResult run(const std::string& binary, const std::vector<std::string>& args) const;
  InvokeResult invoke(const std::string& command, const std::string& json_args = "",
                      const std::string& binary = QMM_DEV_BINARY) const;
  // Runs `command` in the dev executable paused before its commit step
  // `step` (QMM_DEV_COMMIT_STOP) and kills it there with SIGKILL. False when
  // the command ended without pausing.
  bool invoke_killed_at(const std::string& command, const std::string& json_args, int step) const;

 private:
  TempDir dir_;
  std::filesystem::path home_;
};

// A Steam install in the sandbox's home holding the game (app 4242) with its
// executable and data folder, and where its save folder will be inside the
// Proton prefix (not created: Steam makes the prefix at the first start). Sets the app id and a USER that no real
// process runs as, so the running check never sees a player's game.
struct SteamGame {
  std::filesystem::path steam;
  std::filesystem::path game;
  std::filesystem::path saves;
};
SteamGame add_steam_game(Sandbox& box);

}  // namespace qmm::testing
