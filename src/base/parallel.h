// Sharing a list of independent jobs out over a few threads.
//
//   Status ok = for_each_index(plan.size(), usable_cpu_count(), [&](std::size_t i) { return extract(plan[i]); });
//
// Indices are handed out in ascending order, the calling thread taking its
// share. Once a job has failed no further index is handed out; the jobs
// already running finish. The failure returned is that of the lowest failing
// index: every index below it has run, so it is the failure a plain loop in
// order would have stopped at, whatever the timing.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace qmm {

// Runs job(0) .. job(count - 1) on at most `threads` threads (the caller's
// included; fewer when the system refuses a thread, and never more than
// `count`). Every thread started is joined before this returns. Anything a
// job throws is its failure, io "background task failed".
Status for_each_index(std::size_t count, std::size_t threads, const std::function<Status(std::size_t)>& job);

}  // namespace qmm
