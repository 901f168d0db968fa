// Runs commands: decoding and preparation on a task thread, the body on a
// blocking worker, the operation lock around locked bodies, one reply per call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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

// Bodies run on the blocking pool, at most `bodies_per_command` of one
// command at a time; further calls of that command wait in its own queue and
// run in order on the workers that finish. A flood of one command (a page
// asking for the update a thousand times while the service never answers)
// so costs a few threads and child processes, never one per call, and never
// holds up the bodies of the other commands, which keep running alongside.
class CommandRunner {
 public:
  static constexpr std::size_t kBodiesPerCommand = 4;
  CommandRunner(CommandTable table, Context& ctx, RunningCheck running_check, std::size_t task_threads = 4,
                std::size_t bodies_per_command = kBodiesPerCommand);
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
  // One body waiting for, or running on, a worker.
  struct Body {
    const Command* command;
    std::shared_ptr<Args> args;
    qmm::Body run;  // the command's own body, or the one its preparation bound
    std::function<void(Reply)> reply;
  };
  // A command's bodies: how many run, and those that wait their turn.
  struct BodyQueue {
    std::size_t running = 0;
    std::deque<Body> waiting;
  };

  void run_task(const Command& command, const nlohmann::json& args, const std::function<void(Reply)>& reply);
  void start_body(Body body);
  // Runs `body`, then the waiting bodies of its command, one after another.
  void run_bodies(Body body);
  Result<Json> run_body(const Command& command, const qmm::Body& body, const Args& args);
  Reply to_reply(Result<Json> result) const;

  CommandTable table_;
  Context& ctx_;
  RunningCheck running_check_;
  const std::size_t bodies_per_command_;
  std::mutex queues_mutex_;
  std::map<const Command*, BodyQueue> queues_;
  TaskPool blocking_{TaskPool::kElastic};
  TaskPool tasks_;
};

}  // namespace qmm
