#include "backup/restore.h"

#include <fmt/format.h>

#include "backup/backups.h"
#include "backup/restore_extract.h"
#include "backup/saves.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsops/fsops.h"
#include "platform/file.h"
#include "steam/discovery.h"
#include "steam/save_root.h"
#include "zipfile/archive_io.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Zip names use "/", but some Windows tools write "\", so either ending marks a folder.
bool is_folder_entry(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

struct Plan {
  std::vector<PlannedEntry> entries;
  // Names Windows cannot hold; older companions archived them.
  std::vector<std::string> left_out;
};

// A name that leads out of the save folder was never written by a backup:
// the whole archive is refused before anything changes.
Result<Plan> plan_entries(const zip::ZipReader& archive) {
  Plan plan;
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    const zip::ZipEntry& entry = archive.entry(i);
    if (is_folder_entry(entry.name) || entry.name == kManifestEntry) continue;
    if (entry_name_escapes(entry.name)) return fail(CommandError::unsafe_archive_path(entry.name));
    auto relative = safe_entry_path(entry.name);
    if (!relative) {
      plan.left_out.push_back(utf8_lossy(entry.name));
      continue;
    }
    plan.entries.push_back({std::move(*relative), i, entry.uncompressed_size});
  }
  return plan;
}

// Restore staging folders of this save folder left by a restore that was
// killed; the caller holds the operation lock, so none is in use.
void remove_stale_staging(const fs::path& parent, const fs::path& save_folder) {
  // Must match the start of the name built by restore_staging_folder: for a save folder "Saves" it
  // is ".Saves.restore-". Change one and leftovers are no longer found.
  const std::string prefix = "." + utf8_lossy(from_fs_path(save_folder.filename())) + ".restore-";
  auto entries = list_folder(parent);
  if (!entries) return;
  for (const FolderEntry& entry : *entries)
    if (utf8_lossy(from_fs_path(entry.name)).starts_with(prefix)) (void)remove_tree(parent / entry.name);
}

// Staging folders a killed restore left inside the save folder.
void remove_stale_staging_inside(const fs::path& save_folder) {
  auto entries = list_folder(save_folder);
  if (!entries) return;
  for (const FolderEntry& entry : *entries)
    if (entry.kind == EntryKind::folder && is_restore_staging_name(utf8_lossy(from_fs_path(entry.name))))
      (void)remove_tree(save_folder / entry.name);
}

// Makes the staging folder where its files can be renamed into the save
// folder: beside it, or inside it (under the same name, which the listing
// and the backup walk pass over) when the save folder is a file system of
// its own, a drive mounted there, which no rename from beside reaches. An
// empty folder moved in and back tells the two apart.
Result<fs::path> make_staging(const fs::path& beside, const fs::path& save_folder) {
  if (auto ok = create_folders(beside); !ok) return fail(std::move(ok.error()));
  if (!is_dir(save_folder)) return beside;  // it will be made beside the staging folder
  const fs::path inside = save_folder / beside.filename();
  auto moved = rename_replacing(beside, inside);
  if (moved) return rename_replacing(inside, beside) ? beside : inside;
  if (!is_cross_volume(moved.error())) return beside;  // the merge reports what is wrong
  (void)remove_tree(beside);
  if (auto ok = create_folders(inside); !ok) return fail(std::move(ok.error()));
  return inside;
}

// Extraction and the merge; the staging folder is removed by the caller.
Status unpack_and_merge(const zip::ZipReader& archive, const std::vector<PlannedEntry>& plan, const fs::path& staging,
                        const fs::path& save_folder) {
  if (auto ok = create_folders(staging); !ok) return ok;
  if (auto ok = extract_planned(archive, plan, staging, extract_workers()); !ok) return ok;
  if (auto ok = create_folders(save_folder); !ok) return ok;
  return move_merge(staging, save_folder);
}

// A save another program holds open (the game, a sync tool) cannot be read
// for the pre-restore backup or replaced: the player is told to close the
// game, as an install is. A failure about the backups folder keeps its own
// words.
CommandError with_held_save_hint(CommandError error, const fs::path& save_folder) {
  const auto* failure = std::get_if<CommandError::Failure>(&error.payload);
  if (failure == nullptr || failure->context.find(display_path(save_folder / "")) == std::string::npos) return error;
  return with_write_access_hint(std::move(error), save_folder);
}

}  // namespace

// "pre_restore_backup" is present in any case, as null when there was nothing to save, while
// "left_out" appears just when it has names.
nlohmann::ordered_json RestoreResult::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["restored_files"] = restored_files;
  out["pre_restore_backup"] = pre_restore_backup ? pre_restore_backup->to_json() : nlohmann::ordered_json(nullptr);
  if (!left_out.empty()) out["left_out"] = left_out;
  return out;
}

Result<RestoreRequest> prepare_restore(const Context& ctx, std::optional<std::string> backup_name,
                                       std::optional<std::string> backup_file_name) {
  // backup_name wins when both are given.
  std::optional<std::string> name = backup_name ? std::move(backup_name) : std::move(backup_file_name);
  if (!name) return fail(CommandError::invalid_input("missing backup name"));
  auto backups = backups_folder(ctx);
  if (!backups) return fail(std::move(backups.error()));
  return RestoreRequest{std::move(*name), std::move(*backups)};
}

