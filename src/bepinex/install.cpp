#include "bepinex/install.h"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "backup/archive.h"
#include "backup/backups.h"
#include "base/paths.h"
#include "base/text.h"
#include "bepinex/cfg.h"
#include "bepinex/layout.h"
#include "fsops/fsops.h"
#include "platform/file.h"
#include "proton/dll_override.h"
#include "steam/discovery.h"
#include "zipfile/archive_io.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// The cap a `caps` object carries under `snake` or, only when that key is
// absent, `camel`. A key holding anything but a non-negative integer gives
// nothing, so the default applies.
std::optional<std::uint64_t> cap_member(const nlohmann::json& caps, const char* snake, const char* camel) {
  if (!caps.is_object()) return std::nullopt;
  auto it = caps.find(snake);
  if (it == caps.end()) it = caps.find(camel);
  if (it == caps.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Whether anything, a dangling link or junction included, is at `path`.
bool occupied(const fs::path& path) {
  auto kind = entry_kind(path);
  return kind && *kind != EntryKind::missing;
}

bool contains_ci(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return equals_ascii_ci(n, name); });
}

// The plugin's place below a folder laid out like the game folder.
fs::path plugin_relative_path() {
  return to_fs_path(kLoaderFolder) / "plugins" / "HalcyronClient" / to_fs_path(kPluginFileName);
}

// The manifest is the installer's own record; a package must not bring one.
bool is_manifest_path(const fs::path& relative) {
  const fs::path manifest = to_fs_path(kManifestRelPath);
  return std::equal(relative.begin(), relative.end(), manifest.begin(), manifest.end(),
                    [](const fs::path& a, const fs::path& b) {
                      return equals_ascii_ci(from_fs_path(a), from_fs_path(b));
                    });
}

}  // namespace

Result<Caps> validate_caps(std::uint64_t level_cap, std::uint64_t sp_cap) {
  if (level_cap < kMinLevelCap || level_cap > kMaxLevelCap)
    return fail(CommandError::invalid_input(
        fmt::format("level cap must be {}..={}, got {}", kMinLevelCap, kMaxLevelCap, level_cap)));
  if (sp_cap < kMinSpCap || sp_cap > kMaxSpCap)
    return fail(CommandError::invalid_input(
        fmt::format("skill point cap must be {}..={}, got {}", kMinSpCap, kMaxSpCap, sp_cap)));
  return Caps{static_cast<std::uint32_t>(level_cap), static_cast<std::uint32_t>(sp_cap)};
}

Result<Caps> resolve_caps(std::optional<std::uint32_t> level_cap, std::optional<std::uint32_t> sp_cap,
                          const std::optional<nlohmann::json>& caps) {
  const nlohmann::json none;
  const nlohmann::json& object = caps ? *caps : none;
  const std::uint64_t level =
      level_cap ? *level_cap : cap_member(object, "level_cap", "levelCap").value_or(kMaxLevelCap);
  const std::uint64_t sp = sp_cap ? *sp_cap : cap_member(object, "sp_cap", "spCap").value_or(kMaxSpCap);
  return validate_caps(level, sp);
}

std::string staging_folder_name(std::uint64_t unix, std::string_view unique) {
  return std::string(kStagingPrefix) + utc_stamp(unix) + "-" + std::string(unique);
}

bool remove_stale_staging(const fs::path& game_dir) {
  auto entries = list_folder(game_dir);
  if (!entries) return false;
  bool removed = false;
  for (const FolderEntry& entry : *entries)
    if (from_fs_path(entry.name).starts_with(kStagingPrefix) && remove_tree(game_dir / entry.name)) removed = true;
  return removed;
}

std::vector<std::string> find_conflicts(const fs::path& game_dir, const std::optional<InstallManifest>& earlier,
                                        const Payload& payload) {
  std::vector<std::string> candidates(payload.top_level.begin(), payload.top_level.end());
  candidates.push_back(disabled_name(payload.proxy));

  const auto owned = [&](std::string_view name) {
    if (!earlier) return false;
    return equals_ascii_ci(name, earlier->proxy) || equals_ascii_ci(name, disabled_name(earlier->proxy)) ||
           contains_ci(earlier->entries, name);
  };
  std::vector<std::string> conflicts;
  for (const std::string& name : candidates)
    if (occupied(game_dir / to_fs_path(name)) && !owned(name)) conflicts.push_back(name);
  return conflicts;
}

