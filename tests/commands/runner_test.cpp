/*
 * Runs small hand-made command tables through a CommandRunner and checks the replies: what the
 * operation lock refuses, what errors and exceptions turn into, how bodies share threads, and what
 * becomes of queued calls at destruction. The fixture owns the data folder, the platform and the
 * Context the runner works with. Tests that need overlap start one body with call, wait until it
 * signals that it has entered, and only then probe the runner with call_sync, so the overlap does
 * not depend on timing. The closing tests cover aborts on misused tables and arguments, the log
 * sink and the lock file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "commands/runner.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A gate a body can wait on until the test opens it.
struct Gate {
  // A promise can be fulfilled once, so a Gate serves a single run of the gated body; a second
  // set_value would throw std::future_error.
  std::promise<void> entered;
  std::promise<void> open;
  // Initialised from open, so it has to stay declared after it.
  std::shared_future<void> opened = open.get_future().share();
};

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() { platform.roaming_ = data.path(); }

  testing::TempDir data;  // the application data folder, which holds the lock file
  testing::FakePlatform platform;
  // Takes platform, so it has to be declared after it. The last string is also the folder name
  // under which LockedCommandsNeedTheLockFile expects operation.lock.
  Context ctx{Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
  // Atomic, like body_runs, because bodies run on other threads while the test thread reads and
  // writes these.
  std::atomic<bool> game_running{false};
  std::atomic<int> body_runs{0};

  // The bodies keep this and the gate pointer, so the fixture and the Gate must outlive the runner
  // that gets the table. Declaring the Gate before the runner ensures that.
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
    // The one command here with both an argument and the running check, so a call can be turned
    // away for its argument, for the lock or for the game before the body counts a run.
    t.add({.name = "locked",
           .args = {{"gameDir", ArgType::game_dir}},
           .lock = Lock::operation_running_check,
           .body = counting});
    t.add({.name = "locked_no_check", .lock = Lock::operation, .body = counting});
    t.add({.name = "free", .body = counting});
    // Left out without a gate, since the gated body dereferences the pointer.
    if (gate != nullptr) t.add({.name = "hold", .lock = Lock::operation, .body = gated});
    // Neither this body nor the throwing one touches body_runs, so a test can call both and still
    // expect a count of 0.
    t.add({.name = "fails", .lock = Lock::operation, .body = [](Context&, const Args&) -> Result<Json> {
             return fail(CommandError::not_installed());
           }});
    t.add({.name = "throws", .lock = Lock::operation, .body = [](Context&, const Args&) -> Result<Json> {
             throw std::runtime_error("boom");
           }});
    return t;
  }

  // The closure reads the flag each time it is called, so a test can flip game_running after the
  // runner has been built.
  RunningCheck check() {
    return [this](Context&) { return game_running.load(); };
  }
};

TEST_F(RunnerTest, HeldLockRefusesOtherLockedCommandsButNotFreeOnes) {
  Gate gate;
  CommandRunner runner(table(&gate), ctx, check());
  // The callback fills this by reference from another thread. It is declared after the runner and
  // so destroyed before it, which is why the reply must be collected before the test ends.
  std::promise<Reply> held;
  runner.call("hold", json::object(), [&](Reply r) { held.set_value(std::move(r)); });
  // From here on the lock is known to be held. Without the wait, the next call could win the lock
  // and answer "done" instead of busy.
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
  // Called as soon as the reply to "hold" is in, so the lock has to be released before the reply
  // is delivered, not after.
  EXPECT_EQ(runner.call_sync("locked_no_check", json::object()).payload, "done");
}

TEST_F(RunnerTest, LockIsReleasedAfterFailuresAndCrashes) {
  CommandRunner runner(table(), ctx, check());
  Reply failed = runner.call_sync("fails", json::object());
  EXPECT_EQ(failed.payload["kind"], "not_installed");

  // Had "fails" kept the lock, this call would be answered with kind "busy" and the body would
  // never get to throw.
  Reply crashed = runner.call_sync("throws", json::object());
  EXPECT_EQ(crashed.kind, Reply::Kind::error);
  EXPECT_EQ(crashed.payload["kind"], "io");
  EXPECT_EQ(crashed.payload["message"], "background task failed: task panicked: boom");

  game_running = true;
  Reply running = runner.call_sync("locked", json{{"gameDir", "/g"}});
  EXPECT_EQ(running.payload["kind"], "game_running");
  // Still 0: the running check refused the call before its body started.
  EXPECT_EQ(body_runs, 0);

  game_running = false;
  // Succeeds only if the exception and the refused running check have both left the lock free.
  EXPECT_EQ(runner.call_sync("locked", json{{"gameDir", "/g"}}).payload, "done");
  EXPECT_EQ(body_runs, 1);
}

TEST_F(RunnerTest, RunningCheckOnlyForCommandsThatAskForIt) {
  CommandRunner runner(table(), ctx, check());
  // Stays true for both calls, so an answer of "done" means the check was not applied to them.
  game_running = true;
  EXPECT_EQ(runner.call_sync("locked_no_check", json::object()).payload, "done");
  EXPECT_EQ(runner.call_sync("free", json::object()).payload, "done");
}

TEST_F(RunnerTest, ArgumentErrorsAreTextRepliesAndUnknownNamesAreRefused) {
  CommandRunner runner(table(), ctx, check());
  Reply missing = runner.call_sync("locked", json::object());
  EXPECT_EQ(missing.kind, Reply::Kind::argument_error);
  // The payload is a bare string here, unlike the object with kind and message that an ordinary
  // error carries.
  EXPECT_EQ(missing.payload, "command locked missing required key gameDir");
  EXPECT_EQ(runner.call_sync("nope", json::object()).kind, Reply::Kind::unknown_command);
  EXPECT_EQ(body_runs, 0);
}

TEST_F(RunnerTest, BodiesOfDifferentCommandsRunAtTheSameTime) {
  // Two free bodies that each wait for the other to have started: this only
  // finishes if they run in parallel, even with a single task thread.
  std::promise<void> a_started, b_started;
  // get_future may be called once per promise, so the shared futures are taken up front and the
  // bodies only wait on them.
  auto a_seen = a_started.get_future().share();
  auto b_seen = b_started.get_future().share();
  CommandTable t;
  t.add({.name = "a", .body = [&](Context&, const Args&) -> Result<Json> {
           a_started.set_value();
           return Json(b_seen.wait_for(10s) == std::future_status::ready);
         }});
  t.add({.name = "b", .body = [&](Context&, const Args&) -> Result<Json> {
           b_started.set_value();
           return Json(a_seen.wait_for(10s) == std::future_status::ready);
         }});
  // The final 1 is the number of task threads. If bodies ran on that thread, "a" would block it
  // until its 10 second wait ran out and would then answer false, so a regression shows as a
  // failed check and not as a hang.
  CommandRunner runner(std::move(t), ctx, check(), 1);
  std::promise<Reply> ra;
  runner.call("a", json::object(), [&](Reply r) { ra.set_value(std::move(r)); });
  EXPECT_EQ(runner.call_sync("b", json::object()).payload, true);
  EXPECT_EQ(ra.get_future().get().payload, true);
}

// A flood of one command whose bodies hang (an update check against a
// service that never answers) once took a thread and a curl process per call.
TEST_F(RunnerTest, AFloodOfOneCommandIsQueuedAndHoldsUpNoOther) {
  // Guards running, most and open. All of them are declared outside the runner's block because
  // bodies still use them while the runner's destructor works off the queue.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  bool open = false;
  CommandTable t;
  t.add({.name = "hangs", .body = [&](Context&, const Args&) -> Result<Json> {
           std::unique_lock<std::mutex> lock(mutex);
           // The peak is taken on entry under the mutex, so even a brief fourth body would leave
           // most at 4 for the final check.
           most = std::max(most, ++running);
           changed.notify_all();
           // The predicate also lets through bodies that start after the gate has opened. With
           // three running at a time, the other 197 of the 200 calls start that late and would
           // otherwise wait for a notification that has already passed.
           changed.wait(lock, [&] { return open; });
           --running;
           return Json("answered");
         }});
  t.add({.name = "free", .body = [](Context&, const Args&) -> Result<Json> { return Json("free"); }});
  std::atomic<int> replies{0};
  {
    // Four task threads, and at most three bodies of one command at a time.
    CommandRunner runner(std::move(t), ctx, check(), 4, 3);
    for (int i = 0; i < 200; ++i)
      runner.call("hangs", json::object(), [&](Reply r) {
        if (r.payload == "answered") ++replies;
      });
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return running == 3; }));
    }
    // Another command's body runs while the flood waits.
    EXPECT_EQ(runner.call_sync("free", json::object()).payload, "free");
    // Gives a wrongly admitted fourth body time to start before running is checked again.
    std::this_thread::sleep_for(50ms);
    {
      std::lock_guard<std::mutex> guard(mutex);
      EXPECT_EQ(running, 3);
      // Set under the mutex, so no body can find it false and then miss the notification.
      open = true;
    }
    changed.notify_all();
  }
  // Every queued call ran and answered before the runner was gone, never more
  // than three at once.
  EXPECT_EQ(replies, 200);
  EXPECT_EQ(most, 3);
}

TEST_F(RunnerTest, PreparationRunsBeforeTheLockIsTried) {
  Gate gate;
  CommandTable t = table(&gate);
  // This local hides the function of the same name, hence the qualified qmm::prepared below.
  std::atomic<int> prepared{0};
  // The value the first function returns is handed to the second, so the 42 in the final reply has
  // travelled from the preparation into the body.
  t.add({.name = "prepared_locked",
         .lock = Lock::operation,
         .prepare = qmm::prepared(
             [&](Context&, const Args&) -> Result<int> {
               ++prepared;
               return 42;
             },
             [](Context&, const Args&, const int& value) -> Result<Json> { return Json(value); })});
  CommandRunner runner(std::move(t), ctx, check());
  std::promise<Reply> held;
  runner.call("hold", json::object(), [&](Reply r) { held.set_value(std::move(r)); });
  gate.entered.get_future().wait();
  EXPECT_EQ(runner.call_sync("prepared_locked", json::object()).payload["kind"], "busy");
  // The call was refused as busy, yet its preparation has run once.
  EXPECT_EQ(prepared, 1);
  gate.open.set_value();
  held.get_future().wait();
  EXPECT_EQ(runner.call_sync("prepared_locked", json::object()).payload, 42);
}

TEST_F(RunnerTest, ThrowsAnywhereBecomeTheFailedWorkerError) {
  CommandTable t;
  // The return type is spelled out because a lambda that only throws would deduce void.
  const auto throwing_body = [](Context&, const Args&) -> Result<Json> { throw std::runtime_error("boom"); };
  const auto throwing_prepare =
      prepared([](Context&, const Args&) -> Status { throw std::runtime_error("boom"); }, throwing_body);
  t.add({.name = "prepare_throws", .prepare = throwing_prepare});
  t.add({.name = "inline_throws", .body = throwing_body, .inline_ = true});
  t.add({.name = "inline_prepare_throws", .prepare = throwing_prepare, .inline_ = true});
  // An int is no std::exception and has no what(), so its message ends after "task panicked" with
  // no detail.
  t.add({.name = "body_throws_int", .body = [](Context&, const Args&) -> Result<Json> { throw 7; }});
  CommandRunner runner(std::move(t), ctx, check());
  const std::pair<const char*, const char*> cases[] = {
      {"prepare_throws", "background task failed: task panicked: boom"},
      {"inline_throws", "background task failed: task panicked: boom"},
      {"inline_prepare_throws", "background task failed: task panicked: boom"},
      {"body_throws_int", "background task failed: task panicked"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    Reply reply = runner.call_sync(name, json::object());
    EXPECT_EQ(reply.kind, Reply::Kind::error);
    EXPECT_EQ(reply.payload, (json{{"kind", "io"}, {"message", message}}));
  }
}

TEST_F(RunnerTest, DestroyedWithCallsQueuedEveryCallStillGetsItsReply) {
  // One task thread held up by a slow preparation, so the calls behind it are
  // still queued when the runner is destroyed.
  std::promise<void> entered;
  CommandTable t;
  t.add({.name = "slow",
         .prepare = prepared(
             [&](Context&, const Args&) -> Status {
               // Tells the test that the only task thread is now taken; the sleep keeps it taken
               // while the 20 quick calls are queued.
               entered.set_value();
               std::this_thread::sleep_for(100ms);
               return {};
             },
             [](Context&, const Args&) -> Result<Json> { return Json("slow"); })});
  t.add({.name = "quick", .body = [this](Context&, const Args&) -> Result<Json> {
           ++body_runs;
           return Json("quick");
         }});
  std::mutex mutex;
  std::vector<Json> replies;
  {
    CommandRunner runner(std::move(t), ctx, check(), 1);
    // Replies can arrive from different threads, so the vector is filled under a mutex. It can be
    // read without one once the runner is destroyed.
    auto collect = [&](Reply r) {
      std::lock_guard<std::mutex> guard(mutex);
      replies.push_back(r.payload);
    };
    runner.call("slow", json::object(), collect);
    entered.get_future().wait();
    for (int i = 0; i < 20; ++i) runner.call("quick", json::object(), collect);
  }
  // The runner is gone: every call has answered, none after destruction.
  ASSERT_EQ(replies.size(), 21u);
  EXPECT_EQ(body_runs, 20);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), Json("quick")), 20);
}

// EXPECT_DEATH runs its statement in a child process, so an abort there leaves args usable for the
// checks that follow.
TEST(CommandTableDeathTest, DuplicateNamesAndUndeclaredArgumentsAbort) {
  EXPECT_DEATH(
      {
        CommandTable t;
        t.add({.name = "twice"});
        t.add({.name = "twice"});
      },
      "registered twice");
  Args args({{"enable", ArgType::boolean}, {"gameDir", ArgType::game_dir}});
  args.set("enable", true);
  EXPECT_TRUE(args.boolean("enable"));
  EXPECT_DEATH((void)args.boolean("enabled"), "does not declare");
  EXPECT_DEATH((void)args.text("gameDir"), "does not declare");  // declared, but not as text
  EXPECT_DEATH((void)args.u64("since"), "does not declare");
  EXPECT_DEATH((void)args.opt_text("note"), "does not declare");
  // This argument is declared but was never set, which gets a different message from an undeclared
  // one.
  EXPECT_DEATH((void)args.game_dir(), "was not decoded");
}

TEST_F(RunnerTest, EmitLogDeliversLinesWithTheClock) {
  std::vector<LogLine> lines;
  ctx.set_log_sink([&](const LogLine& l) { lines.push_back(l); });
  ctx.emit_log("Found Quorvale at /g");
  // Replaces the first sink, so the second line never reaches the vector and its size stays 1.
  ctx.set_log_sink([](const LogLine&) { throw std::runtime_error("closed"); });
  ctx.emit_log("ignored");  // a failing sink never reaches the caller
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].unix, platform.now_);
  EXPECT_EQ(lines[0].message, "Found Quorvale at /g");
}

// Without a lock file no locked command runs, not even on the lock of this
// process alone; the others are not affected.
TEST_F(RunnerTest, LockedCommandsNeedTheLockFile) {
  CommandRunner runner(table(), ctx, check());
  // Removed after the runner was built, so the refusal shows that the folder is looked up when a
  // locked command is called.
  platform.roaming_.reset();
  Reply refused = runner.call_sync("locked_no_check", json::object());
  EXPECT_EQ(refused.payload.dump(),
            R"({"kind":"io","message":"resolving app data folder: the system names no per-user data folder"})");

  platform.roaming_ = data.path();
  // Puts a folder with something in it at the lock file's own path, so the data folder is there
  // but the file cannot be.
  std::filesystem::create_directories(data / "rizev.quorvale.installer" / "operation.lock" / "held");
  refused = runner.call_sync("locked_no_check", json::object());
  EXPECT_EQ(refused.payload["kind"], "io");
  const std::string message = refused.payload["message"];
  // Only the start is compared, because the rest is the reason the system gives.
  EXPECT_TRUE(message.starts_with("locking " + (data / "rizev.quorvale.installer" / "operation.lock").string() + ": "))
      << message;
  EXPECT_EQ(body_runs, 0);
  EXPECT_EQ(runner.call_sync("free", json::object()).payload, "done");
}

}  // namespace
}  // namespace qmm
