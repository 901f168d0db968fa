/*
 * Counts the set bits of the process affinity mask, so 0b1011 gives 3, with the hardware count as
 * fallback.
 */
#include <windows.h>

#include <bit>
#include <thread>

#include "platform/cpu_count.h"

namespace qmm {

std::size_t usable_cpu_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  // The call can succeed with a zero mask when the process's threads span several processor
  // groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
    return static_cast<std::size_t>(std::popcount(static_cast<unsigned long long>(process_mask)));
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

}  // namespace qmm