Status stage_payload(const fs::path& staging, const zip::ZipReader& archive, const Payload& payload,
                     const fs::path& plugin) {
  for (const PayloadFile& file : payload.files) {
    if (is_manifest_path(file.path)) continue;
    if (auto copied = extract_entry_to_file(archive, file.index, staging / file.path, display_path(file.path)); !copied)
      return fail(std::move(copied.error()));
  }

  const fs::path plugin_target = staging / plugin_relative_path();
  if (auto ok = create_folders(plugin_target.parent_path()); !ok) return ok;
  // A plugin the package carries is replaced by ours. It is removed first:
  // the library's own overwrite compares inode numbers, which are all zero
  // on Windows, and so refuses every existing target there.
  if (auto removed = remove_tree(plugin_target); !removed)
    return fail(CommandError::io(fmt::format("copying {}", display_path(plugin)), removed.error()));
  std::error_code ec;
  fs::copy_file(plugin, plugin_target, ec);
  if (ec) return fail(CommandError::io(fmt::format("copying {}", display_path(plugin)), ec));
  return {};
}

InstallManifest build_install_manifest(const Payload& payload, const std::optional<InstallManifest>& earlier,
                                       std::string installer_version, std::string plugin_version,
                                       std::uint64_t installed_unix, Caps caps) {
  InstallManifest m;
  m.format = kManifestFormat;
  m.installer_version = std::move(installer_version);
  m.plugin_version = std::move(plugin_version);
  m.proxy = payload.proxy;
  for (const std::string& name : payload.top_level)
    if (!equals_ascii_ci(name, payload.proxy)) m.entries.push_back(name);
  if (earlier) {
    for (const std::string& old : earlier->entries)
      if (!contains_ci(m.entries, old) && !equals_ascii_ci(old, payload.proxy)) m.entries.push_back(old);
  }
  m.installed_unix = installed_unix;
  m.level_cap = caps.level_cap;
  m.sp_cap = caps.sp_cap;
  return m;
}

Status commit_install(const Context& ctx, const fs::path& game_dir, const fs::path& staging, const Payload& payload,
                      const InstallManifest& manifest, const std::optional<InstallManifest>& earlier, Caps caps) {
  // The game must not start a loader that is half replaced, so an earlier
  // install loses its proxy before anything else changes. A proxy of another
  // name goes in both forms now: the new manifest will not own it.
  if (earlier) {
    if (auto ok = ctx.commit_step("earlier proxy"); !ok) return ok;
    if (auto ok = remove_file_if_present(game_dir / to_fs_path(earlier->proxy)); !ok) return ok;
    if (!equals_ascii_ci(earlier->proxy, payload.proxy)) {
      if (auto ok = remove_file_if_present(game_dir / to_fs_path(disabled_name(earlier->proxy))); !ok) return ok;
    }
  }

  if (auto ok = ctx.commit_step("manifest"); !ok) return ok;
  // The manifest goes inside the loader folder; a link there would carry it
  // (and the loader after it) to wherever the link points. The folder is the
  // install's own: the link goes, not what it points at.
  if (auto ok = guard_links_below(game_dir, manifest_path(game_dir), LinkPolicy::replace); !ok) return ok;
  if (auto ok = write_install_manifest(game_dir, manifest); !ok) return ok;

  for (const std::string& name : payload.top_level) {
    if (equals_ascii_ci(name, payload.proxy)) continue;
    if (auto ok = ctx.commit_step("move " + name); !ok) return ok;
    if (auto ok = move_merge(staging / to_fs_path(name), game_dir / to_fs_path(name), LinkPolicy::replace); !ok)
      return ok;
  }

  if (auto ok = ctx.commit_step("plugin config"); !ok) return ok;
  // The config folder and its files are the install's too: a link among them
  // (one the package did not replace) goes the same way.
  for (const fs::path& cfg : {plugin_config_path(game_dir), loader_config_path(game_dir)})
    if (auto ok = guard_links_below(game_dir, cfg, LinkPolicy::replace); !ok) return ok;
  if (auto ok = write_plugin_config(game_dir, caps.level_cap, caps.sp_cap); !ok) return ok;
  if (auto ok = ctx.commit_step("loader console"); !ok) return ok;
  (void)disable_loader_console(game_dir);
  // Written again in case moving the loader folder in replaced it.
  if (auto ok = ctx.commit_step("manifest again"); !ok) return ok;
  if (auto ok = write_install_manifest(game_dir, manifest); !ok) return ok;

  // An install always leaves the mod switched on.
  if (auto ok = ctx.commit_step("disabled proxy"); !ok) return ok;
  if (auto ok = remove_file_if_present(game_dir / to_fs_path(disabled_name(payload.proxy))); !ok) return ok;

  if (auto ok = ctx.commit_step("proxy"); !ok) return ok;
  return move_merge(staging / to_fs_path(payload.proxy), game_dir / to_fs_path(payload.proxy), LinkPolicy::replace);
}

Status remove_file_if_present(const fs::path& path) {
  auto kind = entry_kind(path);
  if (!kind) return fail(CommandError::io(fmt::format("removing {}", display_path(path)), kind.error()));
  if (*kind == EntryKind::missing) return {};
  // Only files (or a link under a file's name, removed as itself): a folder
  // under a file's name is not ours to delete.
  if (*kind == EntryKind::folder)
    return fail(CommandError::io(fmt::format("removing {}", display_path(path)),
                                 std::make_error_code(std::errc::is_a_directory)));
  if (auto removed = remove_tree(path); !removed)
    return fail(CommandError::io(fmt::format("removing {}", display_path(path)), removed.error()));
  return {};
}

