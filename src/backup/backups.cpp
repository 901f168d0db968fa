/*
 * Makes, lists and prunes zip backups of a game's save folder, and holds the command bodies that
 * expose this. A backup is written under a ".tmp" name beside its final one, renamed, then read
 * back with inspect_backup to give the caller its details. Listing uses the same inspection, so an
 * archive that fails it never reaches the caller. The automatic path makes a backup first and
 * prunes only afterwards, and it reports pruning trouble in the log instead of failing. Making a
 * backup relies on the caller holding the operation lock, because leftover temporaries are deleted
 * and free names are picked without any locking here.
 */
#include "backup/backups.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "backup/saves.h"
#include "base/app_folders.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsops/fsops.h"
#include "platform/cpu_count.h"
#include "platform/file.h"
#include "steam/save_root.h"
#include "system/system_rules.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Component-wise: "/a/bc" is not inside "/a/b". Canonical forms when both
// resolve, else the paths as given.
bool inside_or_same(const fs::path& inner, const fs::path& outer) {
  std::error_code ec_inner, ec_outer;
  // canonical fails for a path that does not exist, such as a backups folder not made yet. One
  // failure switches both paths to their lexical form, so a resolved path is never compared with
  // an unresolved one.
  fs::path a = fs::canonical(inner, ec_inner);
  fs::path b = fs::canonical(outer, ec_outer);
  if (ec_inner || ec_outer) {
    a = inner.lexically_normal();
    b = outer.lexically_normal();
  }
  std::vector<fs::path> ca, cb;
  // A trailing slash yields an empty last component. Dropping it makes "/a/b/" and "/a/b" compare
  // equal.
  for (const auto& c : a)
    if (!c.empty()) ca.push_back(c);
  for (const auto& c : b)
    if (!c.empty()) cb.push_back(c);
  // The size test must come first: std::equal takes no end for the second range and would read
  // past a shorter `ca`. With outer "/a/b" (three components, the root included), "/a/b/c" matches
  // on all three and is inside, while "/a/bc" differs at the third.
  return cb.size() <= ca.size() && std::equal(cb.begin(), cb.end(), ca.begin());
}

// Serves only to break ties between backups with the same created_unix. An unreadable time gives
// 0, which sorts behind any other key.
std::uint64_t modified_key(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return 0;
  return static_cast<std::uint64_t>(time.time_since_epoch().count());
}

// Whether anything, a dangling link included, answers to `path`.
bool occupied(const fs::path& path) {
  // A failed lookup counts as occupied, so a name whose state is unknown is never picked for a new
  // archive.
  auto kind = entry_kind(path);
  return !kind || *kind != EntryKind::missing;
}

// Temporary archives of backups that were killed. The caller holds the
// operation lock, so no backup is being written meanwhile.
void remove_stale_temporaries(const fs::path& backups) {
  auto entries = list_folder(backups);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    // The lossy text is only for matching; the removal uses the entry's own name, which may not
    // convert cleanly.
    const std::string name = utf8_lossy(from_fs_path(entry.name));
    if (entry.kind == EntryKind::file && name.starts_with(kBackupPrefix) &&
        name.ends_with(std::string(kBackupSuffix) + ".tmp"))
      (void)remove_tree(backups / entry.name);
  }
}

}  // namespace

bool backup_inside_save_folder(const fs::path& backups, const fs::path& save_folder) {
  return inside_or_same(backups, save_folder);
}

Result<fs::path> backups_folder(const Context& ctx) {
  auto data = app_data_dir(ctx);
  if (!data) return fail(std::move(data.error()));
  return *data / "save-backups";
}

