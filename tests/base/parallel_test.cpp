#include "base/parallel.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qmm {
namespace {

TEST(ForEachIndex, RunsEveryIndexOnceWhateverTheThreads) {
  for (std::size_t threads : {0u, 1u, 3u, 64u}) {
    for (std::size_t count : {0u, 1u, 200u}) {
      std::vector<std::atomic<int>> runs(count);
      Status ok = for_each_index(count, threads, [&](std::size_t i) -> Status {
        ++runs[i];
        return {};
      });
      ASSERT_TRUE(ok) << threads << " threads, " << count << " jobs";
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i << " of " << count;
    }
  }
}

// The failure reported is the lowest failing index, even when a later job
// fails first; once a failure is seen, the jobs still to hand out are not run.
TEST(ForEachIndex, ReportsTheFirstFailureInIndexOrder) {
  std::atomic<std::size_t> highest{0};
  std::atomic<bool> seven_failed{false};
  Status ok = for_each_index(1000, 4, [&](std::size_t i) -> Status {
    std::size_t seen = highest.load();
    while (i > seen && !highest.compare_exchange_weak(seen, i)) {
    }
    if (i == 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // fails after 7 has
      return fail(CommandError::invalid_input("three"));
    }
    if (i == 7) {
      seven_failed = true;
      return fail(CommandError::invalid_input("seven"));
    }
    // The later jobs take a while and start only once 7 has failed, so the
    // few handed out before the pool noticed stay few however the threads
    // are scheduled on a loaded machine.
    if (i > 7) {
      for (int wait = 0; !seven_failed && wait < 5000; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  });
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message("h"), "invalid input: three");
  EXPECT_LT(highest.load(), 100u);
}

TEST(ForEachIndex, AThrowingJobIsItsFailure) {
  Status ok = for_each_index(10, 3, [](std::size_t i) -> Status {
    if (i == 2) throw std::runtime_error("boom");
    return {};
  });
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message("h"), "background task failed: task panicked: boom");
}

}  // namespace
}  // namespace qmm
