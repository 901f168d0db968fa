// Two companions at once, and an uninstall killed part way, through the real
// executable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "integration/sandbox.h"

extern char** environ;

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;

class CompanionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const SteamGame steam = add_steam_game(box);
    game = steam.game;
    write_file(steam.saves / "Characters/Aria.jrf", "a character");
    data = fs::canonical(box.home()) / ".local/share/rizev.quorvale.installer";
  }

  std::string game_args() const { return R"({"gameDir": ")" + game.string() + R"("})"; }

  // An install as the companion leaves it, laid out by hand.
  void plant_install() const {
    write_file(game / "winhttp.dll", "proxy");
    write_file(game / "doorstop_config.ini", "[General]\n");
    write_file(game / ".doorstop_version", "4\n");
    write_file(game / "dotnet/coreclr.dll", "runtime");
    write_file(game / "BepInEx/core/BepInEx.Core.dll", "core");
    write_file(game / "BepInEx/plugins/HalcyronClient/HalcyronClient.dll", "plugin");
    write_file(game / "BepInEx/quorvale-installer.json",
               R"({"format": 1, "installer_version": "1.3.8", "plugin_version": "1.4.0", "proxy": "winhttp.dll",)"
               R"( "entries": ["BepInEx", "doorstop_config.ini", ".doorstop_version", "dotnet"],)"
               R"( "installed_unix": 1700000000, "level_cap": 100, "sp_cap": 200})");
  }

  // Runs uninstall_mod paused before its step `step` and kills it there
  // (SIGKILL). False when the uninstall ended without pausing.
  bool uninstall_killed_at(int step) { return box.invoke_killed_at("uninstall_mod", game_args(), step); }

  Sandbox box;
  fs::path game, data;
};

// Another companion holding the lock file (the Play shortcut starts one while
// the window is open): file-changing commands answer busy, the others run.
TEST_F(CompanionsTest, TheOperationLockHoldsAcrossProcesses) {
  fs::create_directories(data);
  const int held = open((data / "operation.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  for (const auto& [command, args] : {std::pair<std::string, std::string>{"create_save_backup", R"({"label": "x"})"},
                                      {"uninstall_mod", game_args()}}) {
    SCOPED_TRACE(command);
    auto refused = box.invoke(command, args);
    EXPECT_EQ(refused.exit_code, 1) << refused.out;
    EXPECT_EQ(refused.reply["kind"], "busy") << refused.out;
  }
  EXPECT_EQ(box.invoke("list_backups").exit_code, 0);
  EXPECT_FALSE(fs::exists(data / "save-backups"));

  close(held);
  auto made = box.invoke("create_save_backup", R"({"label": "x"})");
  EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
}

// Killed before any of its steps, an uninstall leaves a folder that is never
// "foreign": the manifest goes after everything it lists, and the next
// uninstall finishes.
TEST_F(CompanionsTest, KilledUninstallsAreFinishedByTheNext) {
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE(::testing::Message() << "killed before step " << step);
    plant_install();
    if (!uninstall_killed_at(step)) break;
    auto status = box.invoke("check_mod_status", game_args());
    ASSERT_EQ(status.exit_code, 0) << status.out;
    EXPECT_NE(status.reply["state"], "foreign") << status.out;
    auto finished = box.invoke("uninstall_mod", game_args());
    ASSERT_EQ(finished.exit_code, 0) << finished.out;
    EXPECT_EQ(finished.reply["state"], "vanilla");
    EXPECT_FALSE(fs::exists(game / "BepInEx"));
  }
  EXPECT_GT(step, 9);  // two proxies, three entries, two loader parts, the manifest, the folder
}

// `--serve` hands the browser a forwarding page in XDG_RUNTIME_DIR; a
// companion ended by a signal removes it as a normal end does.
TEST_F(CompanionsTest, TheForwardingPageGoesWhenTheCompanionEndsByASignal) {
  const fs::path runtime = fs::canonical(box.home()) / "run";
  const fs::path opened = fs::canonical(box.home()) / "opened";
  fs::create_directories(runtime);
  write_file(box.home() / "bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + opened.string() + "\n");
  fs::permissions(box.home() / "bin/xdg-open", fs::perms::owner_all);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    fs::remove(opened);
    std::vector<std::string> argv_text{"env", "-i"};
    for (const auto& [k, v] : box.env)
      argv_text.push_back(k + "=" + (k == "PATH" ? (box.home() / "bin").string() + ":" + v : v));
    argv_text.insert(argv_text.end(),
                     {"XDG_RUNTIME_DIR=" + runtime.string(), QMM_DEV_BINARY, "--serve", "--port", "0"});
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "env", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && !fs::exists(opened); ++i) usleep(20'000);
    const std::string page = fs::exists(opened) ? testing::read_file(opened) : "";
    const bool page_was_there = !page.empty() && fs::exists(page);
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(page_was_there) << "the browser was never handed a page";
    EXPECT_TRUE(page.starts_with(runtime.string())) << page;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_FALSE(fs::exists(page));
    EXPECT_TRUE(fs::is_empty(runtime));
  }
}

}  // namespace
}  // namespace qmm::testing
