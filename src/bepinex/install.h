// Installing the mod: settling the caps, checking the package against the game
// folder, staging it inside the game folder and committing it in an order that
// keeps the game startable at every step. The Doorstop proxy, the one file
// that makes the game load the loader, is always moved in last, so an install
// that stops anywhere leaves a game that starts without the mod.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "bepinex/manifest.h"
#include "bepinex/payload.h"
#include "zip/zip_reader.h"

namespace qmm {

inline constexpr std::uint32_t kMinLevelCap = 25;
inline constexpr std::uint32_t kMaxLevelCap = 100;
inline constexpr std::uint32_t kMinSpCap = 84;
inline constexpr std::uint32_t kMaxSpCap = 200;
inline constexpr std::string_view kStagingPrefix = ".quorvale-staging-";

struct Caps {
  std::uint32_t level_cap = kMaxLevelCap;
  std::uint32_t sp_cap = kMaxSpCap;
  bool operator==(const Caps&) const = default;
};

// Level cap first: invalid_input "level cap must be 25..=100, got N", then
// "skill point cap must be 84..=200, got N". Values are checked at full size.
Result<Caps> validate_caps(std::uint64_t level_cap, std::uint64_t sp_cap);

// Each cap from its top-level argument, else from `caps` when that is an
// object (snake_case key first, then camelCase; the key found must hold a
// non-negative integer or the default is used), else the default; then
// validate_caps.
Result<Caps> resolve_caps(std::optional<std::uint32_t> level_cap, std::optional<std::uint32_t> sp_cap,
                          const std::optional<nlohmann::json>& caps);

// ".quorvale-staging-YYYYMMDD-HHMMSS-<unique>" (UTC).
std::string staging_folder_name(std::uint64_t unix, std::string_view unique);

// Removes every ".quorvale-staging-*" entry of the game folder (itself, links
// not followed); failures are ignored. Callers hold the operation lock, so
// none of them belongs to a running install. Whether one was removed.
bool remove_stale_staging(const std::filesystem::path& game_dir);

// Names the install would place that exist in the game folder and are not
// owned by `earlier`: the payload's top-level names in order, then the
// proxy's disabled form.
std::vector<std::string> find_conflicts(const std::filesystem::path& game_dir,
                                        const std::optional<InstallManifest>& earlier, const Payload& payload);

// Extracts every payload file below `staging` and copies the plugin to its
// place in the loader's plugins folder (replacing a packaged file there).
Status stage_payload(const std::filesystem::path& staging, const zip::ZipReader& archive, const Payload& payload,
                     const std::filesystem::path& plugin);

// The manifest of a new install: the payload's names (proxy apart), then the
// earlier manifest's entries not already listed and not the new proxy.
InstallManifest build_install_manifest(const Payload& payload, const std::optional<InstallManifest>& earlier,
                                       std::string installer_version, std::string plugin_version,
                                       std::uint64_t installed_unix, Caps caps);

// Moves the staged install into the game folder. The manifest is written
// first, so from then on the folder is owned and an interrupted commit is
// reported as broken and can be removed; the proxy is moved last. Each step
// asks the context's commit-step hook first.
Status commit_install(const Context& ctx, const std::filesystem::path& game_dir, const std::filesystem::path& staging,
                      const Payload& payload, const InstallManifest& manifest,
                      const std::optional<InstallManifest>& earlier, Caps caps);

// Waits the installed-files check delay (about a second), then checks that
// the proxy, every payload file and the plugin are still in the game folder:
// an antivirus often removes a loader's proxy DLL as soon as it appears. A
// file gone is broken "<file> disappeared right after it was installed, most
// likely removed by an antivirus; allow the game folder <folder> in it"; the
// manifest still says what is owned, so Repair and Uninstall work.
Status check_installed_files_kept(const Context& ctx, const std::filesystem::path& game_dir, const Payload& payload);

// Deletes a file; one that does not exist counts as deleted. io "removing {}".
Status remove_file_if_present(const std::filesystem::path& path);

// What install_mod settles before it takes the operation lock.
struct InstallRequest {
  Caps caps;
  PreparedPayload payload;
};

// The install body: runs under the operation lock with the game not running.
Result<ModStatus> install_mod(Context& ctx, const std::filesystem::path& game_dir, const InstallRequest& request);

}  // namespace qmm
