/*
 * Locates the game on disk and describes the install. Discovery goes from Steam roots to their
 * libraries, and in each library from the app manifest to a candidate folder, which counts only
 * once validate_game_dir finds the game's files in it. A path given by hand takes another way in,
 * resolve_game_path, but ends in the same validation and library lookup. detect_game_install joins
 * both: the remembered folder first, then discovery. The functions share no state, and the answers
 * reflect the disk at the time of the call.
 */
#include "steam/discovery.h"
#include "steam/chosen_folder.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "json/write.h"
#include "steam/steam_roots.h"
#include "system/system_rules.h"

namespace qmm {

namespace {

// The explicit length keeps the NUL in the set; a view made from the literal alone would end
// before it.
std::string_view installdir_problem_chars() { return std::string_view("/\\\0", 3); }

}  // namespace

std::string_view game_source_code(GameSource source) {
  switch (source) {
    case GameSource::app_manifest: return "app_manifest";
    case GameSource::common_folder: return "common_folder";
    case GameSource::manual: return "manual";
  }
  // Reached only by a value that none of the cases names.
  return "manual";
}

nlohmann::ordered_json GameInstall::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["game_dir"] = game_dir;
  out["exe_path"] = exe_path;
  // An absent optional is written as null, so the key is there either way.
  out["library_path"] = json::value_or_null(library_path);
  out["steam_root"] = json::value_or_null(steam_root);
  out["build_id"] = json::value_or_null(build_id);
  out["fully_installed"] = fully_installed;
  out["source"] = std::string(game_source_code(source));
  out["proton_prefix"] = json::value_or_null(proton_prefix);
  return out;
}

// A result promises that `installdir` is one plain folder name, ready to be joined to a path.
// Missing flags or a missing build id do not spoil the manifest; only a bad `installdir` does.
std::optional<AppManifest> read_app_manifest(const VdfValue& manifest) {
  const VdfValue* state = vdf_get(manifest, "AppState");
  if (state == nullptr) return std::nullopt;
  const std::string* installdir = vdf_get_text(*state, "installdir");
  // The folder is joined below steamapps/common: anything that could climb
  // out of it or name a nested path is not trusted. A NUL would silently
  // shorten the path the system looks at.
  if (installdir == nullptr || installdir->empty() || *installdir == "." || *installdir == ".." ||
      installdir->find_first_of(installdir_problem_chars()) != std::string::npos) {
    return std::nullopt;
  }
  AppManifest out;
  out.installdir = *installdir;
  if (const std::string* flags = vdf_get_text(*state, "StateFlags")) {
    const auto value = vdf_u32(*flags);
    // Tests one bit, not the whole number: "6" is 4 + 2 and counts as installed, "2" does not, and
    // neither does text that is no number.
    out.fully_installed = value && (*value & 4u) != 0;
  }
  if (const std::string* build = vdf_get_text(*state, "buildid")) out.build_id = *build;
  return out;
}

// Only cleans up the text; whether the folder exists or holds the game is for validate_game_dir to
// say.
Result<std::filesystem::path> resolve_game_dir(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return fail(CommandError::invalid_input("game folder is empty"));
  return to_fs_path(trimmed);
}

// The checks go from the folder to its contents, so the reason given names the first thing
// missing. Success returns the path of the executable, which callers store as it is.
Result<std::string> validate_game_dir(OsFamily family, std::string_view folder) {
  const auto invalid = [&](std::string reason) {
    return fail(CommandError::invalid_game_dir(std::string(folder), std::move(reason)));
  };
  if (!is_directory_at(folder)) return invalid("folder does not exist");
  std::string exe = join_path(family, folder, kGameExeName);
  if (!is_regular_file_at(exe)) return invalid(fmt::format("{} not found", kGameExeName));
  if (!is_regular_file_at(join_path(family, folder, kGameAssemblyName))) {
    return invalid(fmt::format("{} not found (not an IL2CPP build)", kGameAssemblyName));
  }
  if (!is_directory_at(join_path(family, folder, kGameDataFolder))) return invalid("Quorvale_Data folder not found");
  return exe;
}

