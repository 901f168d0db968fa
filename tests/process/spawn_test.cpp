// Real child processes through the Linux side of the seam.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/platform.h"

namespace qmm {
namespace {

class SpawnTest : public ::testing::Test {
 protected:
  std::unique_ptr<Platform> platform = make_os_platform(0, nullptr);
};

TEST_F(SpawnTest, CollectsBothOutputsAndTheExitCode) {
  auto stderr_only = platform->run_hidden("sh", {"-c", "printf 'oops' >&2; exit 3"});
  ASSERT_TRUE(stderr_only);
  EXPECT_EQ(stderr_only->exit_code, 3);
  EXPECT_EQ(stderr_only->out, "");
  EXPECT_EQ(stderr_only->err, "oops");

  // Large outputs on both pipes at once must not dead-lock the child.
  auto both = platform->run_hidden("sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->out.size(), 300000u);
  EXPECT_EQ(both->err.size(), 200000u);
}

TEST_F(SpawnTest, ArgumentsArriveAsSeparateItemsWithoutAShell) {
  auto run = platform->run_hidden("printf", {"[%s]", "a b", "$HOME", "", "x;y"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "[a b][$HOME][][x;y]");
}

TEST_F(SpawnTest, StdinIsEmptyAndClosed) {
  auto run = platform->run_hidden("cat", {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "");
}

TEST_F(SpawnTest, MissingProgramIsAStartFailure) {
  auto run = platform->run_hidden("qmm-no-such-tool", {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, 2);
  EXPECT_EQ(run.error().describe(), "No such file or directory (os error 2)");
  EXPECT_FALSE(platform->run_and_wait("qmm-no-such-tool", {}));
  EXPECT_EQ(platform->run_and_wait("sh", {"-c", "exit 7"}).value_or(-1), 7);
}

TEST_F(SpawnTest, WaitsForTheChildNotForWhatItLeftBehind) {
  // The background sleep keeps both pipes open for half a minute; the run
  // must end with its shell, keeping what the shell wrote.
  const auto start = std::chrono::steady_clock::now();
  auto run = platform->run_hidden("sh", {"-c", "sleep 30 & echo started; echo warn >&2; exit 4"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 4);
  EXPECT_EQ(run->out, "started\n");
  EXPECT_EQ(run->err, "warn\n");
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(SpawnTest, ChildKilledBySignalReportsItsSignal) {
  auto run = platform->run_hidden("sh", {"-c", "echo before; kill -9 $$"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 128 + 9);
  EXPECT_EQ(run->out, "before\n");
}

TEST_F(SpawnTest, RunAndWaitGivesTheChildNoneOfOurStreams) {
  // The shell checks its own three standard streams.
  const std::string all_null =
      "for n in 0 1 2; do [ \"$(readlink /proc/$$/fd/$n)\" = /dev/null ] || exit 9; done; exit 0";
  EXPECT_EQ(platform->run_and_wait("sh", {"-c", all_null}).value_or(-1), 0);
  EXPECT_EQ(platform->run_and_wait("sh", {"-c", "sleep 30 & exit 5"}).value_or(-1), 5);
}

}  // namespace
}  // namespace qmm