// Accepts a bare file name or a path into the backups folder. The given folder part is merely
// compared; the result is built from `backups` and the checked last name.
Result<fs::path> backup_archive_path(OsFamily family, std::string_view backup_name, const fs::path& backups) {
  const auto [folder, last] = split_last_name(family, backup_name);
  if (last.empty() || last == "." || last == "..")
    return fail(CommandError::invalid_input(fmt::format("not a backup name: {}", backup_name)));

  const std::string file_name = utf8_lossy(last);
  // The separators are tested again because a "\" is an ordinary character in a POSIX name and can
  // survive the split. A ":" would mean a drive or a stream on Windows.
  if (!file_name.starts_with(kBackupPrefix) || !file_name.ends_with(kBackupSuffix) ||
      file_name.find_first_of("/\\:") != std::string::npos)
    return fail(CommandError::invalid_input(fmt::format("not a Quorvale backup: {}", file_name)));

  // The folder must be the backups folder itself; one below it is refused.
  if (!folder.empty() && !same_path(family, folder, from_fs_path(backups)))
    return fail(CommandError::invalid_input(fmt::format("{} is not in the backup folder", backup_name)));
  return backups / to_fs_path(file_name);
}

// For "/g/Saves" and the token "ab1" this gives "/g/.Saves.restore-", the time stamp, then "-ab1".
// The token keeps two restores in the same second apart.
fs::path restore_staging_folder(const fs::path& save_folder, std::uint64_t now_unix, std::string_view unique) {
  const std::string own_name = utf8_lossy(from_fs_path(save_folder.filename()));
  return save_folder.parent_path() /
         to_fs_path("." + own_name + ".restore-" + utc_stamp(now_unix) + "-" + std::string(unique));
}

Result<RestoreResult> restore_backup(const Context& ctx, const RestoreRequest& request,
                                     std::optional<std::string_view> game_dir) {
  auto root = find_save_root(ctx, game_dir, has_saves);
  if (!root) return fail(std::move(root.error()));
  const fs::path save_folder = to_fs_path(root->path);

  auto archive_path = backup_archive_path(ctx.platform().family(), request.backup_name, request.backups);
  if (!archive_path) return fail(std::move(archive_path.error()));
  std::error_code ec;
  if (!fs::is_regular_file(*archive_path, ec)) return fail(CommandError::backup_not_found(display_path(*archive_path)));
  if (backup_inside_save_folder(request.backups, save_folder))
    return fail(CommandError::invalid_input("backup folder must not be inside the save folder"));

  auto archive = open_backup_archive(*archive_path);
  if (!archive) return fail(std::move(archive.error()));
  auto manifest = read_backup_manifest(*archive, *archive_path);
  if (!manifest) return fail(std::move(manifest.error()));
  auto planned = plan_entries(*archive);
  if (!planned) return fail(std::move(planned.error()));
  const Plan& plan = *planned;
  const std::size_t archived = plan.entries.size() + plan.left_out.size();
  if (archived != manifest->files.size())
    return fail(
        CommandError::backup_corrupt(fmt::format("{}: manifest lists {} files, archive has {}",
                                                 display_path(*archive_path), manifest->files.size(), archived)));

  RestoreResult result;
  if (fs::is_directory(save_folder, ec)) {
    auto current = collect_save_files(save_folder);
    if (!current) return fail(std::move(current.error()));
    if (!current->files.empty()) {
      auto backup = create_backup(ctx, save_folder, request.backups, "auto-pre-restore");
      if (!backup) return fail(with_held_save_hint(std::move(backup.error()), save_folder));
      result.pre_restore_backup = std::move(*backup);
    }
  }

  // A root, or a bare name, has no folder to stage beside it in.
  const fs::path parent = save_folder.has_relative_path() ? save_folder.parent_path() : fs::path();
  if (save_folder.filename().empty() || parent.empty())
    return fail(CommandError::invalid_input(fmt::format("{} has no parent folder", root->path)));
  if (auto ok = create_folders(parent); !ok) return fail(std::move(ok.error()));

  // Staged beside the folder the save folder really is, so that every move
  // is a rename on its file system even when the save folder is a link to
  // another drive.
  fs::path real_folder = save_folder;
  if (auto canonical = canonical_text(ctx.platform().family(), root->path)) {
    const fs::path resolved = to_fs_path(*canonical);
    if (resolved.has_relative_path() && !resolved.filename().empty()) real_folder = resolved;
  }
  remove_stale_staging(parent, save_folder);
  if (real_folder.parent_path() != parent) remove_stale_staging(real_folder.parent_path(), real_folder);
  remove_stale_staging_inside(save_folder);
  auto unique = unique_token();
  if (!unique) return fail(std::move(unique.error()));
  auto staging = make_staging(restore_staging_folder(real_folder, ctx.now_unix(), *unique), save_folder);
  if (!staging) return fail(with_write_access_hint(std::move(staging.error()), save_folder));
  Status unpacked = unpack_and_merge(*archive, plan.entries, *staging, save_folder);
  (void)remove_tree(*staging);
  if (!unpacked) return fail(with_write_access_hint(std::move(unpacked.error()), save_folder));

  result.restored_files = plan.entries.size();
  result.left_out = plan.left_out;
  for (const std::string& name : plan.left_out) ctx.emit_log(left_out_line(name, kUnportableName));
  ctx.emit_log(fmt::format("Restored {} files from {}", plan.entries.size(), request.backup_name));
  if (result.pre_restore_backup)
    ctx.emit_log(fmt::format("Previous state kept as {}", result.pre_restore_backup->file_name));
  return result;
}

}  // namespace qmm