Result<ModStatus> install_mod(Context& ctx, const fs::path& game_dir, const InstallRequest& request) {
  const std::string shown = display_path(game_dir);
  ctx.emit_log(fmt::format("Installing into {}", shown));
  if (auto backup = auto_backup(ctx, shown, "install"); !backup)
    return fail(stopped_by_auto_backup(std::move(backup.error())));
  if (auto exe = validate_game_dir(ctx.platform().family(), shown); !exe) return fail(std::move(exe.error()));

  const PreparedPayload& prepared = request.payload;
  if (!is_file(prepared.package)) return fail(CommandError::payload_missing(display_path(prepared.package)));
  if (!is_file(prepared.plugin)) return fail(CommandError::payload_missing(display_path(prepared.plugin)));

  auto earlier = read_install_manifest(game_dir);
  if (!earlier) return fail(std::move(earlier.error()));
  if (!*earlier && !loader_files_present(game_dir).empty()) return fail(CommandError::foreign_loader(shown));
  // What a first install killed at its manifest write left: ours to clear.
  if (!*earlier && loader_folder_is_leftover(game_dir)) {
    if (auto removed = remove_tree(game_dir / to_fs_path(kLoaderFolder)); !removed)
      return fail(with_write_access_hint(
          CommandError::io(fmt::format("removing {}", display_path(game_dir / to_fs_path(kLoaderFolder))),
                           removed.error()),
          game_dir));
  }

  if (auto file = File::open_read(prepared.package); !file)
    return fail(CommandError::io(fmt::format("opening {}", display_path(prepared.package)), file.error()));
  auto archive = zip::ZipReader::open(prepared.package);
  if (!archive)
    return fail(CommandError::zip(fmt::format("reading {}", display_path(prepared.package)), archive.error().reason));

  auto payload = validate_payload_archive(prepared.package, *archive);
  if (!payload) return fail(std::move(payload.error()));
  ctx.emit_log(fmt::format("Payload OK: {} files, loader {}", payload->files.size(), payload->proxy));

  if (auto conflicts = find_conflicts(game_dir, *earlier, *payload); !conflicts.empty())
    return fail(CommandError::conflict(std::move(conflicts)));

  // Staging folders of installs that were killed; under the operation lock
  // none is in use.
  remove_stale_staging(game_dir);
  auto unique = unique_token();
  if (!unique) return fail(std::move(unique.error()));
  const fs::path staging = game_dir / to_fs_path(staging_folder_name(ctx.now_unix(), *unique));
  if (auto ok = stage_payload(staging, *archive, *payload, prepared.plugin); !ok) {
    (void)remove_tree(staging);
    return fail(with_write_access_hint(std::move(ok.error()), game_dir));
  }
  ctx.emit_log("Staged files");

  const InstallManifest manifest = build_install_manifest(*payload, *earlier, ctx.settings().version,
                                                          prepared.plugin_version, ctx.now_unix(), request.caps);
  auto committed = commit_install(ctx, game_dir, staging, *payload, manifest, *earlier, request.caps);
  (void)remove_tree(staging);
  if (!committed) return fail(with_write_access_hint(std::move(committed.error()), game_dir));

  if (auto kept = check_installed_files_kept(ctx, game_dir, *payload); !kept) return fail(std::move(kept.error()));
  ctx.emit_log(fmt::format("Installed BepInEx + {} v{} (level cap {}, SP cap {})", kPluginFileName,
                           prepared.plugin_version, request.caps.level_cap, request.caps.sp_cap));
  const std::optional<ProtonOverride> applied = set_proton_override(ctx, game_dir, payload->proxy);
  auto status = mod_status(ctx, game_dir);
  if (status && applied) status->proton_override = applied;
  return status;
}

Status check_installed_files_kept(const Context& ctx, const fs::path& game_dir, const Payload& payload) {
  std::this_thread::sleep_for(ctx.settings().installed_files_check_delay);
  std::vector<fs::path> written;
  for (const PayloadFile& file : payload.files)
    if (!is_manifest_path(file.path)) written.push_back(file.path);
  written.push_back(plugin_relative_path());
  // The proxy first: it is the file an antivirus takes most often.
  written.insert(written.begin(), to_fs_path(payload.proxy));
  for (const fs::path& relative : written) {
    if (occupied(game_dir / relative)) continue;
    return fail(CommandError::broken(fmt::format(
        "{} disappeared right after it was installed, most likely removed by an antivirus; allow the game folder {} "
        "in it",
        display_path(relative), display_path(game_dir))));
  }
  return {};
}

}  // namespace qmm
