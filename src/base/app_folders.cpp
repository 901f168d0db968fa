/*
 * Derives the application's data folder from the platform and the settings, and the operation
 * lock's path from that folder.
 */
#include "base/app_folders.h"

#include "base/paths.h"

namespace qmm {

Result<std::filesystem::path> app_data_dir(const Context& ctx) {
  auto roaming = ctx.platform().roaming_app_data();
  if (!roaming || roaming->empty())
    return fail(CommandError::io_text("resolving app data folder", "the system names no per-user data folder"));
  return *roaming / to_fs_path(ctx.settings().identifier);
}

std::filesystem::path operation_lock_file(const Context& ctx) {
  auto data = app_data_dir(ctx);
  // The empty path makes AppState::try_lock_operation use the in-process lock alone.
  if (!data) return {};
  return *data / "operation.lock";
}

}  // namespace qmm
