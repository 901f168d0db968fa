/*
 * Builds paths below a given game folder by joining fixed names, without touching the disk, so a
 * returned path says nothing about whether the entry exists.
 */
#include "bepinex/layout.h"

#include "base/paths.h"

namespace qmm {

namespace fs = std::filesystem;

// In the system's own separators: the path appears in messages.
fs::path manifest_path(const fs::path& game_dir) { return game_dir / to_fs_path(kManifestRelPath).make_preferred(); }
fs::path loader_core_dir(const fs::path& game_dir) { return game_dir / "BepInEx" / "core"; }
fs::path interop_dir(const fs::path& game_dir) { return game_dir / "BepInEx" / "interop"; }
fs::path config_dir(const fs::path& game_dir) { return game_dir / "BepInEx" / "config"; }
fs::path plugin_file_path(const fs::path& game_dir) {
  return game_dir / "BepInEx" / "plugins" / "HalcyronClient" / to_fs_path(kPluginFileName);
}

// The suffix follows the whole name: version.dll becomes version.dll.disabled, a form kLoaderFiles
// also lists.
std::string disabled_name(std::string_view proxy) {
  std::string out(proxy);
  out += kDisabledSuffix;
  return out;
}

}  // namespace qmm
