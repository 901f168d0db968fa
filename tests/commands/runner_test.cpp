#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "commands/runner.h"
#include "support/fake_platform.h"

namespace qmm {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A gate a body can wait on until the test opens it.
struct Gate {
  std::promise<void> entered;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

class RunnerTest : public ::testing::Test {
 protected:
  testing::FakePlatform platform;
  Context ctx{Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
  std::atomic<bool> game_running{false};
  std::atomic<int> body_runs{0};

  CommandTable table(Gate* gate = nullptr) {
    CommandTable t;
    auto counting = [this](Context&, const Args&) -> Result<Json> {
      ++body_runs;
      return Json("done");
    };
    auto gated = [this, gate](Context&, const Args&) -> Result<Json> {
      ++body_runs;
      gate->entered.set_value();
      gate->opened.wait();
      return Json("gated");
    };
    t.add({"locked", {{"gameDir", ArgType::game_dir}}, Lock::operation_running_check, counting, {}, false});
    t.add({"locked_no_check", {}, Lock::operation, counting, {}, false});
    t.add({"free", {}, Lock::none, counting, {}, false});
    if (gate != nullptr) t.add({"hold", {}, Lock::operation, gated, {}, false});
    t.add({"fails", {}, Lock::operation, [](Context&, const Args&) -> Result<Json> {
             return fail(CommandError::not_installed());
           }, {}, false});
    t.add({"throws", {}, Lock::operation, [](Context&, const Args&) -> Result<Json> {
             throw std::runtime_error("boom");
           }, {}, false});
    t.set_running_check([this](Context&) { return game_running.load(); });
    return t;
  }
};

TEST_F(RunnerTest, HeldLockRefusesOtherLockedCommandsButNotFreeOnes) {
  Gate gate;
  CommandRunner runner(table(&gate), ctx);
  std::promise<Reply> held;
  runner.call("hold", json::object(), [&](Reply r) { held.set_value(std::move(r)); });
  gate.entered.get_future().wait();

  Reply busy = runner.call_sync("locked_no_check", json::object());
  EXPECT_EQ(busy.kind, Reply::Kind::error);
  EXPECT_EQ(busy.payload.dump(), R"({"kind":"busy","message":"another installer operation is already running"})");
  EXPECT_EQ(runner.call_sync("free", json::object()).payload, "done");

  // An empty game folder is refused before the lock is tried.
  Reply empty = runner.call_sync("locked", json{{"gameDir", "   "}});
  EXPECT_EQ(empty.payload["kind"], "invalid_input");

  gate.open.set_value();
  EXPECT_EQ(held.get_future().get().payload, "gated");
  EXPECT_EQ(runner.call_sync("locked_no_check", json::object()).payload, "done");
}

TEST_F(RunnerTest, LockIsReleasedAfterFailuresAndCrashes) {
  CommandRunner runner(table(), ctx);
  Reply failed = runner.call_sync("fails", json::object());
  EXPECT_EQ(failed.payload["kind"], "not_installed");

  Reply crashed = runner.call_sync("throws", json::object());
  EXPECT_EQ(crashed.kind, Reply::Kind::error);
  EXPECT_EQ(crashed.payload["kind"], "io");
  EXPECT_EQ(crashed.payload["message"], "background task failed: task panicked: boom");

  game_running = true;
  Reply running = runner.call_sync("locked", json{{"gameDir", "/g"}});
  EXPECT_EQ(running.payload["kind"], "game_running");
  EXPECT_EQ(body_runs, 0);

  game_running = false;
  EXPECT_EQ(runner.call_sync("locked", json{{"gameDir", "/g"}}).payload, "done");
  EXPECT_EQ(body_runs, 1);
}

TEST_F(RunnerTest, RunningCheckOnlyForCommandsThatAskForIt) {
  CommandRunner runner(table(), ctx);
  game_running = true;
  EXPECT_EQ(runner.call_sync("locked_no_check", json::object()).payload, "done");
  EXPECT_EQ(runner.call_sync("free", json::object()).payload, "done");
}

TEST_F(RunnerTest, ArgumentErrorsAreTextRepliesAndUnknownNamesAreRefused) {
  CommandRunner runner(table(), ctx);
  Reply missing = runner.call_sync("locked", json::object());
  EXPECT_EQ(missing.kind, Reply::Kind::argument_error);
  EXPECT_EQ(missing.payload, "command locked missing required key gameDir");
  EXPECT_EQ(runner.call_sync("nope", json::object()).kind, Reply::Kind::unknown_command);
  EXPECT_EQ(body_runs, 0);
}

TEST_F(RunnerTest, BodiesOfDifferentCommandsRunAtTheSameTime) {
  // Two free bodies that each wait for the other to have started: this only
  // finishes if they run in parallel, even with a single task thread.
  std::promise<void> a_started, b_started;
  auto a_seen = a_started.get_future().share();
  auto b_seen = b_started.get_future().share();
  CommandTable t;
  t.add({"a", {}, Lock::none, [&](Context&, const Args&) -> Result<Json> {
           a_started.set_value();
           return Json(b_seen.wait_for(10s) == std::future_status::ready);
         }, {}, false});
  t.add({"b", {}, Lock::none, [&](Context&, const Args&) -> Result<Json> {
           b_started.set_value();
           return Json(a_seen.wait_for(10s) == std::future_status::ready);
         }, {}, false});
  CommandRunner runner(std::move(t), ctx, 1);
  std::promise<Reply> ra;
  runner.call("a", json::object(), [&](Reply r) { ra.set_value(std::move(r)); });
  EXPECT_EQ(runner.call_sync("b", json::object()).payload, true);
  EXPECT_EQ(ra.get_future().get().payload, true);
}

TEST_F(RunnerTest, PreparationRunsBeforeTheLockIsTried) {
  Gate gate;
  CommandTable t = table(&gate);
  std::atomic<int> prepared{0};
  t.add({"prepared_locked", {}, Lock::operation,
         [](Context&, const Args& args) -> Result<Json> { return Json(std::any_cast<int>(args.prepared)); },
         [&](Context&, Args& args) -> Status {
           ++prepared;
           args.prepared = 42;
           return {};
         },
         false});
  CommandRunner runner(std::move(t), ctx);
  std::promise<Reply> held;
  runner.call("hold", json::object(), [&](Reply r) { held.set_value(std::move(r)); });
  gate.entered.get_future().wait();
  EXPECT_EQ(runner.call_sync("prepared_locked", json::object()).payload["kind"], "busy");
  EXPECT_EQ(prepared, 1);
  gate.open.set_value();
  held.get_future().wait();
  EXPECT_EQ(runner.call_sync("prepared_locked", json::object()).payload, 42);
}

TEST_F(RunnerTest, EmitLogDeliversLinesWithTheClock) {
  std::vector<LogLine> lines;
  ctx.set_log_sink([&](const LogLine& l) { lines.push_back(l); });
  ctx.emit_log("Found Quorvale at /g");
  ctx.set_log_sink([](const LogLine&) { throw std::runtime_error("closed"); });
  ctx.emit_log("ignored");  // a failing sink never reaches the caller
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].unix, platform.now_);
  EXPECT_EQ(lines[0].message, "Found Quorvale at /g");
}

}  // namespace
}  // namespace qmm
