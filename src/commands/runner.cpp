/*
 * Runs commands on two thread pools and delivers their replies. A call is decoded and prepared on
 * the task pool, then its body moves to the blocking pool, where a per-command queue limits how
 * many bodies of one command run at once. Locking happens around the body only, so slow
 * preparation never holds the operation lock. Exceptions from preparation or a body become error
 * replies, and inline commands go through the same steps on the caller's thread.
 */
#include "commands/runner.h"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <system_error>

#include "base/app_folders.h"
#include "commands/decode.h"

namespace qmm {

namespace {

constexpr std::string_view kWorkerFailed = "background task failed";

// Runs `fn`, turning anything it throws into the io error of a failed worker,
// so no exception ever leaves a command.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  // `fn` must return a type that fail() converts to, since both handlers return through the same
  // declared type.
  try {
    return fn();
  } catch (const std::exception& e) {
    return fail(CommandError::io_text(std::string(kWorkerFailed), std::string("task panicked: ") + e.what()));
  } catch (...) {
    return fail(CommandError::io_text(std::string(kWorkerFailed), "task panicked"));
  }
}

CommandError not_started() {
  return CommandError::io_text(std::string(kWorkerFailed), "the command runner could not start the task");
}

}  // namespace

TaskPool::TaskPool(std::size_t threads) : elastic_(threads == kElastic) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (std::size_t i = 0; i < threads; ++i) start_thread();
}

TaskPool::~TaskPool() { shutdown(); }