Result<std::vector<BackupInfo>> list_backups_in(const fs::path& folder) {
  std::error_code ec;
  // A path that is not a folder, or cannot be examined, also gives an empty list and no error.
  if (!fs::is_directory(folder, ec)) return std::vector<BackupInfo>{};
  // One slot per candidate; `info` stays empty when inspection fails, which marks the entry for
  // removal.
  struct Found {
    fs::path path;
    std::uint64_t modified = 0;
    std::optional<BackupInfo> info;
  };
  std::vector<Found> found;
  auto entries = list_folder(folder);
  if (!entries) return fail(CommandError::io(fmt::format("reading {}", display_path(folder)), entries.error()));
  for (const FolderEntry& entry : *entries) {
    const std::string name = utf8_lossy(from_fs_path(entry.name));
    // The suffix test also hides an archive still being written, since its name ends in ".tmp".
    if (!name.starts_with(kBackupPrefix) || !name.ends_with(kBackupSuffix)) continue;
    const fs::path path = folder / entry.name;
    found.push_back({path, modified_key(path), {}});
  }

  // Reading the manifests is most of the work; the page lists backups each
  // time the saves dialog opens, so it is shared out over the processors.
  // An archive that cannot be read is left out.
  const std::size_t threads = std::min(usable_cpu_count(), found.size() / 16 + 1);
  // One thread is allowed per 16 candidates plus one, capped by the processors: 15 archives use
  // one, 40 use at most three. Each call writes only its own element and the vector does not
  // change size, so no lock is needed. The callback reports success even for a bad archive, so one
  // failure does not end the listing.
  Status inspected = for_each_index(found.size(), threads, [&](std::size_t i) -> Status {
    if (auto info = inspect_backup(found[i].path)) found[i].info = std::move(*info);
    return {};
  });
  if (!inspected) return fail(std::move(inspected.error()));

  // Must run before the sort, whose comparison dereferences `info` unchecked.
  std::erase_if(found, [](const Found& f) { return !f.info; });
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.info->created_unix != b.info->created_unix) return a.info->created_unix > b.info->created_unix;
    return a.modified > b.modified;
  });
  std::vector<BackupInfo> out;
  out.reserve(found.size());
  for (Found& f : found) out.push_back(std::move(*f.info));
  return out;
}

