// Fixed names of the mod's layout inside the game folder.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace qmm {

// The install manifest, relative to the game folder. It is joined as written
// (forward slash included), so messages show it in this form.
inline constexpr std::string_view kManifestRelPath = "BepInEx/quorvale-installer.json";
inline constexpr std::string_view kLoaderFolder = "BepInEx";
inline constexpr std::string_view kPluginFileName = "HalcyronClient.dll";
inline constexpr std::string_view kDisabledSuffix = ".disabled";
// Doorstop proxy DLLs the loader can be started through, in order of preference.
inline constexpr std::array<std::string_view, 2> kProxyNames = {"version.dll", "winhttp.dll"};

// Top-level names that show a loader of this kind is present, in probe order.
inline constexpr std::array<std::string_view, 8> kLoaderFiles = {"version.dll",       "version.dll.disabled",
                                                                 "winhttp.dll",       "winhttp.dll.disabled",
                                                                 "BepInEx",           "doorstop_config.ini",
                                                                 ".doorstop_version", "dotnet"};

// Top-level names that belong to the game; no payload or manifest may claim them.
inline constexpr std::array<std::string_view, 11> kGameFiles = {
    "Quorvale.exe", "Quorvale_Data",   "GameAssembly.dll", "UnityPlayer.dll",  "UnityCrashHandler64.exe",
    "baselib.dll",  "steam_api64.dll", "steam_appid.txt",  "MonoBleedingEdge", "D3D12",
    "Plugins"};

// Paths below the game folder.
std::filesystem::path manifest_path(const std::filesystem::path& game_dir);
std::filesystem::path loader_core_dir(const std::filesystem::path& game_dir);  // BepInEx/core
std::filesystem::path interop_dir(const std::filesystem::path& game_dir);      // BepInEx/interop
std::filesystem::path config_dir(const std::filesystem::path& game_dir);       // BepInEx/config
std::filesystem::path plugin_file_path(
    const std::filesystem::path& game_dir);  // BepInEx/plugins/HalcyronClient/HalcyronClient.dll

// "<proxy>.disabled", the name a switched-off proxy carries.
std::string disabled_name(std::string_view proxy);

}  // namespace qmm
