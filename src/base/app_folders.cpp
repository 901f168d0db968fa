/*
 * Joins the platform's roaming folder with the application identifier, trying to make that folder
 * private on each call, and places the operation lock file inside it, so asking for the lock path
 * may create the folder too.
 */
#include "base/app_folders.h"

#include "base/paths.h"
#include "platform/file.h"

namespace qmm {

Result<std::filesystem::path> app_data_dir(const Context& ctx) {
  auto roaming = ctx.platform().roaming_app_data();
  if (!roaming || roaming->empty())
    return fail(CommandError::io_text("resolving app data folder", "the system names no per-user data folder"));
  std::filesystem::path folder = *roaming / to_fs_path(ctx.settings().identifier);
  (void)make_private_folder(folder);
  return folder;
}

Result<std::filesystem::path> operation_lock_file(const Context& ctx) {
  auto data = app_data_dir(ctx);
  if (!data) return fail(std::move(data.error()));
  return *data / "operation.lock";
}

}  // namespace qmm
