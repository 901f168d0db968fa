// How many processors this process may use, for sizing worker threads.
#pragma once

#include <cstddef>

namespace qmm {

// The processors in this process's affinity (what `taskset` allows), at
// least 1.
std::size_t usable_cpu_count();

}  // namespace qmm
