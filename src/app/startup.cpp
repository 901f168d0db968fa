#include "app/startup.h"

#include <filesystem>

namespace qmm {

void delete_old_executable(const Platform& platform) {
  auto exe = platform.executable_path();
  if (!exe) return;
  std::filesystem::path old = *exe;
  old += ".old";
  std::error_code ignored;
  std::filesystem::remove(old, ignored);
}

}  // namespace qmm