Result<BackupInfo> create_backup(const Context& ctx, const fs::path& save_folder, const fs::path& backups,
                                 std::string_view label) {
  std::error_code ec;
  if (!fs::is_directory(save_folder, ec)) return fail(CommandError::save_root_not_found({display_path(save_folder)}));
  // Checked before creating too: a backups folder inside the save folder
  // would otherwise be created there before it is refused.
  if (inside_or_same(backups, save_folder))
    return fail(CommandError::invalid_input("backup folder must not be inside the save folder"));
  (void)make_private_folder(backups);  // this user's alone; a failure is met just below
  fs::create_directories(backups, ec);
  // When creation reports no error yet the path is no folder, not_a_directory stands in so that
  // the message has a cause.
  if (ec || !fs::is_directory(backups))
    return fail(CommandError::io(fmt::format("creating {}", display_path(backups)),
                                 ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  // Now that the folder exists its canonical form can be found, so a path that leads into the save
  // folder through a link is caught here even if the first check saw only its spelling.
  if (inside_or_same(backups, save_folder))
    return fail(CommandError::invalid_input("backup folder must not be inside the save folder"));

  // Comes after the inside check, so nothing is deleted within the save folder, and before the
  // name search, which treats a leftover ".tmp" as taken.
  remove_stale_temporaries(backups);

  auto content = collect_save_files(save_folder);
  if (!content) return fail(std::move(content.error()));
  const std::vector<SaveFileRecord>& files = content->files;
  if (files.empty())
    return fail(CommandError::invalid_input(fmt::format("{} has no save files to back up", display_path(save_folder))));
  std::vector<std::string> skipped;
  for (const LeftOutFile& left : content->left_out) {
    ctx.emit_log(left_out_line(left.path, left.reason));
    skipped.push_back(left.path);
  }

  const std::string slug = backup_label_slug(label);
  const std::uint64_t created_unix = ctx.now_unix();
  fs::path chosen, temp;
  // Both names must be free. `created_unix` is read once, before the loop, so every attempt and
  // the archive itself carry the same time.
  for (unsigned n = 1;; ++n) {
    chosen = backups / to_fs_path(backup_file_name(created_unix, slug, n));
    temp = chosen;
    temp += ".tmp";
    if (!occupied(chosen) && !occupied(temp)) break;
  }

  const std::size_t cpus = usable_cpu_count();
  // A single processor gives 0, not 1; eight give 8.
  const WriteOptions options{.deflate_threads = cpus > 1 ? cpus : 0};
  if (auto ok = write_backup_archive(temp, save_folder, files, slug, created_unix, options); !ok) {
    // Best effort: `ec` is not looked at, so the write's own error is the one returned.
    fs::remove(temp, ec);
    return fail(std::move(ok.error()));
  }
  // Both names lie in one folder, so this is a plain rename and the final name never shows a
  // half-written archive.
  fs::rename(temp, chosen, ec);
  if (ec) return fail(CommandError::io(fmt::format("finalising {}", display_path(chosen)), ec));
  (void)sync_folder(backups);  // the new name survives a power cut; a failure here loses nothing yet
  auto info = inspect_backup(chosen);
  if (info) info->skipped_files = skipped;
  return info;
}

CommandError stopped_by_auto_backup(CommandError error) {
  error.during = "automatic_backup";
  return error;
}

Result<std::optional<BackupInfo>> auto_backup(const Context& ctx, std::optional<std::string_view> game_dir,
                                              std::string_view reason) {
  auto root = find_save_root(ctx, game_dir, has_saves);
  if (!root) return fail(std::move(root.error()));
  const fs::path save_folder = to_fs_path(root->path);
  // Having nothing to save is a success with an empty optional, which callers must tell apart from
  // an error.
  if (!root->exists || scan_saves(save_folder).empty()) {
    ctx.emit_log(fmt::format("No saves found at {}; nothing to back up", root->path));
    return std::optional<BackupInfo>{};
  }
  auto backups = backups_folder(ctx);
  if (!backups) return fail(std::move(backups.error()));
  auto made = create_backup(ctx, save_folder, *backups, fmt::format("auto-{}", reason));
  if (!made) return fail(std::move(made.error()));
  ctx.emit_log(fmt::format("Saves backed up: {} ({} files)", made->file_name, made->file_count));

  // Listed after the new backup exists, so it takes up one of the kept places.
  auto listed = list_backups_in(*backups);
  if (!listed) {
    ctx.emit_log(fmt::format("Could not prune old backups: {}", listed.error().message(ctx.settings().service_host)));
    return std::optional<BackupInfo>(std::move(*made));
  }
  // `kept` rises only for automatic backups, because the test below stops early for the others.
  // With 17 automatic ones, newest first, numbers 16 and 17 are removed, unless one of them was
  // just made.
  std::size_t kept = 0, pruned = 0;
  for (const BackupInfo& info : *listed) {
    // The archive just made protects this very change: it stays even when
    // newer-dated ones (a clock that was once wrong) would push it out.
    if (!info.is_auto || ++kept <= kKeptAutoBackups || info.path == made->path) continue;
    std::error_code ec;
    fs::remove(to_fs_path(info.path), ec);
    // The first failed removal ends the pruning, but the new backup is still returned as a
    // success.
    if (ec) {
      const CommandError error = CommandError::io(fmt::format("removing old backup {}", info.path), ec);
      ctx.emit_log(fmt::format("Could not prune old backups: {}", error.message(ctx.settings().service_host)));
      return std::optional<BackupInfo>(std::move(*made));
    }
    ++pruned;
  }
  if (pruned > 0) ctx.emit_log(fmt::format("Pruned {} old automatic backups", pruned));
  return std::optional<BackupInfo>(std::move(*made));
}

Result<std::vector<SaveEntry>> list_saves_command(const Context& ctx, std::optional<std::string_view> game_dir) {
  auto root = find_save_root(ctx, game_dir, has_saves);
  if (!root) return fail(std::move(root.error()));
  if (!root->exists) return std::vector<SaveEntry>{};
  return scan_saves(to_fs_path(root->path));
}

Result<std::vector<BackupInfo>> list_backups_command(const Context& ctx) {
  auto backups = backups_folder(ctx);
  if (!backups) return fail(std::move(backups.error()));
  return list_backups_in(*backups);
}

Result<BackupInfo> create_save_backup_command(const Context& ctx, const fs::path& backups, std::string_view label,
                                              std::optional<std::string_view> game_dir) {
  auto root = find_save_root(ctx, game_dir, has_saves);
  if (!root) return fail(std::move(root.error()));
  // Unlike list_saves_command, which answers a missing root with an empty list, this fails and
  // names the places searched.
  if (!root->exists) return fail(CommandError::save_root_not_found(root->searched));
  auto made = create_backup(ctx, to_fs_path(root->path), backups, label);
  if (!made) return fail(std::move(made.error()));
  ctx.emit_log(fmt::format("Backup created: {}", made->file_name));
  return made;
}

Status open_backups_folder(const Context& ctx) {
  auto folder = backups_folder(ctx);
  if (!folder) return fail(std::move(folder.error()));
  if (auto made = create_folders(*folder); !made) return fail(std::move(made.error()));
  const std::string shown = display_path(*folder);
  const OpenerCall call = system_rules(ctx).folder_opener(shown);
  auto exit_code = ctx.platform().run_and_wait(call.program, call.args);
  if (!exit_code)
    return fail(CommandError::launch(fmt::format("could not open {}: {}", shown, exit_code.error().describe())));
  // A nonzero code is an error only where the system's rules say the code counts; otherwise having
  // started the program is enough.
  if (call.exit_code_counts && *exit_code != 0)
    return fail(
        CommandError::launch(fmt::format("could not open {}: {} ended with code {}", shown, call.program, *exit_code)));
  return {};
}

}  // namespace qmm
