// Runs commands: decoding on a task thread, the body on a blocking worker,
// the operation lock around locked bodies, and one reply per call.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"

namespace qmm {

struct Reply {
  enum class Kind {
    value,            // the body's success value
    error,            // a serialised CommandError
    argument_error,   // a plain JSON string from decoding
    unknown_command,  // refused before any task starts
  };
  Kind kind;
  Json payload;
};

// A fixed set of threads taking tasks in order.
class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();
  void post(std::function<void()> task);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class CommandRunner {
 public:
  CommandRunner(CommandTable table, Context& ctx, std::size_t task_threads = 4);
  // Waits for every body still running.
  ~CommandRunner();

  const CommandTable& table() const { return table_; }

  // Answers on a worker thread through `reply` (inline commands answer on
  // the caller's thread).
  void call(const std::string& name, const nlohmann::json& args, std::function<void(Reply)> reply);
  // Convenience for the command line and tests: waits for the reply.
  Reply call_sync(const std::string& name, const nlohmann::json& args);

 private:
  void run_task(const Command& command, nlohmann::json args, std::function<void(Reply)> reply);
  // Moves `body` to a blocking worker of its own; a body that throws turns
  // into io "background task failed".
  void run_blocking(std::function<Result<Json>()> body, std::function<void(Result<Json>)> done);
  Result<Json> run_body(const Command& command, const Args& args);
  Reply to_reply(Result<Json> result) const;

  CommandTable table_;
  Context& ctx_;
  std::mutex blocking_mutex_;
  std::condition_variable blocking_done_;
  std::size_t blocking_active_ = 0;
  TaskPool tasks_;
};

}  // namespace qmm