// The two spellings are different folders on a case-sensitive file system. Build further paths on
// the result, not on a spelling of your own.
std::optional<std::string> steamapps_dir(OsFamily family, std::string_view library) {
  for (std::string_view name : {"steamapps", "SteamApps"}) {
    std::string folder = join_path(family, library, name);
    if (is_directory_at(folder)) return folder;
  }
  return std::nullopt;
}

// Gives a path whether or not anything is there: library "/games/lib" and app 12345 give
// "/games/lib/steamapps/compatdata/12345/pfx". Use proton_prefix_in when the prefix has to exist.
std::string proton_prefix_path(OsFamily family, std::string_view library, std::uint32_t app_id) {
  const std::string steamapps = steamapps_dir(family, library).value_or(join_path(family, library, "steamapps"));
  return fmt::format("{}/compatdata/{}/pfx", steamapps, app_id);
}

// Nothing is an ordinary answer even where games run in Proton, as the prefix is created only when
// the game is first run.
std::optional<std::string> proton_prefix_in(OsFamily family, std::string_view library, std::uint32_t app_id) {
  if (!system_rules(family).games_run_in_proton()) return std::nullopt;
  if (!steamapps_dir(family, library)) return std::nullopt;
  std::string prefix = proton_prefix_path(family, library, app_id);
  if (!is_directory_at(prefix)) return std::nullopt;
  return prefix;
}

// Judges by the names of the two folders above the game: "/games/lib/steamapps/common/X" gives
// "/games/lib", whatever X is. A path too short to have both gives nothing.
std::optional<std::string> library_of_game_dir(OsFamily family, std::string_view game_dir) {
  const auto common = parent_path(family, game_dir);
  if (!common) return std::nullopt;
  const auto steamapps = parent_path(family, *common);
  if (!steamapps) return std::nullopt;
  const std::vector<std::string> names = path_components(family, *common);
  const std::vector<std::string> above = path_components(family, *steamapps);
  if (names.empty() || above.empty() || !equals_ascii_ci(names.back(), "common") ||
      !equals_ascii_ci(above.back(), "steamapps")) {
    return std::nullopt;
  }
  return parent_path(family, *steamapps);
}

std::optional<GameInstall> find_in_library(OsFamily family, std::uint32_t app_id, std::string_view library) {
  const auto steamapps = steamapps_dir(family, library);
  if (!steamapps) return std::nullopt;

  // An unreadable or malformed manifest is the same as none.
  std::optional<AppManifest> manifest;
  if (auto text = read_utf8_file(join_path(family, *steamapps, fmt::format("appmanifest_{}.acf", app_id)))) {
    if (auto doc = parse_vdf(*text)) manifest = read_app_manifest(*doc);
  }

  struct Candidate {
    std::string folder;
    GameSource source;
  };
  const std::string common = join_path(family, *steamapps, "common");
  std::vector<Candidate> candidates;
  // Order matters, as the first candidate to pass validation is returned. The manifest knows the
  // real folder name; the fixed name is the fallback for a missing manifest or one whose folder
  // fails the check.
  if (manifest) candidates.push_back({join_path(family, common, manifest->installdir), GameSource::app_manifest});
  candidates.push_back({join_path(family, common, kGameFolderName), GameSource::common_folder});

  for (Candidate& candidate : candidates) {
    auto exe = validate_game_dir(family, candidate.folder);
    if (!exe) continue;
    GameInstall install;
    install.game_dir = std::move(candidate.folder);
    install.exe_path = std::move(*exe);
    install.library_path = std::string(library);
    install.source = candidate.source;
    // The manifest's details are used even when the fallback folder won, so `source` tells how the
    // folder was found, not whether a manifest was read.
    if (manifest) {
      install.build_id = manifest->build_id;
      install.fully_installed = manifest->fully_installed;
    }
    install.proton_prefix = proton_prefix_in(family, library, app_id);
    return install;
  }
  return std::nullopt;
}

