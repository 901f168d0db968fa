#pragma once

#include "platform/platform.h"

namespace qmm {

// Deletes "<executable>.old", the copy a self-update leaves behind. Every
// failure, including the file not existing, is ignored.
void delete_old_executable(const Platform& platform);

}  // namespace qmm
