#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace qmm::testing