Discovery discover_game(const Context& ctx) {
  const Platform& platform = ctx.platform();
  const OsFamily family = platform.family();
  const std::vector<std::string> candidates = find_steam_roots(platform);
  const std::vector<std::string> roots = canonical_dirs(family, candidates);
  // The error carries the places that were tried, not the empty list of roots.
  if (roots.empty()) return Discovery{{}, fail(CommandError::steam_not_found(candidates))};

  std::vector<std::string> libraries = canonical_dirs(family, library_candidates(platform, roots));
  for (const std::string& library : libraries) {
    if (auto install = find_in_library(family, ctx.settings().steam_app_id, library)) {
      // The first Steam installation found, whichever one lists this library.
      install->steam_root = roots.front();
      // The move takes the very vector the loop walks over, so it has to happen on the way out.
      return Discovery{std::move(libraries), std::move(*install)};
    }
  }
  // Built before the return because it reads `libraries`: a braced list is evaluated left to
  // right, so there the vector would already have been moved away.
  auto error = CommandError::game_not_found(libraries);
  return Discovery{std::move(libraries), fail(std::move(error))};
}

Result<GameInstall> find_game_install(const Context& ctx) { return discover_game(ctx).install; }

Result<GameInstall> detect_game_install(const Context& ctx) {
  // The folder the player picked by hand comes first; one that is no longer
  // a game folder (moved, or on a drive not plugged in) leaves discovery to
  // Steam's libraries and stays remembered.
  if (auto chosen = remembered_game_folder(ctx)) {
    // The remembered text goes through the same resolution as a path given by hand, so a stored
    // library folder or executable path works too.
    if (auto install = resolve_game_path(ctx, *chosen)) {
      ctx.emit_log(fmt::format("Found Quorvale at {}", install->game_dir));
      return install;
    }
  }
  auto install = find_game_install(ctx);
  if (install) ctx.emit_log(fmt::format("Found Quorvale at {}", install->game_dir));
  return install;
}

namespace {

// Nothing when the path runs out of parents before `n` steps.
std::optional<std::string> nth_ancestor(OsFamily family, std::string_view path, int n) {
  std::optional<std::string> current(path);
  for (int i = 0; i < n && current; ++i) current = parent_path(family, *current);
  return current;
}

}  // namespace

// Tries readings of `path` in turn: the executable, the game folder itself, a Steam library, and
// last a folder that holds the game folder. `steam_root` is not filled in on this route;
// discover_game does that.
Result<GameInstall> resolve_game_path(const Context& ctx, std::string_view path) {
  const OsFamily family = ctx.platform().family();
  const std::uint32_t app_id = ctx.settings().steam_app_id;

  // The user may have picked Quorvale.exe itself.
  std::string folder(path);
  if (is_regular_file_at(path)) {
    if (auto parent = parent_path(family, path)) folder = std::move(*parent);
  }

  auto checked = validate_game_dir(family, folder);
  if (checked) {
    // library/steamapps/common/<name>: report it as that library's install.
    if (auto library = nth_ancestor(family, folder, 3)) {
      auto install = find_in_library(family, app_id, *library);
      // The library's own install may be another folder: with a picked copy "common/Old" beside
      // the one the manifest names, the lookup returns the latter. Without this comparison the
      // player's choice would be swapped silently.
      if (install && same_path(family, install->game_dir, folder)) return *install;
    }
    GameInstall manual;
    manual.game_dir = folder;
    manual.exe_path = std::move(*checked);
    // No manifest speaks for this folder, so passing validation has to be enough. Library, build
    // id and prefix stay unset.
    manual.fully_installed = true;
    manual.source = GameSource::manual;
    return manual;
  }

  // The user may have picked the library, or the folder holding the game.
  if (auto install = find_in_library(family, app_id, folder)) return *install;
  const std::string nested = join_path(family, folder, kGameFolderName);
  // The recursion ends after one step: `nested` has just passed the check that the inner call
  // makes first.
  if (validate_game_dir(family, nested)) return resolve_game_path(ctx, nested);
  // Reports the first check, so the message is about the folder the player picked and not the
  // nested guess.
  return fail(std::move(checked.error()));
}

}  // namespace qmm
