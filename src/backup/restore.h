// Restoring a backup archive into the save folder: the archive is checked
// in full before the save folder is touched, the current saves are backed up
// first ("auto-pre-restore"), the files are unpacked into a staging folder
// beside the save folder and then moved in. Files the archive lacks stay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/archive.h"
#include "base/context.h"
#include "base/error.h"

namespace qmm {

struct RestoreResult {
  std::uint64_t restored_files = 0;
  std::optional<BackupInfo> pre_restore_backup;
  // Archived names Windows cannot hold (a colon, a control character, a
  // device name, a trailing dot or space), which older companions wrote:
  // left out, the rest restored. In the record only when there are any. A
  // name leading out of the save folder refuses the whole archive instead.
  std::vector<std::string> left_out;

  nlohmann::ordered_json to_json() const;
};

// What the restore works from, settled before the operation lock is taken.
struct RestoreRequest {
  std::string backup_name;  // as given
  std::filesystem::path backups;
};

// `backup_name` wins over `backup_file_name`; neither is invalid_input
// "missing backup name". Resolves the backups folder.
Result<RestoreRequest> prepare_restore(const Context& ctx, std::optional<std::string> backup_name,
                                       std::optional<std::string> backup_file_name);

// The archive path a backup name stands for: its last component must be of
// the form "quorvale-saves-*.zip" and any folder in front of it must be the
// backups folder.
Result<std::filesystem::path> backup_archive_path(OsFamily family, std::string_view backup_name,
                                                  const std::filesystem::path& backups);

// "." + the save folder's name + ".restore-" + the UTC stamp + "-" +
// `unique`, beside it.
std::filesystem::path restore_staging_folder(const std::filesystem::path& save_folder, std::uint64_t now_unix,
                                             std::string_view unique);

// The body of restore_save_backup; the caller holds the operation lock and
// has checked that the game is closed.
Result<RestoreResult> restore_backup(const Context& ctx, const RestoreRequest& request,
                                     std::optional<std::string_view> game_dir);

}  // namespace qmm
