// The install manifest (BepInEx/quorvale-installer.json) and the mod status
// derived from it and from what lies in the game folder.
//
// The manifest is how the installer tells its own files from anything else:
// it names the Doorstop proxy and every other top-level entry the installer
// owns. Uninstall deletes exactly those names, so a manifest that names a
// game file or anything that is not a plain top-level name is refused as
// damaged instead of being trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "bepinex/layout.h"
#include "proton/dll_override.h"

namespace qmm {

inline constexpr std::uint32_t kManifestFormat = 1;

struct InstallManifest {
  std::uint32_t format = kManifestFormat;
  std::string installer_version;
  std::string plugin_version;
  std::string proxy;                 // enabled form: "version.dll" or "winhttp.dll"
  std::vector<std::string> entries;  // other owned top-level names; never the proxy
  std::uint64_t installed_unix = 0;
  std::uint32_t level_cap = 0;
  std::uint32_t sp_cap = 0;

  // Members in declaration order.
  nlohmann::ordered_json to_json() const;
  bool operator==(const InstallManifest&) const = default;
};

// Parses manifest text. A JSON or member problem is broken "install manifest
// unreadable (<reader's description at line L column C>)"; another format is
// broken "unknown install manifest format N"; an unsafe proxy or entry name is
// broken "install manifest lists unsafe paths".
Result<InstallManifest> parse_install_manifest(std::string_view text);

// Nothing when the game folder holds no manifest; io "reading {}" for any
// other read failure; the broken errors of parse_install_manifest.
Result<std::optional<InstallManifest>> read_install_manifest(const std::filesystem::path& game_dir);

// Creates BepInEx if needed ("creating {}") and writes the manifest
// atomically with two-space indentation and no final line feed.
Status write_install_manifest(const std::filesystem::path& game_dir, const InstallManifest& manifest);

// One of the game's own top-level names, ignoring ASCII case.
bool is_game_file(std::string_view name);

// A single plain name that is not a game file: not empty, not "." or "..",
// no "/", "\", ":" or NUL.
bool is_safe_top_level_name(std::string_view name);

// Whether the loader folder is a real folder holding nothing but temporary
// files of the manifest's atomic write: what a first install leaves when it
// stops at the manifest write. Such a folder is the installer's own, not
// another loader. An empty folder is not: nothing says whose it is.
bool loader_folder_is_leftover(const std::filesystem::path& game_dir);

// Loader files present in the game folder (anything that can be examined,
// links followed), in probe order; a leftover loader folder is not one.
std::vector<std::string> loader_files_present(const std::filesystem::path& game_dir);

enum class ModState { vanilla, enabled, disabled, broken, foreign };
std::string_view mod_state_code(ModState state);

struct ModStatus {
  ModState state = ModState::vanilla;
  std::optional<std::string> proxy;
  std::optional<std::string> plugin_version;
  std::optional<std::uint64_t> plugin_size;
  bool bepinex_present = false;
  bool plugin_present = false;
  bool interop_generated = false;
  std::optional<std::uint32_t> level_cap;
  std::optional<std::uint32_t> sp_cap;
  std::vector<std::string> issues;
  // Linux only: the Steam launch option that makes Proton load the proxy.
  std::optional<std::string> proton_launch_option;
  // Linux only, with a valid manifest: whether the game's Proton prefix
  // loads the proxy (see proton/dll_override.h).
  std::optional<ProtonOverride> proton_override;

  // Members in declaration order, absent values as null.
  nlohmann::ordered_json to_json() const;
};

// `WINEDLLOVERRIDES="<proxy without .dll>=n,b" %command%`.
std::string proton_launch_option_for(std::string_view proxy);

// The mod's state, derived afresh from the disk; only reads. Fails with the
// game folder's invalid_game_dir or io reading the manifest; a damaged
// manifest is the state "broken", not a failure.
Result<ModStatus> mod_status(const Context& ctx, const std::filesystem::path& game_dir);

}  // namespace qmm
