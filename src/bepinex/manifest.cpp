/*
 * Reads, checks and writes the install manifest, and works out the mod's state by comparing it
 * with the disk. mod_status ties the parts together: it validates the game folder, probes the
 * plugin and loader folders, then has read_install_manifest load and parse the manifest. With no
 * manifest the answer comes from loader_files_present; with a valid one it comes from checking the
 * recorded names. Nothing is cached between calls, so each result reflects the folder as it was
 * found.
 */
#include "bepinex/manifest.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsops/fsops.h"
#include "platform/file.h"
#include "json/record.h"
#include "json/write.h"
#include "steam/discovery.h"
#include "system/system_rules.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Whether the path can be examined with links followed: it exists as
// anything, and a link that resolves counts. Failures count as absent.
bool can_examine(const fs::path& path) {
  // The error_code overload does not throw. A failed query gives a status of type none and a
  // dangling link gives not_found, and exists() is false for both.
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

}  // namespace

nlohmann::ordered_json InstallManifest::to_json() const {
  // An ordered_json object keeps insertion order, so these assignments fix the order of the keys
  // in the file. The key names must match those parse_install_manifest requires, or a manifest
  // written here could not be read back.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["format"] = format;
  j["installer_version"] = installer_version;
  j["plugin_version"] = plugin_version;
  j["proxy"] = proxy;
  j["entries"] = entries;
  j["installed_unix"] = installed_unix;
  j["level_cap"] = level_cap;
  j["sp_cap"] = sp_cap;
  return j;
}

bool is_game_file(std::string_view name) {
  return std::any_of(kGameFiles.begin(), kGameFiles.end(),
                     [&](std::string_view game_file) { return equals_ascii_ci(name, game_file); });
}

bool is_safe_top_level_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 4 keeps the NUL in the set of refused characters; built from the bare
  // literal, the view would end before it. The colon matters on Windows, where joining a name such
  // as "C:x" to the game folder would replace the folder instead of extending it.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return !is_game_file(name);
}

Result<InstallManifest> parse_install_manifest(std::string_view text) {
  // Members are read before the format number is judged, so a manifest of another format gets the
  // format message only if it still has all these members.
  auto parsed = json::read_record(text, [](json::Object& o) {
    InstallManifest m;
    m.format = o.required<std::uint32_t>("format");
    m.installer_version = o.required<std::string>("installer_version");
    m.plugin_version = o.required<std::string>("plugin_version");
    m.proxy = o.required<std::string>("proxy");
    m.entries = o.required_array<std::string>("entries");
    m.installed_unix = o.required<std::uint64_t>("installed_unix");
    m.level_cap = o.required<std::uint32_t>("level_cap");
    m.sp_cap = o.required<std::uint32_t>("sp_cap");
    return m;
  });
  if (!parsed)
    return fail(CommandError::broken(fmt::format("install manifest unreadable ({})", parsed.error().to_string())));
  if (parsed->format != kManifestFormat)
    return fail(CommandError::broken(fmt::format("unknown install manifest format {}", parsed->format)));
  // One bad name refuses the whole manifest, and the proxy is held to the same rule as the
  // entries. "BepInEx/core" fails on its slash and "unityplayer.dll" fails as a game file, since
  // that comparison ignores case. An empty entry list passes.
  const bool safe = is_safe_top_level_name(parsed->proxy) &&
                    std::all_of(parsed->entries.begin(), parsed->entries.end(),
                                [](const std::string& entry) { return is_safe_top_level_name(entry); });
  if (!safe) return fail(CommandError::broken("install manifest lists unsafe paths"));
  return std::move(*parsed);
}

Result<std::optional<InstallManifest>> read_install_manifest(const fs::path& game_dir) {
  const fs::path path = manifest_path(game_dir);
  auto bytes = read_file_if_present(path);
  if (!bytes) return fail(CommandError::io(fmt::format("reading {}", display_path(path)), bytes.error()));
  // Two layers are told apart: a failed read was returned above, while a successful read with no
  // content object means there is no file, which is a normal answer.
  if (!*bytes) return std::optional<InstallManifest>();
  auto manifest = parse_install_manifest(**bytes);
  if (!manifest) return fail(std::move(manifest.error()));
  return std::optional<InstallManifest>(std::move(*manifest));
}

Status write_install_manifest(const fs::path& game_dir, const InstallManifest& manifest) {
  const fs::path path = manifest_path(game_dir);
  const fs::path folder = path.parent_path();
  if (auto ok = create_folders(folder); !ok) return ok;
  return write_atomic(path, json::to_pretty(manifest.to_json()));
}

bool loader_folder_is_leftover(const fs::path& game_dir) {
  const fs::path folder = game_dir / to_fs_path(kLoaderFolder);
  auto kind = entry_kind(folder);
  if (!kind || *kind != EntryKind::folder) return false;
  // Temporary files are matched against the manifest's own file name, so those of other files do
  // not make the folder count as a leftover.
  const std::string manifest = from_fs_path(manifest_path(game_dir).filename());
  auto entries = list_folder(folder);
  // Emptiness needs its own test, because all_of is true for an empty range and would claim an
  // empty folder. A folder that cannot be listed is not claimed either.
  if (!entries || entries->empty()) return false;
  return std::all_of(entries->begin(), entries->end(), [&](const FolderEntry& entry) {
    return entry.kind == EntryKind::file && is_atomic_temp_name(from_fs_path(entry.name), manifest);
  });
}

std::vector<std::string> loader_files_present(const fs::path& game_dir) {
  std::vector<std::string> found;
  for (std::string_view name : kLoaderFiles) {
    if (!can_examine(game_dir / to_fs_path(name))) continue;
    if (name == kLoaderFolder && loader_folder_is_leftover(game_dir)) continue;
    found.emplace_back(name);
  }
  return found;
}

