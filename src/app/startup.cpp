#include "app/startup.h"

#include <filesystem>

namespace qmm {

void delete_old_executable(const Platform& platform) {
  auto exe = platform.executable_path();
  if (!exe) return;
  std::error_code ignored;
  // ".new" is what an update interrupted before its swap leaves behind.
  for (const char* suffix : {".old", ".new"}) {
    std::filesystem::path left_over = *exe;
    left_over += suffix;
    std::filesystem::remove(left_over, ignored);
  }
}

}  // namespace qmm
