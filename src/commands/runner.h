// Runs commands: decoding and preparation on a task thread, the body on a
// blocking worker, the operation lock around locked bodies, one reply per call.
#pragma once

#include <condition_variable>
#include <cstddef>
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

// Threads taking tasks in order. A fixed pool starts all its threads at once;
// an elastic pool starts a thread whenever a task arrives and none is idle,
// so any number of tasks run at the same time. Either way the pool owns its
// threads: shutdown() stops taking tasks, lets the queued ones finish and
// joins every thread.
class TaskPool {
 public:
  static constexpr std::size_t kElastic = 0;
  explicit TaskPool(std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False when the pool is shutting down or no thread could be started; the
  // task was not queued then.
  [[nodiscard]] bool post(std::function<void()> task);
  void shutdown();

 private:
  void work();
  bool start_thread();

  const bool elastic_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class CommandRunner {
 public:
  CommandRunner(CommandTable table, Context& ctx, RunningCheck running_check, std::size_t task_threads = 4);
  // Stops taking calls, lets every queued and running call finish (each
  // still gets its reply) and joins all threads.
  ~CommandRunner();

  const CommandTable& table() const { return table_; }

  // Answers on a worker thread through `reply` (inline commands answer on
  // the caller's thread). `reply` is called exactly once.
  void call(const std::string& name, const nlohmann::json& args, std::function<void(Reply)> reply);
  // Convenience for the command line and tests: waits for the reply.
  Reply call_sync(const std::string& name, const nlohmann::json& args);

 private:
  void run_task(const Command& command, const nlohmann::json& args, const std::function<void(Reply)>& reply);
  Result<Json> run_body(const Command& command, const Args& args);
  Reply to_reply(Result<Json> result) const;

  CommandTable table_;
  Context& ctx_;
  RunningCheck running_check_;
  TaskPool blocking_{TaskPool::kElastic};
  TaskPool tasks_;
};

}  // namespace qmm