std::string_view mod_state_code(ModState state) {
  switch (state) {
    case ModState::vanilla: return "vanilla";
    case ModState::enabled: return "enabled";
    case ModState::disabled: return "disabled";
    case ModState::broken: return "broken";
    case ModState::foreign: return "foreign";
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler that
  // warns about unhandled enumerators can point at a newly added state.
  return "broken";
}

nlohmann::ordered_json ModStatus::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = mod_state_code(state);
  j["proxy"] = json::value_or_null(proxy);
  j["plugin_version"] = json::value_or_null(plugin_version);
  j["plugin_size"] = json::value_or_null(plugin_size);
  j["bepinex_present"] = bepinex_present;
  j["plugin_present"] = plugin_present;
  j["interop_generated"] = interop_generated;
  j["level_cap"] = json::value_or_null(level_cap);
  j["sp_cap"] = json::value_or_null(sp_cap);
  j["issues"] = issues;
  j["proton_launch_option"] = json::value_or_null(proton_launch_option);
  // Both arms of the conditional must have one type, hence the explicitly built null.
  j["proton_override"] = proton_override ? proton_override->to_json() : nlohmann::ordered_json(nullptr);
  return j;
}

std::string proton_launch_option_for(std::string_view proxy) {
  // For "version.dll" this gives WINEDLLOVERRIDES="version=n,b" %command%. The "n,b" has Wine try
  // the native DLL, here the proxy file, before its builtin one, and Steam puts the game's command
  // line in place of %command%.
  return fmt::format("WINEDLLOVERRIDES=\"{}=n,b\" %command%", override_name(proxy));
}

Result<ModStatus> mod_status(const Context& ctx, const fs::path& game_dir) {
  const OsFamily family = ctx.platform().family();
  // Checked first, so that a wrong folder is an error and its lack of loader files is not reported
  // as vanilla.
  if (auto exe = validate_game_dir(family, from_fs_path(game_dir)); !exe) return fail(std::move(exe.error()));

  ModStatus status;
  const fs::path plugin = plugin_file_path(game_dir);
  std::error_code ec;
  const fs::file_status plugin_status = fs::status(plugin, ec);
  if (!ec && fs::exists(plugin_status)) {
    // A folder has no size of its own; it is reported as 0.
    const std::uint64_t size = fs::is_regular_file(plugin_status) ? fs::file_size(plugin, ec) : 0;
    // This covers file_size as well: if the file vanishes or cannot be read after the status call,
    // the size stays unset instead of holding the error value.
    if (!ec) status.plugin_size = size;
  }
  status.bepinex_present = is_dir(game_dir / to_fs_path(kLoaderFolder));
  status.plugin_present = fs::is_regular_file(plugin_status);
  status.interop_generated = is_dir(interop_dir(game_dir));

  auto manifest = read_install_manifest(game_dir);
  if (!manifest) {
    // Only a damaged manifest becomes a state. A read failure says nothing about the mod, so it
    // goes back to the caller as an error.
    if (manifest.error().kind != ErrorKind::broken) return fail(std::move(manifest.error()));
    status.state = ModState::broken;
    // std::get throws if the payload holds another alternative, so broken errors from the manifest
    // reader must carry a Reason.
    status.issues.push_back(std::get<CommandError::Reason>(manifest.error().payload).reason);
    return status;
  }
  if (!*manifest) {
    const std::vector<std::string> loader_files = loader_files_present(game_dir);
    if (loader_files.empty()) {
      status.state = ModState::vanilla;
    } else {
      status.state = ModState::foreign;
      status.issues.push_back(fmt::format("unmanaged loader files: {}", fmt::join(loader_files, ", ")));
    }
    return status;
  }

  const InstallManifest& m = **manifest;
  status.proxy = m.proxy;
  status.plugin_version = m.plugin_version;
  status.level_cap = m.level_cap;
  status.sp_cap = m.sp_cap;
  if (system_rules(family).games_run_in_proton()) status.proton_launch_option = proton_launch_option_for(m.proxy);
  status.proton_override = proton_override_state(ctx, game_dir, m.proxy);

  // From here on the issue list decides the state: anything added makes the mod broken, whether
  // its proxy is switched on or off.
  for (const std::string& entry : m.entries)
    if (!can_examine(game_dir / to_fs_path(entry))) status.issues.push_back(fmt::format("{} is missing", entry));
  // Entries are top-level names, so a BepInEx folder that has lost its contents passes the loop
  // above; this check and the next look inside it.
  if (!is_dir(loader_core_dir(game_dir))) status.issues.emplace_back("BepInEx/core is missing");
  if (!status.plugin_present) status.issues.push_back(fmt::format("{} is missing", kPluginFileName));

  const bool proxy_on = is_file(game_dir / to_fs_path(m.proxy));
  const bool proxy_off = is_file(game_dir / to_fs_path(disabled_name(m.proxy)));
  // Issues outrank the proxy, and the enabled form outranks the disabled one if both exist. With
  // nothing missing, version.dll gives enabled, version.dll.disabled alone gives disabled, and
  // neither adds the proxy as an issue and gives broken.
  if (!status.issues.empty()) {
    status.state = ModState::broken;
  } else if (proxy_on) {
    status.state = ModState::enabled;
  } else if (proxy_off) {
    status.state = ModState::disabled;
  } else {
    status.issues.push_back(fmt::format("{} is missing", m.proxy));
    status.state = ModState::broken;
  }
  return status;
}

}  // namespace qmm
