// A game folder on disk with the pieces of a mod install, for the mod tests.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/context.h"
#include "bepinex/manifest.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qmm::testing {

// Starts as a bare game folder; install() turns it into an enabled mod, and tests then damage or
// extend the files directly through `game`.
class ModFolder {
 public:
  ModFolder() {
    // Resolving links in the temporary path first means that any link below `game` was put there
    // by a test.
    game = std::filesystem::canonical(tmp.path()) / "Quorvale";
    write_file(game / "Quorvale.exe", "MZ");
    write_file(game / "GameAssembly.dll", "MZ");
    std::filesystem::create_directories(game / "Quorvale_Data");
  }

  static InstallManifest manifest(std::string proxy = "winhttp.dll") {
    return InstallManifest{.format = 1,
                           .installer_version = "1.3.8",
                           .plugin_version = "1.2.0",
                           .proxy = std::move(proxy),
                           .entries = {"BepInEx", "doorstop_config.ini", ".doorstop_version", "dotnet"},
                           .installed_unix = 1'700'000'000,
                           .level_cap = 100,
                           .sp_cap = 200};
  }

  // Everything a manifest of manifest() promises, the proxy under `proxy_name`.
  void install(const std::string& proxy_name = "winhttp.dll") {
    write_file(game / "BepInEx/core/BepInEx.Core.dll", "core");
    write_file(game / "BepInEx/plugins/HalcyronClient/HalcyronClient.dll", "plugin!");
    write_file(game / "doorstop_config.ini", "[General]\n");
    write_file(game / ".doorstop_version", "4\n");
    std::filesystem::create_directories(game / "dotnet");
    write_file(game / proxy_name, "proxy");
    // The manifest names winhttp.dll whatever proxy_name is. Passing "winhttp.dll.disabled"
    // therefore gives a disabled install, and an unrelated name gives one whose proxy is missing.
    if (!write_install_manifest(game, manifest())) throw std::runtime_error("manifest not written");
  }

  TempDir tmp;
  std::filesystem::path game;
  // Must stay declared before ctx, whose initialiser uses it; members are constructed in order of
  // declaration.
  FakePlatform platform;
  Context ctx{Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
};

}  // namespace qmm::testing
