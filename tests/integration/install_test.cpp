// Installing, switching, re-capping and removing the mod through the real
// executable, against the stand-in service, and installs killed mid-commit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "integration/sandbox.h"
#include "standins/loader_package.h"
#include "standins/service.h"
#include "testing/steam_tree.h"

// Takes the mod through its whole life with the real executable and checks replies, log lines and
// the game folder after each command. SetUp builds a Steam game with one save and fills a local
// service with the loader package, the plugin and its version file; the environment then points
// the executable at that service. Tests steer the outcome by serving another proxy, by planting
// files in the way, or by killing an install before a numbered commit step. The game, saves and
// data paths are shared by the helpers, so SetUp must come first.
extern char** environ;

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class InstallInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::canonical(box.home());
    const SteamGame steam = add_steam_game(box);
    game = steam.game;
    saves = steam.saves;
    write_file(saves / "Characters/Aria.jrf", "a character");
    data = home / ".local/share/rizev.quorvale.installer";
    // These send downloads to the local service and name the certificate bundle that goes with it.
    box.env["QMM_SERVICE_HOST"] = service.host();
    box.env["CURL_CA_BUNDLE"] = service.ca_bundle().string();
    serve_package("winhttp.dll");
    service.put_file("/downloads/HalcyronClient.dll", plugin);
    service.put_file("/downloads/client-version.json",
                     R"({"version": "1.4.0", "size": )" + std::to_string(plugin.size()) + "}");
  }

  // Serves a package with this proxy and forgets the cached one.
  void serve_package(std::string_view proxy) {
    service.put_file("/downloads/BepInEx-Unity.IL2CPP-win-x64.zip", zip_bytes(loader_package_files(proxy)));
    // Without this, a later install could take the cached package and its earlier proxy. On the
    // first call there is no cached file, and fs::remove then just returns false.
    fs::remove(data / "payload/BepInEx-Unity.IL2CPP-win-x64.zip");
  }

  std::string args(const Json& extra = Json::object()) const {
    Json j = extra;
    // Set after the extras are copied, so the sandbox game folder wins over a gameDir among them.
    j["gameDir"] = game.string();
    return j.dump();
  }

  static std::vector<std::string> messages(const InvokeResult& r) {
    std::vector<std::string> out;
    for (const Json& line : r.log) out.push_back(line.value("message", ""));
    return out;
  }

  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    // With the error code, a missing folder gives an empty list instead of an exception; a new
    // player's install relies on that.
    std::error_code ec;
    for (fs::directory_iterator it(data / "save-backups", ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Either name counts as an active loader. A proxy renamed to end in .disabled doesn't.
  bool proxy_in_place() const { return fs::exists(game / "winhttp.dll") || fs::exists(game / "version.dll"); }

  // Runs install_mod with the commit paused before step `step`; kills it
  // there. False when the install ended without pausing.
  bool install_killed_at(int step) { return box.invoke_killed_at("install_mod", args(), step); }

  Sandbox box;
  StandinService service;
  fs::path home, game, saves, data;
  // SetUp publishes this text's length, 26 bytes, as the size in client-version.json, so file and
  // size stay in step if the text is changed.
  const std::string plugin = "MZ stand-in HalcyronClient";
};

TEST_F(InstallInvokeTest, VanillaToEnabledDisabledRecappedReinstalledAndRemoved) {
  auto r = box.invoke("install_mod", args());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.reply["state"], "enabled");
  EXPECT_EQ(r.reply["plugin_version"], "1.4.0");
  const auto log = messages(r);
  const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // The last three lines must come in this order: package checked, files staged, install done.
  // Earlier lines are looked up anywhere in the log.
  const std::vector<std::string> tail(log.end() - 3, log.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"Payload OK: 7 files, loader winhttp.dll", "Staged files",
                                      "Installed BepInEx + HalcyronClient.dll v1.4.0 (level cap 100, SP cap 200)"}))
      << r.err;
  EXPECT_TRUE(has(log, "Installing into " + game.string())) << r.err;
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_NE(backups()[0].find("auto-install"), std::string::npos);

  r = box.invoke("check_mod_update", args());
  EXPECT_EQ(r.out, R"({"installed_version":"1.4.0","latest_version":"1.4.0","reachable":true,"update_available":false})"
                   "\n");

  r = box.invoke("toggle_mod_active", args({{"enable", false}}));
  EXPECT_EQ(r.reply["state"], "disabled") << r.out;
  EXPECT_TRUE(has(messages(r), "Halcyron mod disabled; game is vanilla"));
  // Disabling keeps the loader under another name, so enabling needs no download.
  EXPECT_TRUE(fs::exists(game / "winhttp.dll.disabled"));

  r = box.invoke("toggle_mod_active", args({{"enable", true}}));
  EXPECT_EQ(r.reply["state"], "enabled") << r.out;
  EXPECT_TRUE(has(messages(r), "Halcyron mod enabled"));
  // The count went from one to two across a disable and an enable, and the new name says
  // auto-enable: switching off makes no backup.
  ASSERT_EQ(backups().size(), 2u);
  // The names are joined because two backups made within the same second may sort either way.
  EXPECT_NE((backups()[0] + backups()[1]).find("auto-enable"), std::string::npos);

  // The caps may be nested as here or given at the top level as in the refused call below. The
  // skill point cap is left out and stays at 200.
  r = box.invoke("set_mod_caps", args({{"caps", {{"levelCap", 70}}}}));
  EXPECT_EQ(r.reply["state"], "enabled") << r.out;
  // The reply still shows the cap from the install, while the new value of 70 goes to the plugin's
  // config file.
  EXPECT_EQ(r.reply["level_cap"], 100);
  EXPECT_TRUE(has(messages(r), "Caps set: level 70, skill points 200"));
  EXPECT_NE(read_file(game / "BepInEx/config/rizev.quorvale.client.cfg").find("MaxLevelCap = 70"), std::string::npos);

  // 24 is one below the lowest cap allowed, so this checks the edge of the range.
  r = box.invoke("set_mod_caps", args({{"levelCap", 24}}));
  EXPECT_EQ(r.out, R"({"kind":"invalid_input","message":"invalid input: level cap must be 25..=100, got 24"})"
                   "\n");

  // Installing over an existing install with another proxy must also remove the old one; otherwise
  // both loader files would be left in the game folder.
  serve_package("version.dll");
  r = box.invoke("install_mod", args());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.reply["proxy"], "version.dll");
  EXPECT_FALSE(fs::exists(game / "winhttp.dll"));

  write_file(game / "ReShade.ini", "the player's own");
  r = box.invoke("uninstall_mod", args());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.reply["state"], "vanilla");
  const auto removed = messages(r);
  // BepInEx goes last because it holds the manifest that lists the other entries. An uninstall
  // stopped earlier can then still be recognised and finished.
  EXPECT_EQ(std::vector<std::string>(removed.end() - 5, removed.end()),
            (std::vector<std::string>{"Removed .doorstop_version", "Removed doorstop_config.ini", "Removed dotnet",
                                      "Removed BepInEx", "Uninstalled; game folder is vanilla"}));
  EXPECT_EQ(read_file(game / "ReShade.ini"), "the player's own");
  EXPECT_TRUE(fs::exists(game / "Quorvale_Data"));

  r = box.invoke("uninstall_mod", args());
  EXPECT_EQ(r.out, R"({"kind":"not_installed","message":"Halcyron mod is not installed"})"
                   "\n");
}

