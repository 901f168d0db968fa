/*
 * Turns LocalLow base folders into an ordered list of save folder candidates and picks one of
 * them. find_save_root drives the chain: it checks the game folder, gathers the bases, expands
 * them with save_candidates and hands the list to choose_save_root. Order matters throughout,
 * since of several equally good candidates the earliest wins.
 */
#include "steam/save_root.h"

#include "base/paths.h"
#include "base/text.h"
#include "steam/discovery.h"
#include "system/system_rules.h"

namespace qmm {

std::vector<std::string> game_proton_prefixes(const Context& ctx, std::optional<std::string_view> game_dir) {
  constexpr OsFamily kPosix = OsFamily::posix;
  std::vector<std::string> libraries;
  if (game_dir) {
    // A folder that cannot be made canonical is still tried as written.
    const std::string folder = canonical_text(kPosix, *game_dir).value_or(std::string(*game_dir));
    if (auto library = library_of_game_dir(kPosix, folder)) libraries.push_back(std::move(*library));
  }
  const Discovery discovery = discover_game(ctx);
  if (discovery.install && discovery.install->library_path) libraries.push_back(*discovery.install->library_path);
  // Tests the game's own libraries alone, so it must run before the others are appended; after
  // that, any Steam library would produce a prefix for a game nobody found.
  if (libraries.empty()) return {};
  libraries.insert(libraries.end(), discovery.libraries.begin(), discovery.libraries.end());

  std::vector<std::string> out;
  for (const std::string& library : libraries) {
    std::string prefix = proton_prefix_path(kPosix, library, ctx.settings().steam_app_id);
    bool seen = false;
    // The game's library can also be in the discovery list; the first occurrence keeps its place.
    for (const std::string& earlier : out) seen = seen || same_path(kPosix, earlier, prefix);
    if (!seen) out.push_back(std::move(prefix));
  }
  return out;
}

nlohmann::ordered_json SaveRoot::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = path;
  out["exists"] = exists;
  out["searched"] = searched;
  return out;
}

std::vector<std::string> save_base_folders(const Context& ctx, std::optional<std::string_view> game_dir) {
  return system_rules(ctx).save_bases(ctx.platform(), [&] { return game_proton_prefixes(ctx, game_dir); });
}

std::vector<std::string> save_candidates(OsFamily family, const std::vector<std::string>& bases) {
  std::vector<std::string> out;
  for (const std::string& base : bases) {
    // Base B yields B/Venmor/Quorvale, then B/Quorvale/Quorvale, before the next base is expanded.
    for (std::string_view company : {"Venmor", "Quorvale"}) {
      std::string candidate = join_path(family, join_path(family, base, company), "Quorvale");
      bool seen = false;
      for (const std::string& earlier : out) seen = seen || same_path(family, earlier, candidate);
      if (!seen) out.push_back(std::move(candidate));
    }
  }
  return out;
}

SaveRoot choose_save_root(std::vector<std::string> searched, const HoldsSaves& holds_saves) {
  const std::string* first_existing = nullptr;
  for (const std::string& candidate : searched) {
    if (!is_directory_at(candidate)) continue;
    // candidate refers into searched. Braced initialisers run left to right, so the path is copied
    // before the vector is moved away.
    if (holds_saves(to_fs_path(candidate))) return SaveRoot{candidate, true, std::move(searched)};
    if (first_existing == nullptr) first_existing = &candidate;
  }
  if (first_existing != nullptr) {
    std::string path = *first_existing;
    return SaveRoot{std::move(path), true, std::move(searched)};
  }
  // No candidate is a directory, so the first is reported with exists false. front() needs the
  // non-empty list that find_save_root checks for.
  std::string path = searched.front();
  return SaveRoot{std::move(path), false, std::move(searched)};
}

Result<SaveRoot> find_save_root(const Context& ctx, std::optional<std::string_view> game_dir,
                                const HoldsSaves& holds_saves) {
  std::optional<std::string> game_folder;
  if (game_dir) {
    auto checked = resolve_game_dir(*game_dir);
    if (!checked) return fail(std::move(checked.error()));
    game_folder = from_fs_path(*checked);
  }
  std::vector<std::string> searched = save_candidates(ctx.platform().family(), save_base_folders(ctx, game_folder));
  if (searched.empty()) return fail(CommandError::save_root_not_found({}));
  return choose_save_root(std::move(searched), holds_saves);
}

}  // namespace qmm
