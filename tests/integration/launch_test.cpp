// A full launch through the real executable: a copy request is queued, the
// game is "started through Steam" (a fake xdg-open starting the stand-in
// game), the launch is followed until the main menu, and the copy's result
// is read exactly once.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

#include "integration/sandbox.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kManifest = R"({
  "format": 1,
  "installer_version": "1.3.8",
  "plugin_version": "1.2.0",
  "proxy": "version.dll",
  "entries": ["BepInEx", "doorstop_config.ini"],
  "installed_unix": 1700000000,
  "level_cap": 90,
  "sp_cap": 150
})";

class LaunchInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symlinks are resolved here because expected strings, such as the backups path in the
    // opener's log, are built from home and compared character by character.
    home = fs::canonical(box.home());
    const SteamGame steam = add_steam_game(box);
    game = steam.game;
    saves = steam.saves;
    write_file(game / "BepInEx/quorvale-installer.json", kManifest);
    write_file(game / "BepInEx/core/BepInEx.Core.dll", "core");
    write_file(game / "BepInEx/plugins/HalcyronClient/HalcyronClient.dll", "plugin");
    write_file(game / "doorstop_config.ini", "");
    write_file(game / "version.dll", "proxy");
    write_file(saves / "Ann.jrf", "ann's save");

    fs::create_directories(home / "bin");
    fs::create_symlink(QMM_STANDIN_GAME, home / "bin/xdg-open");
    fs::create_directories(home / "game-bin");
    fs::create_symlink(QMM_STANDIN_GAME, home / "game-bin/Quorvale.exe");
    box.env["QMM_STANDIN_GAME_EXE"] = (home / "game-bin/Quorvale.exe").string();
    // home/bin comes first so that its xdg-open is found before a real one. The system folders
    // stay because scripts written by the tests call tools such as sleep.
    box.env["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";
    box.env["QMM_SERVICE_HOST"] = "halcyron.test";
    box.env["QMM_STANDIN_GAME_DIR"] = game.string();
    box.env["QMM_STANDIN_SAVES"] = saves.string();
  }

  // The stand-in game never outlives the test.
  void TearDown() override {
    write_file(home / "standin-game.quit", "");
    std::ifstream pid_file(home / "standin-game.pid");
    pid_t pid = 0;
    // A test that never started the game has no pid file and ends here. Zero and negative numbers
    // must not reach kill, which would take them as process groups rather than one process.
    if (!(pid_file >> pid) || pid <= 0) return;
    // Signal 0 sends nothing; it only tells whether the process exists.
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  }

  // The argument is taken by value, so adding gameDir leaves the caller's object alone. With no
  // argument the result is an object holding gameDir only.
  std::string game_args(Json extra = Json::object()) const {
    extra["gameDir"] = game.string();
    return extra.dump();
  }

  // A log that does not exist reads as an empty string, which is how a test sees that xdg-open was
  // not called at all.
  std::string opened_links() const {
    std::ifstream in(home / "xdg-open.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The whole message has to match, not a part of it. A log line without a message counts as an
  // empty one instead of throwing.
  static bool logged(const InvokeResult& r, const std::string& message) {
    for (const auto& line : r.log)
      if (line.value("message", "") == message) return true;
    return false;
  }

  Sandbox box;
  fs::path home;
  fs::path game;
  fs::path saves;
};

TEST_F(LaunchInvokeTest, CopyIsMadeInTheGameAndDeliveredOnce) {
  // The blanks around the new name are there on purpose: the reply and the log line below must
  // show it trimmed to "Ann Halcyron".
  auto queued = box.invoke("request_character_copy", game_args({{"source", "Ann"}, {"newName", "  Ann Halcyron "}}));
  ASSERT_EQ(queued.exit_code, 0) << queued.out;
  EXPECT_EQ(queued.reply, Json({{"source", "Ann"}, {"newName", "Ann Halcyron"}}));
  EXPECT_TRUE(logged(queued, "Copy of Ann as Ann Halcyron queued"));

  // The mark is taken before the launch so that what the launch writes does not fall before it.
  // Cutting to whole seconds only moves it earlier: 100.9 becomes 100.
  const auto since = static_cast<std::uint64_t>(std::time(nullptr));
  auto launched = box.invoke("launch_game_direct_connect", game_args());
  ASSERT_EQ(launched.exit_code, 0) << launched.out;
  EXPECT_EQ(launched.reply, Json({{"url", "steam://rungameid/4242"}, {"connect_target_written", true}}));
  EXPECT_TRUE(logged(launched, "Turned off the BepInEx console window"));
  EXPECT_TRUE(logged(launched, "Launching via Steam, target halcyron.test:15569"));
  // The whole log is compared, so a second call of the opener would fail here too.
  EXPECT_EQ(opened_links(), "steam://rungameid/4242\n");
  const std::string cfg = read_file(game / "BepInEx/config/rizev.quorvale.client.cfg");
  // The arguments name neither host nor port: the host expected here is the one from
  // QMM_SERVICE_HOST, and 15569 is used when no port is given.
  EXPECT_NE(cfg.find("[Connect]\n\nHost = halcyron.test\nPort = 15569\n"), std::string::npos) << cfg;
  EXPECT_NE(read_file(game / "BepInEx/config/BepInEx.cfg").find("Enabled = false"), std::string::npos);

  Json progress;
  // The steady clock keeps the 30 second limit independent of changes to the system time, unlike
  // `since`, which has to be wall-clock time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto polled = box.invoke("launch_progress", game_args({{"since", since}}));
    ASSERT_EQ(polled.exit_code, 0) << polled.out;
    progress = polled.reply;
    if (progress["menu"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The loop ends both at the menu and at the deadline, so this tells the two apart and prints the
  // last poll when the menu was not reached.
  ASSERT_EQ(progress["menu"], true) << progress.dump(2);
  EXPECT_EQ(progress["running"], true);
  EXPECT_EQ(progress["started"], true);
  EXPECT_EQ(progress["loader"], true);
  EXPECT_EQ(progress["mod_ready"], true);
  EXPECT_EQ(progress["mod_version"], "1.2.0");
  EXPECT_EQ(progress["errors"], Json::array());
  EXPECT_FALSE(progress["tail"].empty());

  auto state = box.invoke("character_copy_state", game_args());
  ASSERT_EQ(state.exit_code, 0) << state.out;
  EXPECT_EQ(state.reply["pending"], nullptr);
  EXPECT_EQ(state.reply["result"]["ok"], true) << state.out;
  EXPECT_EQ(state.reply["result"]["newName"], "Ann Halcyron");
  // The call above already handed out the result, so asking again gives null.
  EXPECT_EQ(box.invoke("character_copy_state", game_args()).reply["result"], nullptr);

  auto index = box.invoke("character_index", game_args());
  // Ann and her copy are the only saves. Stopping on another count keeps the [1] lookups below
  // from reading an entry that is not there.
  ASSERT_EQ(index.reply["characters"].size(), 2u) << index.out;
  EXPECT_EQ(index.reply["characters"][1]["name"], "Ann Halcyron");
  EXPECT_EQ(index.reply["characters"][1]["halcyron"], true);
  EXPECT_TRUE(fs::exists(saves / "Ann Halcyron.jrf"));

  // The copy now exists, so the same name is refused.
  auto again = box.invoke("request_character_copy", game_args({{"source", "Ann"}, {"newName", "ann halcyron"}}));
  // Names are compared without regard to case, "ann halcyron" against "Ann Halcyron", while the
  // message repeats the name as it was typed.
  EXPECT_EQ(again.reply["message"], "invalid input: a character called ann halcyron already exists");

  // While the game runs a second launch is refused; after quitting it is gone.
  EXPECT_EQ(box.invoke("launch_game_direct_connect", game_args()).reply["kind"], "game_running");
  write_file(home / "standin-game.quit", "");
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = box.invoke("is_game_running").reply == false;
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
}

// The loader's starts that do not go straight to its log, as the stand-in game
// plays them, seen through launch_progress polls from outside.
TEST_F(LaunchInvokeTest, TheLoaderBeforeItsLogAndAGameThatClosedEarly) {
  // The installed files are older than any launch.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // SetUp wrote these files a moment ago, possibly within the same second as `since`. Set back by
  // an hour, they cannot pass for files that the launch prepared.
  for (const auto& entry : fs::recursive_directory_iterator(game / "BepInEx")) fs::last_write_time(entry.path(), old);

  struct Case {
    const char* mode;
    // What a poll must show, and how many polls in a row.
    std::function<bool(const Json&)> seen;
    // One poll is enough for a state that only has to show up once. The silent loader must hold
    // for five polls, with at least 800 ms between the first and the last, so a passing moment
    // does not count.
    int in_a_row;
  };
  const Case cases[] = {
      {"first-start 4",
       [](const Json& p) {
         return p["running"] == true && p["started"] == false && p["preparing"] == true && p["prepared_files"] > 2 &&
                p["loader_silent"] == false;
       },
       1},
      {"no-loader",
       [](const Json& p) {
         return p["running"] == true && p["started"] == false && p["loader_silent"] == true &&
                p["closed_early"] == false;
       },
       5},
      {"early-exit",
       [](const Json& p) {
         return p["running"] == false && p["started"] == true && p["loader"] == true && p["mod_ready"] == false &&
                p["closed_early"] == true;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The round before left its quit request behind, and the next game must not find it. In the
    // first round there is nothing to remove, which is no error.
    fs::remove(home / "standin-game.quit");
    // The mode has to be in place before the launch, since the game starts during it.
    write_file(home / "standin-game.mode", c.mode);
    const auto since = static_cast<std::uint64_t>(std::time(nullptr));
    ASSERT_EQ(box.invoke("launch_game_direct_connect", game_args()).exit_code, 0);
    Json progress;
    int row = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (row < c.in_a_row && std::chrono::steady_clock::now() < deadline) {
      progress = box.invoke("launch_progress", game_args({{"since", since}})).reply;
      // A miss starts the count again: two hits, a miss and a hit leave row at 1, not 3.
      row = c.seen(progress) ? row + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // This is an EXPECT so that a failed case still goes through the clean-up below and the later
    // cases run from a clean start.
    EXPECT_EQ(row, c.in_a_row) << progress.dump(2);
    write_file(home / "standin-game.quit", "");
    // A launch is refused while the game runs, so the next case has to wait for this one to be
    // gone. After early-exit the first check already ends the loop.
    for (int i = 0; i < 100 && box.invoke("is_game_running").reply == true; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // What one mode leaves behind would count as progress in the next. Paths that a mode did not
    // create are skipped without an error.
    fs::remove_all(game / "BepInEx/interop");
    fs::remove_all(game / "BepInEx/unity-libs");
    fs::remove(game / "BepInEx/LogOutput.log");
  }
}

TEST_F(LaunchInvokeTest, OpenerFailuresAreLaunchErrors) {
  struct Case {
    // Empty keeps the PATH from SetUp.
    std::string path;
    std::string opener_exit;
    std::string message;
  };
  // The opener fails in two ways: it runs and exits with 4, or it cannot be started because PATH
  // leads to no xdg-open. In the second case the exit code plays no part.
  const Case cases[] = {
      {"", "4", "could not launch the game: Steam did not accept steam://rungameid/4242 (is Steam installed?)"},
      {"/usr/bin/nothing-here", "0",
       "could not launch the game: could not run xdg-open: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A replaced PATH stays for all later rows, so the row that needs the one from SetUp has to
    // come first.
    if (!c.path.empty()) box.env["PATH"] = c.path;
    box.env["QMM_STANDIN_OPENER_EXIT"] = c.opener_exit;
    auto r = box.invoke("launch_game_direct_connect", game_args({{"host", "play.example.org"}, {"port", 7777}}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.reply, Json({{"kind", "launch"}, {"message", c.message}}));
    EXPECT_FALSE(logged(r, "Launching via Steam, target play.example.org:7777"));
  }
}

TEST_F(LaunchInvokeTest, WithoutALinkHandlerSteamItselfGetsTheLink) {
  // Steam Deck's Game Mode and some minimal desktops register no program
  // for steam: links; a stand-in steam command records what it is given.
  write_file(home / "bin/steam", "#!/bin/sh\necho \"$@\" >> \"$HOME/steam.log\"\n");
  // The script can only be run once it has the execute permission, which writing the text does not
  // give it.
  fs::permissions(home / "bin/steam", fs::perms::owner_all);
  const auto steam_log = [&] {
    std::ifstream in(home / "steam.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    std::string handler;      // what the stand-in xdg-mime names
    std::string opener_exit;  // the stand-in xdg-open's exit code
    std::string opened;       // what xdg-open was given
  };
  const Case cases[] = {
      {"", "0", ""},                                       // no handler: straight to Steam
      {"steam.desktop", "4", "steam://rungameid/4242\n"},  // the opener fails: then Steam
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    // The scripts append to their logs, so without this the second case would find the link of the
    // first one as well.
    fs::remove(home / "steam.log");
    fs::remove(home / "xdg-open.log");
    // The script names the handler for exactly this query; for other arguments it prints nothing
    // and fails. With an empty handler it prints a blank line, which has to count as no handler.
    write_file(home / "bin/xdg-mime",
               "#!/bin/sh\n[ \"$*\" = \"query default x-scheme-handler/steam\" ] && echo " + c.handler + "\n");
    fs::permissions(home / "bin/xdg-mime", fs::perms::owner_all);
    box.env["QMM_STANDIN_OPENER_EXIT"] = c.opener_exit;
    auto r = box.invoke("launch_game_direct_connect", game_args({{"host", "play.example.org"}, {"port", 7777}}));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(logged(r, "Launching via Steam, target play.example.org:7777"));
    EXPECT_EQ(steam_log(), "steam://rungameid/4242\n");
    EXPECT_EQ(opened_links(), c.opened);
  }
}

TEST_F(LaunchInvokeTest, OpenersThatStayInTheForegroundCountAsStarted) {
  // On desktops xdg-open does not recognise, it runs the handler itself and
  // returns only when the browser or Steam ends.
  fs::remove(home / "bin/xdg-open");
  write_file(home / "bin/xdg-open",
             "#!/bin/sh\necho \"$1\" >> \"$HOME/xdg-open.log\"\necho $$ >> \"$HOME/opener.pids\"\nexec sleep 20\n");
  fs::permissions(home / "bin/xdg-open", fs::perms::owner_all);
  box.env["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";

  auto launched = box.invoke("launch_game_direct_connect", game_args({{"host", "play.example.org"}, {"port", 7777}}));
  EXPECT_EQ(launched.exit_code, 0) << launched.out;
  EXPECT_TRUE(logged(launched, "Launching via Steam, target play.example.org:7777"));
  auto linked = box.invoke("open_link", R"({"url":"https://halcyron.test/discord"})");
  EXPECT_EQ(linked.exit_code, 0) << linked.out;
  EXPECT_EQ(opened_links(), "steam://rungameid/4242\nhttps://halcyron.test/discord\n");

  // Both answered while their openers still ran, and the openers are ended here.
  std::ifstream pids(home / "opener.pids");
  int count = 0;
  for (pid_t pid = 0; pids >> pid; ++count) {
    // The opener sleeps for 20 seconds. If the command had waited for it, the process would be
    // gone by now and kill would fail.
    EXPECT_EQ(kill(pid, 0), 0) << "the command waited for its opener";
    kill(pid, SIGKILL);
  }
  // Without the count, an empty pid file would skip the loop and pass.
  EXPECT_EQ(count, 2);
}

TEST_F(LaunchInvokeTest, OnlyServiceLinksAreOpened) {
  auto opened = box.invoke("open_link", R"({"url":"https://halcyron.test/discord"})");
  EXPECT_EQ(opened.exit_code, 0) << opened.out;
  EXPECT_EQ(opened.reply, nullptr);
  // This host begins with the service's name but is a different host, so comparing only the start
  // of the link would let it through.
  auto refused = box.invoke("open_link", R"({"url":"https://halcyron.test.evil.example/"})");
  EXPECT_EQ(refused.reply["message"], "invalid input: not a halcyron.test link: https://halcyron.test.evil.example/");
  // Only the first link is in the log: the refused one did not reach the opener.
  EXPECT_EQ(opened_links(), "https://halcyron.test/discord\n");
  EXPECT_EQ(box.invoke("launch_args").reply, false);
}

// The companion's own backups folder, made when there is none yet, handed to
// the opener as it is; nothing else can be asked for.
TEST_F(LaunchInvokeTest, TheBackupsFolderOpensInTheFileManager) {
  const fs::path backups = home / ".local/share/rizev.quorvale.installer/save-backups";
  // The path argument is there to be ignored; the log below must hold the backups folder and not
  // /etc.
  auto opened = box.invoke("open_backups_folder", R"({"path":"/etc"})");
  EXPECT_EQ(opened.exit_code, 0) << opened.out;
  EXPECT_EQ(opened.reply, nullptr);
  EXPECT_TRUE(fs::is_directory(backups));
  EXPECT_EQ(opened_links(), backups.string() + "\n");
}

}  // namespace
}  // namespace qmm::testing
