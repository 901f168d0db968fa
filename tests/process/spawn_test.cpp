// Real child processes through the Linux side of the seam.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qmm
