// The backups folder, listing it, making a verified backup, the automatic
// backup with pruning, and the bodies of list_saves, list_backups and
// create_save_backup.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/archive.h"
#include "backup/saves.h"
#include "base/context.h"
#include "base/error.h"

namespace qmm {

// At most this many automatic backups are kept after an automatic backup.
inline constexpr std::size_t kKeptAutoBackups = 15;

// "save-backups" in the application data folder. Not created here.
// io "resolving app data folder" when the data folder is unknown.
Result<std::filesystem::path> backups_folder(const Context& ctx);

// The archives "quorvale-saves-*.zip" in `folder` that inspect cleanly,
// newest first (created_unix, then the file's modification time). A missing
// folder lists nothing; io "reading {}" when the folder cannot be listed.
Result<std::vector<BackupInfo>> list_backups_in(const std::filesystem::path& folder);

// Writes one verified archive of `save_folder` into `backups` (created if
// needed) under a free name, labelled with the slug of `label`. Temporary
// archives of killed backups in `backups` are removed first (callers hold the
// operation lock). What collect_save_files leaves out is named with a
// progress line each and in the result's skipped_files. The archive
// takes its final name only once it has been read back in full; on failure
// no archive with a final name exists and the ".tmp" file is removed.
// `backups` must not be `save_folder` or lie inside it (invalid_input).
Result<BackupInfo> create_backup(const Context& ctx, const std::filesystem::path& save_folder,
                                 const std::filesystem::path& backups, std::string_view label);

// Whether `backups` is `save_folder` or lies inside it, compared component by
// component in canonical form (as given when either cannot be resolved).
bool backup_inside_save_folder(const std::filesystem::path& backups, const std::filesystem::path& save_folder);

// The automatic backup made before changing the game ("auto-" + reason):
// nothing when the save folder holds no character or world save, else the
// new backup, after which automatic backups beyond the newest 15 are pruned
// (pruning problems are only logged). Callers hold the operation lock.
Result<std::optional<BackupInfo>> auto_backup(const Context& ctx, std::optional<std::string_view> game_dir,
                                              std::string_view reason);

// An automatic backup's failure as the command it stopped returns it: marked
// "automatic_backup", so the player learns that the command did not run.
CommandError stopped_by_auto_backup(CommandError error);

// Command bodies.
Result<std::vector<SaveEntry>> list_saves_command(const Context& ctx, std::optional<std::string_view> game_dir);
Result<std::vector<BackupInfo>> list_backups_command(const Context& ctx);
// `backups` is the resolved backups folder, found before the lock is taken.
Result<BackupInfo> create_save_backup_command(const Context& ctx, const std::filesystem::path& backups,
                                              std::string_view label, std::optional<std::string_view> game_dir);

// The open_backups_folder body: the backups folder (made first when there is
// none yet) shown in the system's file manager, its path handed over as one
// argument. Failures are `launch` errors "could not open {folder}: {why}".
Status open_backups_folder(const Context& ctx);

}  // namespace qmm
