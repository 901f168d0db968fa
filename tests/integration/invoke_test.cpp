#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "integration/sandbox.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;

TEST(Invoke, UnusableCommandLinesExitTwo) {
  Sandbox box;
  const std::vector<std::vector<std::string>> cases = {
      {"invoke"},
      {"invoke", "no_such_command"},
      {"invoke", "is_game_running", "[1, 2]"},
      {"invoke", "is_game_running", "{\"a\": "},
      {"invoke", "is_game_running", "{\"a\": \"\xff\xfe\"}"},
      {"invoke", "is_game_running", "{}", "extra"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    auto r = box.run(QMM_DEV_BINARY, args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(Invoke, DeeplyNestedArgumentsDoNotCrash) {
  Sandbox box;
  const std::string deep = "{\"x\":" + std::string(60000, '[') + std::string(60000, ']') + "}";
  auto r = box.invoke("no_such_command", deep);
  EXPECT_EQ(r.exit_code, 2);
}

TEST(Invoke, HelpListsTheCommands) {
  Sandbox box;
  auto r = box.run(QMM_RELEASE_BINARY, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("invoke COMMAND [JSON]"), std::string::npos);
  EXPECT_NE(r.out.find("commands:"), std::string::npos);
}

TEST(Startup, DeletesTheLeftOverOfASelfUpdate) {
  Sandbox box;
  const fs::path exe = box.home() / "app dir" / "quorvale-mod-manager";
  fs::create_directories(exe.parent_path());
  fs::copy_file(QMM_RELEASE_BINARY, exe);
  write_file(exe.string() + ".old", "previous version");
  auto r = box.run(exe.string(), {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(exe.string() + ".old"));
  // Without a left-over, start-up goes on normally.
  EXPECT_EQ(box.run(exe.string(), {"--help"}).exit_code, 0);
}

TEST(Invoke, RunningCheckSeesTheGameInTheRealProcessTable) {
  Sandbox box;
  // Under Proton the game shows up as a command line naming Quorvale.exe.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl("/bin/bash", "bash", "-c", "exec -a '/games/Steam Library/Quorvale/Quorvale.exe' sleep 60", nullptr);
    ::_exit(127);
  }
  // Wait until the exec has happened.
  bool renamed = false;
  for (int i = 0; i < 500 && !renamed; ++i) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    renamed = text.find("Quorvale.exe") != std::string::npos;
    if (!renamed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(renamed);
  auto running = box.invoke("is_game_running");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(running.exit_code, 0);
  EXPECT_EQ(running.reply, true);

  auto stopped = box.invoke("is_game_running");
  EXPECT_EQ(stopped.reply, false);
}

}  // namespace
}  // namespace qmm::testing
