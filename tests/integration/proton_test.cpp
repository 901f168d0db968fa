// The Proton override through the real executable: set by install, switching
// on, the launch and its own command in the game's prefix (never while the
// game runs, never making a prefix), removed by uninstall when it is still
// ours, and reported by check_mod_status. The stand-in game makes the prefix
// at its first start, as Proton does, and keeps the registry it started with.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "integration/sandbox.h"
#include "standins/loader_package.h"
#include "standins/service.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The override is for winhttp because SetUp serves a loader package built with winhttp.dll. The
// spelling matters: "native,builtin" is ours, while "n,b" further down counts as the player's own.
constexpr const char* kOurs = "\"winhttp\"=\"native,builtin\"";
// The text ends with a blank line after its only overrides section. A test below cuts off that
// last line break to build the expected file, so the ending has to stay as it is.
const std::string kUserReg =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
    "[Software\\\\Wine\\\\DllOverrides] 1700000000\n#time=1da0a0a0a0a0a0a\n\"d3d11\"=\"native\"\n\n";

class ProtonInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::canonical(box.home());
    const SteamGame steam = add_steam_game(box);
    game = steam.game;
    // The path is only named here, not created: tests that need a prefix from the beginning write
    // user.reg themselves, and in the others the game's first start makes it.
    prefix = steam.steam / "steamapps/compatdata/4242/pfx";
    user_reg = prefix / "user.reg";
    box.env["QMM_SERVICE_HOST"] = service.host();
    box.env["CURL_CA_BUNDLE"] = service.ca_bundle().string();
    service.put_file("/downloads/BepInEx-Unity.IL2CPP-win-x64.zip", zip_bytes(loader_package_files("winhttp.dll")));
    service.put_file("/downloads/HalcyronClient.dll", plugin);
    // The size is taken from the served bytes, so the announced size and the download agree when
    // the plugin text changes.
    service.put_file("/downloads/client-version.json",
                     R"({"version": "1.4.0", "size": )" + std::to_string(plugin.size()) + "}");

    fs::create_directories(home / "bin");
    fs::create_symlink(QMM_STANDIN_GAME, home / "bin/xdg-open");
    fs::create_directories(home / "game-bin");
    fs::create_symlink(QMM_STANDIN_GAME, home / "game-bin/Quorvale.exe");
    box.env["QMM_STANDIN_GAME_EXE"] = (home / "game-bin/Quorvale.exe").string();
    box.env["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";
    box.env["QMM_STANDIN_GAME_DIR"] = game.string();
    box.env["QMM_STANDIN_PREFIX"] = prefix.string();
  }

  void TearDown() override { quit_game(); }

  std::string args(Json extra = Json::object()) const {
    extra["gameDir"] = game.string();
    return extra.dump();
  }

  static bool logged(const InvokeResult& r, const std::string& message) {
    for (const auto& line : r.log)
      if (line.value("message", "") == message) return true;
    return false;
  }

  // Builds the complete record for comparison. With with_file false, user_reg is null, which is
  // what is expected as long as there is no prefix.
  Json override_state(const std::string& state, const Json& reason = nullptr, bool with_file = true) const {
    return {{"state", state}, {"reason", reason}, {"user_reg", with_file ? Json(user_reg.string()) : Json(nullptr)}};
  }

  Json status_override() const { return box.invoke("check_mod_status", args()).reply["proton_override"]; }

  // Launches and waits until the stand-in game runs.
  void launch() {
    // quit_game() leaves its request behind, and a game started now must not find it.
    fs::remove(home / "standin-game.quit");
    auto r = box.invoke("launch_game_direct_connect", args());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The copy of the registry marks that the game has started. registry_at_start() deletes it, so
    // call that between two launches; otherwise the old copy ends this wait at once.
    for (int i = 0; i < 200 && !fs::exists(home / "standin-game.user.reg"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(home / "standin-game.user.reg"));
    // Tests go on to expect game_running refusals, so the game must also be visible to the
    // companion before this returns.
    for (int i = 0; i < 200 && box.invoke("is_game_running").reply != true; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  // What the last start of the game loaded from its prefix.
  std::string registry_at_start() {
    // Read and deleted in one go, so that the next launch waits for a copy of its own.
    const std::string text = read_file(home / "standin-game.user.reg");
    fs::remove(home / "standin-game.user.reg");
    return text;
  }

  // Also runs from TearDown, after tests that have already called it or never launched: without a
  // pid file it returns early, and a process that is gone ends the wait at once.
  void quit_game() {
    write_file(home / "standin-game.quit", "");
    std::ifstream pid_file(home / "standin-game.pid");
    pid_t pid = 0;
    if (!(pid_file >> pid) || pid <= 0) return;
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Reached with a living process only after 100 waits of 50 ms, about five seconds.
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  }

  Sandbox box;
  StandinService service;
  fs::path home, game, prefix, user_reg;
  const std::string plugin = "MZ stand-in HalcyronClient";
};

TEST_F(ProtonInvokeTest, ANewcomerPlaysModdedFromTheSecondStart) {
  auto installed = box.invoke("install_mod", args());
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  // Having no prefix does not make the install fail; the override is just reported as not set.
  EXPECT_EQ(installed.reply["proton_override"], override_state("no_prefix", nullptr, false));
  // The parent is the compatdata folder for 4242, so not even that may have been created.
  EXPECT_FALSE(fs::exists(prefix.parent_path())) << "the companion made a prefix";
  EXPECT_EQ(status_override(), override_state("no_prefix", nullptr, false));

  // The first start makes the prefix; it ran without the override.
  launch();
  EXPECT_EQ(registry_at_start().find(kOurs), std::string::npos);
  // While the game runs nothing is written into its prefix.
  const std::string made = read_file(user_reg);
  auto refused = box.invoke("set_proton_override", args());
  EXPECT_EQ(refused.reply["kind"], "game_running") << refused.out;
  EXPECT_EQ(box.invoke("install_mod", args()).reply["kind"], "game_running");
  EXPECT_EQ(read_file(user_reg), made);
  // Reading the status is still allowed while the game runs; only changes are refused.
  EXPECT_EQ(status_override(), override_state("missing", "not set yet"));

  // The page sees the game end and has the override set.
  quit_game();
  auto set = box.invoke("set_proton_override", args());
  ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
  EXPECT_EQ(set.reply, override_state("set_in_prefix"));
  EXPECT_TRUE(logged(set, "Set the Proton override winhttp=native,builtin in " + user_reg.string()));
  // Before the first change the registry is kept beside it under this name, with the content the
  // game made.
  EXPECT_EQ(read_file(prefix / "user.reg.halcyron-original"), made);
  EXPECT_EQ(status_override(), override_state("set_in_prefix"));

  launch();
  EXPECT_NE(registry_at_start().find(kOurs), std::string::npos);
}

TEST_F(ProtonInvokeTest, InstallSwitchingOnAndTheLaunchSetItUninstallRemovesOnlyOurs) {
  // The prefix exists before the install this time, so the install itself can set the override.
  write_file(user_reg, kUserReg);
  auto installed = box.invoke("install_mod", args());
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_EQ(installed.reply["proton_override"], override_state("set_in_prefix"));
  EXPECT_TRUE(logged(installed, "Set the Proton override winhttp=native,builtin in " + user_reg.string()));
  // The last line break is cut off, so our line follows "d3d11" directly inside the existing
  // section, and the blank line comes after it. The rest of the file must stay the same to the
  // byte.
  const std::string with_ours = kUserReg.substr(0, kUserReg.size() - 1) + kOurs + "\n\n";
  EXPECT_EQ(read_file(user_reg), with_ours);

  // Switching off leaves it; a reset prefix gets it back when switched on,
  // and at the launch, before Steam starts the game.
  EXPECT_EQ(box.invoke("toggle_mod_active", args({{"enable", false}})).reply["state"], "disabled");
  EXPECT_EQ(read_file(user_reg), with_ours);
  // Putting the plain text back plays the part of a prefix that was reset.
  write_file(user_reg, kUserReg);
  auto on = box.invoke("toggle_mod_active", args({{"enable", true}}));
  EXPECT_EQ(on.reply["proton_override"], override_state("set_in_prefix")) << on.out;
  EXPECT_EQ(read_file(user_reg), with_ours);
  // A second section with the same key sets winhttp to builtin only. The status must find that
  // value although the first section says nothing about winhttp, and the launch must replace it.
  write_file(user_reg, kUserReg + "[Software\\\\Wine\\\\DllOverrides] 1\n\"winhttp\"=\"builtin\"\n");
  EXPECT_EQ(status_override(), override_state("missing", "set to \"builtin\" instead"));
  launch();
  EXPECT_NE(registry_at_start().find(kOurs), std::string::npos);
  quit_game();

  auto removed = box.invoke("uninstall_mod", args());
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_TRUE(logged(removed, "Removed the Proton override winhttp from " + user_reg.string()));
  // The word must be gone from the whole file, so the builtin value that the launch replaced does
  // not come back either. The d3d11 line next to it stays.
  EXPECT_EQ(read_file(user_reg).find("winhttp"), std::string::npos);
  EXPECT_NE(read_file(user_reg).find("\"d3d11\"=\"native\""), std::string::npos);

  // A player's own native-first value is theirs: kept by install and uninstall.
  const std::string players = kUserReg + "[Software\\\\Wine\\\\DllOverrides] 1\n\"winhttp\"=\"n,b\"\n";
  write_file(user_reg, players);
  ASSERT_EQ(box.invoke("install_mod", args()).exit_code, 0);
  EXPECT_EQ(box.invoke("uninstall_mod", args()).exit_code, 0);
  EXPECT_EQ(read_file(user_reg), players);
}

TEST_F(ProtonInvokeTest, TheStatusSaysWhy) {
  ASSERT_EQ(box.invoke("install_mod", args()).exit_code, 0);
  EXPECT_EQ(status_override(), override_state("no_prefix", nullptr, false));

  write_file(user_reg, "WINE REGISTRY Version 2\n[Software\\\\Wine\\\\DllOverrides 17\n");
  const Json broken =
      override_state("missing", "reading " + user_reg.string() +
                                    ": not a Wine registry file (line 2: key line without its closing bracket)");
  EXPECT_EQ(status_override(), broken);
  // The command answers with the same record as the status, and the file it could not read must
  // stay untouched, as checked below.
  auto set = box.invoke("set_proton_override", args());
  EXPECT_EQ(set.reply, broken);
  EXPECT_TRUE(logged(set, "Could not set the Proton override: " + broken["reason"].get<std::string>()));
  EXPECT_EQ(read_file(user_reg), "WINE REGISTRY Version 2\n[Software\\\\Wine\\\\DllOverrides 17\n");

  // The launch option brings the override without the registry, so the state is good although
  // user.reg is still unreadable.
  write_file(home / ".local/share/Steam/userdata/77/config/localconfig.vdf",
             "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"4242\" { "
             "\"LaunchOptions\" \"WINEDLLOVERRIDES=\\\"winhttp=n,b\\\" %command%\" } } } } } }\n");
  EXPECT_EQ(status_override(), override_state("set_by_launch_option"));
  // With a readable registry the override can be set again, and the prefix is then reported ahead
  // of the launch option, which is still there.
  write_file(user_reg, kUserReg);
  EXPECT_EQ(box.invoke("set_proton_override", args()).reply, override_state("set_in_prefix"));
  EXPECT_EQ(status_override(), override_state("set_in_prefix"));

  // Only the manifest goes and the mod's other files stay, yet without it the mod counts as not
  // installed.
  fs::remove(game / "BepInEx/quorvale-installer.json");
  EXPECT_EQ(box.invoke("set_proton_override", args()).reply["kind"], "not_installed");
}

}  // namespace
}  // namespace qmm::testing
