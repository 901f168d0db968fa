#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qmm {

namespace {

Status guarded(const std::function<Status(std::size_t)>& job, std::size_t index) {
  try {
    return job(index);
  } catch (const std::exception& e) {
    return fail(CommandError::io_text("background task failed", std::string("task panicked: ") + e.what()));
  } catch (...) {
    return fail(CommandError::io_text("background task failed", "task panicked"));
  }
}

}  // namespace

Status for_each_index(std::size_t count, std::size_t threads, const std::function<Status(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex failure_mutex;
  std::size_t failed_index = count;
  std::optional<CommandError> failure;

  const auto work = [&] {
    while (!stopped.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      Status ok = guarded(job, i);
      if (ok) continue;
      stopped = true;
      std::lock_guard<std::mutex> guard(failure_mutex);
      if (i < failed_index) {
        failed_index = i;
        failure = std::move(ok.error());
      }
    }
  };

  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(std::max<std::size_t>(threads, 1), count);
  try {
    for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers than wanted: the threads there are do the rest.
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (failure) return fail(std::move(*failure));
  return {};
}

}  // namespace qmm
