#include <gtest/gtest.h>

#include <fcntl.h>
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
  write_file(exe.string() + ".new", "half of an interrupted update");
  auto r = box.run(exe.string(), {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(exe.string() + ".old"));
  EXPECT_FALSE(fs::exists(exe.string() + ".new"));
  // Without a left-over, start-up goes on normally.
  EXPECT_EQ(box.run(exe.string(), {"--help"}).exit_code, 0);
}

// Starts `script` under bash with `arg` as its $0 and waits until the
// process table shows `program` as the first item of its command line and
// the game's path somewhere in it; the caller ends it.
pid_t start_process(const std::string& script, const std::string& arg, const std::string& program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, ended whole; no output pipe of the test held open
    // by what bash starts.
    ::setpgid(0, 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execl("/bin/bash", "bash", "-c", script.c_str(), arg.c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; pid > 0 && i < 500; ++i) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (text.starts_with(program + '\0') && text.find(arg) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

void end_process(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(Invoke, RunningCheckSeesTheGameInTheRealProcessTable) {
  Sandbox box;
  const std::string kGamePath = "/games/Steam Library/Quorvale/Quorvale.exe";
  // A program that only has the game's path among its arguments (an editor,
  // a file manager, a script) is not the game.
  const pid_t bystander = start_process("sleep 60; true", kGamePath, "bash");
  ASSERT_GT(bystander, 0);
  auto not_the_game = box.invoke("is_game_running");
  end_process(bystander);
  EXPECT_EQ(not_the_game.reply, false);

  // Under Proton the game shows up as a program named by its Windows path.
  const pid_t game = start_process("exec -a \"$0\" sleep 60", kGamePath, kGamePath);
  ASSERT_GT(game, 0);
  auto running = box.invoke("is_game_running");
  end_process(game);
  EXPECT_EQ(running.exit_code, 0);
  EXPECT_EQ(running.reply, true);

  auto stopped = box.invoke("is_game_running");
  EXPECT_EQ(stopped.reply, false);

  // A game that has ended but whose parent has not collected it yet (a
  // zombie still named Quorvale.exe) is not running.
  const fs::path image = box.home() / "Quorvale.exe";
  fs::create_symlink("/bin/true", image);
  const pid_t ended = ::fork();
  if (ended == 0) {
    ::execl(image.c_str(), "Quorvale.exe", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(ended, 0);
  bool zombie = false;
  for (int i = 0; i < 500 && !zombie; ++i) {
    std::ifstream stat("/proc/" + std::to_string(ended) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    zombie = text.find("(Quorvale.exe) Z") != std::string::npos;
    if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(zombie);
  auto collected_later = box.invoke("is_game_running");
  ::waitpid(ended, nullptr, 0);
  EXPECT_EQ(collected_later.reply, false);
}

}  // namespace
}  // namespace qmm::testing
