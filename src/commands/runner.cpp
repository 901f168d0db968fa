#include "commands/runner.h"

#include <exception>
#include <future>

#include "commands/decode.h"

namespace qmm {

TaskPool::TaskPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

CommandRunner::CommandRunner(CommandTable table, Context& ctx, std::size_t task_threads)
    : table_(std::move(table)), ctx_(ctx), tasks_(task_threads) {}

CommandRunner::~CommandRunner() {
  std::unique_lock<std::mutex> lock(blocking_mutex_);
  blocking_done_.wait(lock, [this] { return blocking_active_ == 0; });
}

void CommandRunner::call(const std::string& name, const nlohmann::json& args, std::function<void(Reply)> reply) {
  const Command* command = table_.find(name);
  if (command == nullptr) {
    reply(Reply{Reply::Kind::unknown_command, Json("unknown command " + name)});
    return;
  }
  if (command->inline_) {
    run_task(*command, args, std::move(reply));
    return;
  }
  tasks_.post([this, command, args, reply = std::move(reply)]() mutable { run_task(*command, std::move(args), std::move(reply)); });
}

Reply CommandRunner::call_sync(const std::string& name, const nlohmann::json& args) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  call(name, args, [&promise](Reply r) { promise.set_value(std::move(r)); });
  return future.get();
}

void CommandRunner::run_task(const Command& command, nlohmann::json raw, std::function<void(Reply)> reply) {
  auto decoded = decode_args(command, raw);
  if (auto* err = std::get_if<ArgumentError>(&decoded)) {
    reply(Reply{Reply::Kind::argument_error, Json(err->text)});
    return;
  }
  Args args = std::get<Args>(std::move(decoded));
  if (auto ok = apply_game_dirs(command, args); !ok) {
    reply(to_reply(fail(ok.error())));
    return;
  }
  if (command.prepare) {
    if (auto ok = command.prepare(ctx_, args); !ok) {
      reply(to_reply(fail(ok.error())));
      return;
    }
  }
  if (command.inline_) {
    reply(to_reply(run_body(command, args)));
    return;
  }
  run_blocking([this, &command, args = std::move(args)] { return run_body(command, args); },
               [this, reply = std::move(reply)](Result<Json> result) { reply(to_reply(std::move(result))); });
}

Result<Json> CommandRunner::run_body(const Command& command, const Args& args) {
  if (command.lock == Lock::none) return command.body(ctx_, args);
  auto guard = ctx_.state().try_lock_operation();
  if (!guard) return fail(CommandError::busy());
  if (command.lock == Lock::operation_running_check && table_.game_running(ctx_))
    return fail(CommandError::game_running());
  return command.body(ctx_, args);
}

void CommandRunner::run_blocking(std::function<Result<Json>()> body, std::function<void(Result<Json>)> done) {
  {
    std::lock_guard<std::mutex> guard(blocking_mutex_);
    ++blocking_active_;
  }
  std::thread([this, body = std::move(body), done = std::move(done)] {
    Result<Json> result = [&]() -> Result<Json> {
      try {
        return body();
      } catch (const std::exception& e) {
        return fail(CommandError::io_text("background task failed", std::string("task panicked: ") + e.what()));
      } catch (...) {
        return fail(CommandError::io_text("background task failed", "task panicked"));
      }
    }();
    done(std::move(result));
    std::lock_guard<std::mutex> guard(blocking_mutex_);
    --blocking_active_;
    blocking_done_.notify_all();
  }).detach();
}

Reply CommandRunner::to_reply(Result<Json> result) const {
  if (result) return Reply{Reply::Kind::value, std::move(*result)};
  return Reply{Reply::Kind::error, result.error().to_json(ctx_.settings().service_host)};
}

}  // namespace qmm