// The caller must hold mutex_, which guards threads_. A system that refuses another thread gives
// false here, leaving the pool with the workers it has.
bool TaskPool::start_thread() {
  try {
    threads_.emplace_back([this] { work(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return false;
    // An elastic pool grows when the idle workers are already spoken for by queued tasks. With one
    // idle worker and an empty queue, 1 <= 0 is false and the worker is reused; a second post
    // before it wakes sees 1 <= 1 and starts a thread.
    if (elastic_ && idle_ <= queue_.size() && !start_thread()) return false;
    // A fixed pool whose threads all failed to start would accept tasks that nobody runs, so it
    // refuses them.
    if (threads_.empty()) return false;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

// The threads are taken out under the mutex but joined without it, because workers need the mutex
// to finish. A second call finds no threads and returns, so an explicit shutdown followed by the
// destructor is fine. It must not run on one of the pool's own threads, which would join itself.
void TaskPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (auto& t : threads) t.join();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // Stopping alone does not end a worker: tasks accepted before shutdown are still run, and it
      // leaves only once the queue is empty.
      if (queue_.empty()) return;  // stopping, and nothing left to finish
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // Tasks report their own failures; a throwing reply must not end the process.
    }
  }
}

// The limit is raised to at least 1. With 0, start_body would park every body in the waiting list
// and no worker would ever come to take it.
CommandRunner::CommandRunner(CommandTable table, Context& ctx, RunningCheck running_check, std::size_t task_threads,
                             std::size_t bodies_per_command)
    : table_(std::move(table)),
      ctx_(ctx),
      running_check_(std::move(running_check)),
      bodies_per_command_(std::max<std::size_t>(bodies_per_command, 1)),
      tasks_(task_threads) {}

CommandRunner::~CommandRunner() {
  // Tasks hand bodies to the blocking pool, so the tasks stop first.
  tasks_.shutdown();
  // In the opposite order, a task still preparing would have its body refused and would answer
  // with the not-started error.
  blocking_.shutdown();
}

void CommandRunner::call(const std::string& name, const nlohmann::json& args, std::function<void(Reply)> reply) {
  const Command* command = table_.find(name);
  if (command == nullptr) {
    reply(Reply{Reply::Kind::unknown_command, Json("unknown command " + name)});
    return;
  }
  if (command->inline_) {
    run_task(*command, args, reply);
    return;
  }
  // Shared because the reply is needed in two places: inside the posted task, and here if the pool
  // refuses that task and drops it.
  auto shared_reply = std::make_shared<std::function<void(Reply)>>(std::move(reply));
  const bool queued = tasks_.post([this, command, args, shared_reply] { run_task(*command, args, *shared_reply); });
  if (!queued) (*shared_reply)(to_reply(fail(not_started())));
}

// Blocks until the reply arrives, so it must not be called from a task thread the command itself
// would need.
Reply CommandRunner::call_sync(const std::string& name, const nlohmann::json& args) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  call(name, args, [&promise](Reply r) { promise.set_value(std::move(r)); });
  return future.get();
}

void CommandRunner::run_task(const Command& command, const nlohmann::json& raw,
                             const std::function<void(Reply)>& reply) {
  // The decoded arguments and the body to run with them.
  struct Call {
    Args args;
    qmm::Body body;
  };
  // Kept outside the guarded result because that can only carry a CommandError, while an argument
  // failure is a different kind of reply. The empty Call returned with it is never run, as this is
  // tested first.
  std::optional<Reply> argument_error;
  auto prepared = guarded([&]() -> Result<Call> {
    auto decoded = decode_args(command, raw);
    if (auto* err = std::get_if<ArgumentError>(&decoded)) {
      argument_error = Reply{Reply::Kind::argument_error, Json(err->text)};
      return Call{};
    }
    Call call{std::get<Args>(std::move(decoded)), command.body};
    if (auto ok = apply_game_dirs(command, call.args); !ok) return fail(std::move(ok.error()));
    // Replaces the table's body with one bound to the settled value. This happens before the body
    // is queued, so preparation does not use up one of the command's body slots.
    if (command.prepare) {
      auto body = command.prepare(ctx_, call.args);
      if (!body) return fail(std::move(body.error()));
      call.body = std::move(*body);
    }
    return call;
  });
  if (argument_error) return reply(std::move(*argument_error));
  if (!prepared) return reply(to_reply(fail(std::move(prepared.error()))));

  if (command.inline_)
    return reply(to_reply(guarded([&] { return run_body(command, prepared->body, prepared->args); })));

  start_body(Body{.command = &command,
                  .args = std::make_shared<Args>(std::move(prepared->args)),
                  .run = std::move(prepared->body),
                  .reply = reply});
}

void CommandRunner::start_body(Body body) {
  {
    std::lock_guard<std::mutex> guard(queues_mutex_);
    BodyQueue& queue = queues_[body.command];
    // The workers running this command's bodies take it when they finish.
    if (queue.running >= bodies_per_command_) {
      queue.waiting.push_back(std::move(body));
      return;
    }
    ++queue.running;
  }
  // Copied before `body` is moved into the task, since a refused post still needs the command to
  // give its slot back and the reply to report the failure.
  const Command* command = body.command;
  auto reply = body.reply;
  if (blocking_.post([this, body = std::move(body)]() mutable { run_bodies(std::move(body)); })) return;
  {
    std::lock_guard<std::mutex> guard(queues_mutex_);
    --queues_[command].running;
  }
  reply(to_reply(fail(not_started())));
}

// A worker keeps its slot and takes the next waiting body of the same command. With a limit of 2
// and three bodies, two run and the third waits; whichever worker finishes first picks it up, and
// `running` falls only when nothing waits.
void CommandRunner::run_bodies(Body body) {
  for (;;) {
    Reply reply = to_reply(guarded([&] { return run_body(*body.command, body.run, *body.args); }));
    try {
      body.reply(std::move(reply));
    } catch (...) {
      // As in the pool: a throwing reply must not stop the bodies queued behind it.
    }
    std::lock_guard<std::mutex> guard(queues_mutex_);
    BodyQueue& queue = queues_[body.command];
    // Tested and decremented under the mutex start_body uses, so no body can join the waiting list
    // after the last worker has decided to leave.
    if (queue.waiting.empty()) {
      --queue.running;
      return;
    }
    body = std::move(queue.waiting.front());
    queue.waiting.pop_front();
  }
}

Result<Json> CommandRunner::run_body(const Command& command, const qmm::Body& body, const Args& args) {
  if (command.lock == Lock::none) return body(ctx_, args);
  auto lock_file = operation_lock_file(ctx_);
  if (!lock_file) return fail(std::move(lock_file.error()));
  // Two layers: a failed result means the lock could not be tried, an empty value inside it means
  // someone else holds it and gives the busy error. The guard lives until this function returns
  // and so covers the body.
  auto guard = ctx_.state().try_lock_operation(*lock_file);
  if (!guard) return fail(std::move(guard.error()));
  if (!*guard) return fail(CommandError::busy());
  // Asked only after the lock is held, so a busy lock is reported ahead of a running game. An
  // empty running_check_ skips the question.
  if (command.lock == Lock::operation_running_check && running_check_ && running_check_(ctx_))
    return fail(CommandError::game_running());
  return body(ctx_, args);
}

Reply CommandRunner::to_reply(Result<Json> result) const {
  if (result) return Reply{Reply::Kind::value, std::move(*result)};
  return Reply{Reply::Kind::error, result.error().to_json(ctx_.settings().service_host)};
}

}  // namespace qmm
