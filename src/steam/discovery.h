// Finding Steam, its libraries and the game install, and checking that a
// folder really holds the IL2CPP build of Quorvale.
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
#include "steam/vdf.h"

namespace qmm {

inline constexpr std::string_view kGameExeName = "Quorvale.exe";
inline constexpr std::string_view kGameAssemblyName = "GameAssembly.dll";
inline constexpr std::string_view kGameDataFolder = "Quorvale_Data";
inline constexpr std::string_view kGameFolderName = "Quorvale";

enum class GameSource { app_manifest, common_folder, manual };
std::string_view game_source_code(GameSource source);

struct GameInstall {
  std::string game_dir;
  std::string exe_path;
  std::optional<std::string> library_path;
  std::optional<std::string> steam_root;
  std::optional<std::string> build_id;
  bool fully_installed = true;
  GameSource source = GameSource::manual;
  // Linux only: the game's Proton prefix, when it exists.
  std::optional<std::string> proton_prefix;

  nlohmann::ordered_json to_json() const;
};

// The usable part of an app manifest.
struct AppManifest {
  std::string installdir;
  bool fully_installed = false;
  std::optional<std::string> build_id;
};

// The manifest's AppState, or nothing when `installdir` is missing, empty, or
// could name anything other than one folder below "common".
std::optional<AppManifest> read_app_manifest(const VdfValue& manifest);

// Library folders listed by a libraryfolders.vdf document, in file order:
// both the old form ("1" "D:\\Lib") and the new form ("1" { "path" ... }).
std::vector<std::string> library_paths_from_vdf(const VdfValue& document);

// Folders below a drive or media root where people put Steam libraries.
std::vector<std::string> library_guesses(OsFamily family, std::string_view drive_root);

// The folder's Quorvale.exe, or invalid_game_dir naming the first thing missing.
Result<std::string> validate_game_dir(OsFamily family, std::string_view folder);

// Trims the folder text; an empty result is invalid_input "game folder is empty".
Result<std::filesystem::path> resolve_game_dir(std::string_view text);

// Candidate Steam installation folders, in order, whether or not they exist.
std::vector<std::string> find_steam_roots(const Platform& platform);

// The library's steamapps folder ("steamapps", else "SteamApps").
std::optional<std::string> steamapps_dir(OsFamily family, std::string_view library);

// <library>/steamapps/compatdata/<app id>/pfx, whether or not Steam has made
// it yet (it does at the game's first start).
std::string proton_prefix_path(OsFamily family, std::string_view library, std::uint32_t app_id);

// The prefix above when it exists (POSIX only).
std::optional<std::string> proton_prefix_in(OsFamily family, std::string_view library, std::uint32_t app_id);

// The library holding a game folder of the form <library>/steamapps/common/<name>
// (steamapps and common in any ASCII case), or nothing for any other folder.
std::optional<std::string> library_of_game_dir(OsFamily family, std::string_view game_dir);

// The game in one library, without steam_root, or nothing.
std::optional<GameInstall> find_in_library(OsFamily family, std::uint32_t app_id, std::string_view library);

// Every library folder that discovery looks in, and what it found there.
struct Discovery {
  std::vector<std::string> libraries;
  Result<GameInstall> install;
};
Discovery discover_game(const Context& ctx);

Result<GameInstall> find_game_install(const Context& ctx);
// The detect_game_install command: find_game_install plus its log line.
Result<GameInstall> detect_game_install(const Context& ctx);
Result<GameInstall> resolve_game_path(const Context& ctx, std::string_view path);

}  // namespace qmm