// The automatic backup comes first: when it fails, the install or the
// switch-on stops with the backup's error, marked so the page can say the
// change did not happen, and the game folder stays as it was.
TEST_F(InstallInvokeTest, AFailedAutomaticBackupStopsTheChangeAndSaysSo) {
  // A plain file with the folder's name makes the backup fail, as no folder can be created there.
  fs::create_directories(data);
  write_file(data / "save-backups", "a file where the backups folder belongs");
  auto r = box.invoke("install_mod", args());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.reply["kind"], "io") << r.out;
  EXPECT_EQ(r.reply["during"], "automatic_backup") << r.out;
  EXPECT_FALSE(fs::exists(game / "BepInEx"));
  EXPECT_FALSE(proxy_in_place());

  fs::remove(data / "save-backups");
  ASSERT_EQ(box.invoke("install_mod", args()).exit_code, 0);
  // The mod is switched off first because it's the switch-on that makes a backup.
  ASSERT_EQ(box.invoke("toggle_mod_active", args({{"enable", false}})).reply["state"], "disabled");
  fs::remove_all(data / "save-backups");
  write_file(data / "save-backups", "a file again");
  r = box.invoke("toggle_mod_active", args({{"enable", true}}));
  EXPECT_EQ(r.reply["during"], "automatic_backup") << r.out;
  // The failed switch-on must leave the mod as it was, not half enabled.
  EXPECT_EQ(box.invoke("check_mod_status", args()).reply["state"], "disabled");
}

TEST_F(InstallInvokeTest, ANewPlayerInstallsBeforeTheGamesFirstStart) {
  // Steam has not made the game's Proton prefix yet.
  fs::remove_all(game.parent_path().parent_path() / "compatdata");

  // A save folder that doesn't exist yet isn't an error: the reply gives the path where it will
  // be, with exists set to false.
  auto r = box.invoke("get_save_root", args());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.reply["path"], saves.string());
  EXPECT_EQ(r.reply["exists"], false);
  EXPECT_EQ(box.invoke("list_saves", args()).out, "[]\n");

  r = box.invoke("install_mod", args());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.reply["state"], "enabled");
  const auto log = messages(r);
  // Having no saves lets the install go on with a log line, unlike a backup that fails, which
  // stops it.
  EXPECT_NE(std::find(log.begin(), log.end(), "No saves found at " + saves.string() + "; nothing to back up"),
            log.end())
      << r.err;
  EXPECT_TRUE(backups().empty());

  EXPECT_EQ(box.invoke("toggle_mod_active", args({{"enable", false}})).reply["state"], "disabled");
  EXPECT_EQ(box.invoke("toggle_mod_active", args({{"enable", true}})).reply["state"], "enabled");

  // A backup needs saves to exist; the error names where they were looked for.
  r = box.invoke("create_save_backup", args({{"label", "manual"}}));
  EXPECT_EQ(r.reply["kind"], "save_root_not_found") << r.out;
  EXPECT_NE(r.reply["message"].get<std::string>().find(saves.string()), std::string::npos) << r.out;
  // Asking for a backup must not create the missing save folder as a side effect.
  EXPECT_FALSE(fs::exists(saves));
}

