#include "bepinex/toggle.h"

#include <fmt/format.h>

#include "backup/backups.h"
#include "base/paths.h"
#include "base/text.h"
#include "bepinex/cfg.h"
#include "bepinex/layout.h"
#include "fsops/fsops.h"
#include "platform/file.h"
#include "proton/dll_override.h"
#include "steam/discovery.h"
#include "steam/running.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

Status check_game_dir(const Context& ctx, const fs::path& game_dir) {
  if (auto exe = validate_game_dir(ctx.platform().family(), display_path(game_dir)); !exe)
    return fail(std::move(exe.error()));
  return {};
}

// The manifest a changing command acts on. Without one, loader files mean
// someone else's loader (foreign_loader), none mean not_installed.
Result<InstallManifest> require_manifest(const fs::path& game_dir) {
  auto manifest = read_install_manifest(game_dir);
  if (!manifest) return fail(std::move(manifest.error()));
  if (!*manifest) {
    if (!loader_files_present(game_dir).empty()) return fail(CommandError::foreign_loader(display_path(game_dir)));
    return fail(CommandError::not_installed());
  }
  return std::move(**manifest);
}

// Removes `path` (a real folder with everything in it, anything else by
// itself). A failure names the entry that could not go, a file the game
// holds open say, not the folder it is in.
Status remove_path(const fs::path& game_dir, const fs::path& path) {
  if (auto removed = remove_tree_naming(path); !removed)
    return fail(with_write_access_hint(CommandError::io(fmt::format("removing {}", display_path(removed.error().path)),
                                                        removed.error().error),
                                       game_dir));
  return {};
}

// Removes one owned entry as the manifest names it: a real folder with
// everything in it, anything else (a file, a link of any kind) by itself.
// Returns whether something was there.
Result<bool> remove_entry(const fs::path& game_dir, const std::string& entry) {
  const fs::path path = game_dir / to_fs_path(entry);
  auto kind = entry_kind(path);
  if (!kind)
    return fail(with_write_access_hint(CommandError::io(fmt::format("removing {}", display_path(path)), kind.error()),
                                       game_dir));
  if (*kind == EntryKind::missing) return false;
  // A link (a junction too) goes by itself, never what it points at.
  if (auto ok = remove_path(game_dir, path); !ok) return fail(std::move(ok.error()));
  return true;
}

bool can_examine_entry(const fs::path& path) {
  auto kind = entry_kind(path);
  return kind && *kind != EntryKind::missing;
}

// Removes the loader folder with the manifest last: everything else in it
// first; then the folder, holding only the manifest, is renamed to a staging
// name and removed. Stopped anywhere before that rename, the folder is still
// owned (the status says broken and the next uninstall finishes); after it,
// what is left is a staging folder, which every install and uninstall
// clears. No moment leaves a loader folder that nothing says is ours.
Status remove_loader_folder(const Context& ctx, const fs::path& game_dir) {
  const fs::path folder = game_dir / to_fs_path(kLoaderFolder);
  auto kind = entry_kind(folder);
  if (!kind) return fail(CommandError::io(fmt::format("reading {}", display_path(folder)), kind.error()));
  if (*kind == EntryKind::missing) return {};
  if (*kind != EntryKind::folder) {
    if (auto ok = ctx.commit_step(fmt::format("remove {}", kLoaderFolder)); !ok) return ok;
    return remove_path(game_dir, folder);
  }
  const fs::path manifest = manifest_path(game_dir);
  auto entries = list_folder(folder);
  if (!entries) return fail(CommandError::io(fmt::format("reading {}", display_path(folder)), entries.error()));
  std::vector<fs::path> contents;
  for (const FolderEntry& entry : *entries)
    if (!equals_ascii_ci(from_fs_path(entry.name), from_fs_path(manifest.filename())))
      contents.push_back(folder / entry.name);
  for (const fs::path& path : contents) {
    if (auto ok = ctx.commit_step(fmt::format("remove {}/{}", kLoaderFolder, from_fs_path(path.filename()))); !ok)
      return ok;
    if (auto ok = remove_path(game_dir, path); !ok) return ok;
  }

  auto unique = unique_token();
  if (!unique) return fail(std::move(unique.error()));
  const fs::path retired = game_dir / to_fs_path(staging_folder_name(ctx.now_unix(), *unique));
  if (auto ok = ctx.commit_step("retire manifest"); !ok) return ok;
  if (auto moved = rename_replacing(folder, retired); !moved)
    return fail(
        with_write_access_hint(CommandError::io(fmt::format("removing {}", display_path(folder)), moved.error()),
                               game_dir));
  if (auto ok = ctx.commit_step(fmt::format("remove {}", kLoaderFolder)); !ok) return ok;
  return remove_path(game_dir, retired);
}

}  // namespace

