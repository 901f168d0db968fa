/*
 * Counts the CPUs in the calling thread's affinity mask, falling back to the library's hardware
 * count, then to 1.
 */
#include <sched.h>

#include <thread>

#include "platform/cpu_count.h"

namespace qmm {

std::size_t usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

}  // namespace qmm