TEST_F(InstallInvokeTest, ForeignLoaderAndDamagedManifestBlockChanges) {
  // A loader file with no manifest beside it belongs to someone else, so the install must refuse
  // before it writes anything.
  write_file(game / "winhttp.dll", "someone else's");
  auto r = box.invoke("install_mod", args());
  EXPECT_EQ(r.reply["kind"], "foreign_loader") << r.out;
  EXPECT_FALSE(fs::exists(game / "BepInEx"));
  r = box.invoke("set_mod_caps", args());
  EXPECT_EQ(r.reply["kind"], "not_installed");
  fs::remove(game / "winhttp.dll");

  ASSERT_EQ(box.invoke("install_mod", args()).exit_code, 0);
  // The manifest is there but can't be parsed, so what was installed is unknown and all four
  // commands refuse. This differs from a killed install, whose status is also "broken" but which
  // the next install or uninstall repairs.
  write_file(game / "BepInEx/quorvale-installer.json", "{ damaged");
  for (const auto& [command, extra] :
       std::vector<std::pair<std::string, Json>>{{"install_mod", Json::object()},
                                                 {"toggle_mod_active", {{"enable", false}}},
                                                 {"set_mod_caps", Json::object()},
                                                 {"uninstall_mod", Json::object()}}) {
    SCOPED_TRACE(command);
    r = box.invoke(command, args(extra));
    EXPECT_EQ(r.reply["kind"], "broken") << r.out;
  }
  EXPECT_TRUE(fs::exists(game / "winhttp.dll"));
}

// An install killed before any step of its commit leaves a game that starts
// without the mod (or the untouched earlier install), an honest status, and a
// folder the next install or uninstall repairs. The player's files survive.
TEST_F(InstallInvokeTest, KilledInstallsAreRecoverable) {
  // The first pass installs into a vanilla folder, the second over a finished install.
  for (const bool over_earlier : {false, true}) {
    int step = 1;
    // The loop has no fixed end: it stops at the first step number the install doesn't reach. New
    // commit steps are therefore covered without a change here.
    for (;; ++step) {
      SCOPED_TRACE(::testing::Message() << "over earlier " << over_earlier << ", killed before step " << step);
      fs::remove_all(game);
      write_game_folder(game);
      write_file(game / "ReShade.ini", "the player's own");
      // The last round of the second pass leaves version.dll on the service, so the package is
      // reset each time. The earlier install then has winhttp.dll and the killed one must swap
      // proxies.
      serve_package("winhttp.dll");
      if (over_earlier) {
        ASSERT_EQ(box.invoke("install_mod", args()).exit_code, 0);
        serve_package("version.dll");
      }
      if (!install_killed_at(step)) break;

      auto status = box.invoke("check_mod_status", args());
      ASSERT_EQ(status.exit_code, 0) << status.out;
      // Killed before step 1, the commit has changed nothing, so the state is still the one from
      // before the install.
      if (step == 1) {
        EXPECT_EQ(status.reply["state"], over_earlier ? "enabled" : "vanilla");
      } else {
        EXPECT_EQ(status.reply["state"], "broken") << status.out;
        // From step 2 on, neither proxy may be present. The game then starts without the mod
        // instead of loading a half-written one.
        EXPECT_FALSE(proxy_in_place());
      }

      // Repairs alternate: even steps reinstall and odd steps uninstall. Step 1 on a vanilla
      // folder reinstalls too, because an uninstall there would answer not_installed; step 1 over
      // an earlier install uninstalls.
      const bool reinstall = step % 2 == 0 || (!over_earlier && step == 1);
      auto repaired = box.invoke(reinstall ? "install_mod" : "uninstall_mod", args());
      ASSERT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
      EXPECT_EQ(repaired.reply["state"], reinstall ? "enabled" : "vanilla");
      // A successful uninstall must also clear the staging folders that the killed install left
      // behind.
      if (!reinstall) {
        EXPECT_EQ(box.invoke("check_mod_status", args()).reply["state"], "vanilla");
        for (const auto& entry : fs::directory_iterator(game))
          EXPECT_FALSE(entry.path().filename().string().starts_with(".quorvale-staging-"));
      }
      EXPECT_EQ(read_file(game / "ReShade.ini"), "the player's own");
    }
    // If the loop ended at step 7, steps 1 to 6 were each interrupted. A smaller number would mean
    // that the pauses had stopped working and the checks above had hardly run.
    EXPECT_GT(step, 6);  // the commit was interrupted at each of its steps
  }
}

}  // namespace
}  // namespace qmm::testing