Result<ModStatus> toggle_mod_active(Context& ctx, const fs::path& game_dir, bool enable) {
  if (enable) {
    auto before = mod_status(ctx, game_dir);
    if (!before) return fail(std::move(before.error()));
    if (before->state == ModState::disabled) {
      if (auto backup = auto_backup(ctx, display_path(game_dir), "enable"); !backup)
        return fail(stopped_by_auto_backup(std::move(backup.error())));
    }
  }
  if (auto ok = check_game_dir(ctx, game_dir); !ok) return fail(std::move(ok.error()));
  auto manifest = require_manifest(game_dir);
  if (!manifest) return fail(std::move(manifest.error()));

  const fs::path on = game_dir / to_fs_path(manifest->proxy);
  const fs::path off = game_dir / to_fs_path(disabled_name(manifest->proxy));
  const fs::path& wanted = enable ? on : off;
  const fs::path& other = enable ? off : on;
  if (is_file(wanted)) {
    if (auto ok = remove_file_if_present(other); !ok)
      return fail(with_write_access_hint(std::move(ok.error()), game_dir));
  } else if (!is_file(other)) {
    return fail(CommandError::broken(fmt::format("{} not found", manifest->proxy)));
  } else {
    if (auto moved = rename_replacing(other, wanted); !moved)
      return fail(with_write_access_hint(
          CommandError::io(fmt::format("renaming {} to {}", display_path(other), display_path(wanted)), moved.error()),
          game_dir));
  }

  // Switching off leaves the override: one for a missing DLL is harmless.
  std::optional<ProtonOverride> applied;
  if (enable) applied = set_proton_override(ctx, game_dir, manifest->proxy);
  auto status = mod_status(ctx, game_dir);
  if (!status) return fail(std::move(status.error()));
  if (applied) status->proton_override = applied;
  ctx.emit_log(enable ? "Halcyron mod enabled" : "Halcyron mod disabled; game is vanilla");
  return status;
}

Result<std::optional<ProtonOverride>> set_game_proton_override(Context& ctx, const fs::path& game_dir) {
  if (auto ok = check_game_dir(ctx, game_dir); !ok) return fail(std::move(ok.error()));
  if (is_game_running(ctx)) return fail(CommandError::game_running());
  auto manifest = read_install_manifest(game_dir);
  if (!manifest) return fail(std::move(manifest.error()));
  if (!*manifest) return fail(CommandError::not_installed());
  return set_proton_override(ctx, game_dir, (*manifest)->proxy);
}

Result<ModStatus> set_mod_caps(Context& ctx, const fs::path& game_dir, Caps caps) {
  // Not written into a folder that is not the game's.
  if (auto ok = check_game_dir(ctx, game_dir); !ok) return fail(std::move(ok.error()));
  auto manifest = read_install_manifest(game_dir);
  if (!manifest) return fail(std::move(manifest.error()));
  if (!*manifest) return fail(CommandError::not_installed());
  if (auto ok = write_plugin_config(game_dir, caps.level_cap, caps.sp_cap); !ok) return fail(std::move(ok.error()));
  ctx.emit_log(fmt::format("Caps set: level {}, skill points {}", caps.level_cap, caps.sp_cap));
  return mod_status(ctx, game_dir);
}

Result<ModStatus> uninstall_mod(Context& ctx, const fs::path& game_dir) {
  if (auto ok = check_game_dir(ctx, game_dir); !ok) return fail(std::move(ok.error()));
  const bool removed_staging = remove_stale_staging(game_dir);
  // With no manifest, our own leftovers: a loader folder holding only the
  // manifest's temporary files (a first install stopped at its manifest
  // write), or only staging folders (an install stopped while staging, an
  // uninstall stopped after its last step). Clearing them finishes the job.
  if (auto earlier = read_install_manifest(game_dir); earlier && !*earlier) {
    const bool leftover_folder = loader_folder_is_leftover(game_dir);
    if ((leftover_folder || removed_staging) && loader_files_present(game_dir).empty()) {
      if (leftover_folder) {
        if (auto ok = remove_path(game_dir, game_dir / to_fs_path(kLoaderFolder)); !ok)
          return fail(std::move(ok.error()));
      }
      ctx.emit_log("Removed an unfinished install's leftovers");
      ctx.emit_log("Uninstalled; game folder is vanilla");
      return mod_status(ctx, game_dir);
    }
  }
  auto manifest = require_manifest(game_dir);
  if (!manifest) return fail(std::move(manifest.error()));

  for (const std::string& proxy : {manifest->proxy, disabled_name(manifest->proxy)}) {
    if (auto ok = ctx.commit_step("remove " + proxy); !ok) return fail(std::move(ok.error()));
    if (auto ok = remove_file_if_present(game_dir / to_fs_path(proxy)); !ok)
      return fail(with_write_access_hint(std::move(ok.error()), game_dir));
  }

  // The loader folder holds the manifest, so it goes last, and in an order
  // of its own.
  bool owns_loader_folder = false;
  for (const std::string& entry : manifest->entries) {
    if (equals_ascii_ci(entry, kLoaderFolder)) {
      owns_loader_folder = true;
      continue;
    }
    if (auto ok = ctx.commit_step("remove " + entry); !ok) return fail(std::move(ok.error()));
    auto removed = remove_entry(game_dir, entry);
    if (!removed) return fail(std::move(removed.error()));
    if (*removed) ctx.emit_log(fmt::format("Removed {}", entry));
  }
  if (owns_loader_folder) {
    const bool present = can_examine_entry(game_dir / to_fs_path(kLoaderFolder));
    if (auto ok = remove_loader_folder(ctx, game_dir); !ok) return fail(std::move(ok.error()));
    if (present) ctx.emit_log(fmt::format("Removed {}", kLoaderFolder));
  }
  remove_proton_override(ctx, game_dir, manifest->proxy);
  ctx.emit_log("Uninstalled; game folder is vanilla");
  return mod_status(ctx, game_dir);
}

}  // namespace qmm
