#include "steam/save_root.h"

#include "base/text.h"
#include "steam/discovery.h"
#include "base/paths.h"

namespace qmm {

namespace {

// An empty variable would turn into a folder relative to the working folder.
std::optional<std::string> env_folder(const Platform& platform, const char* name) {
  auto value = platform.env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::vector<std::string> windows_bases(const Platform& platform) {
  constexpr OsFamily kWin = OsFamily::windows;
  std::vector<std::string> out;
  if (auto local = env_folder(platform, "LOCALAPPDATA")) {
    if (auto parent = parent_path(kWin, *local)) out.push_back(join_path(kWin, *parent, "LocalLow"));
  }
  if (auto profile = env_folder(platform, "USERPROFILE")) {
    out.push_back(join_path(kWin, join_path(kWin, *profile, "AppData"), "LocalLow"));
  }
  return out;
}

// The game's own prefix first, then any other prefix of the same app in the
// libraries discovery searched (left behind after moving the install).
std::vector<std::string> linux_bases(const Context& ctx) {
  const Discovery discovery = discover_game(ctx);
  if (!discovery.install) return {};
  std::vector<std::string> prefixes;
  if (discovery.install->proton_prefix) prefixes.push_back(*discovery.install->proton_prefix);
  for (const std::string& library : discovery.libraries) {
    if (auto prefix = proton_prefix_in(OsFamily::posix, library, ctx.settings().steam_app_id)) {
      prefixes.push_back(std::move(*prefix));
    }
  }
  std::vector<std::string> out;
  for (const std::string& prefix : prefixes) out.push_back(prefix + "/drive_c/users/steamuser/AppData/LocalLow");
  return out;
}

}  // namespace

nlohmann::ordered_json SaveRoot::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = path;
  out["exists"] = exists;
  out["searched"] = searched;
  return out;
}

std::vector<std::string> save_base_folders(const Context& ctx) {
  if (ctx.platform().family() == OsFamily::windows) return windows_bases(ctx.platform());
  return linux_bases(ctx);
}

std::vector<std::string> save_candidates(OsFamily family, const std::vector<std::string>& bases) {
  std::vector<std::string> out;
  for (const std::string& base : bases) {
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
    if (holds_saves(to_fs_path(candidate))) return SaveRoot{candidate, true, std::move(searched)};
    if (first_existing == nullptr) first_existing = &candidate;
  }
  if (first_existing != nullptr) {
    std::string path = *first_existing;
    return SaveRoot{std::move(path), true, std::move(searched)};
  }
  std::string path = searched.front();
  return SaveRoot{std::move(path), false, std::move(searched)};
}

Result<SaveRoot> find_save_root(const Context& ctx, std::optional<std::string_view> game_dir,
                                const HoldsSaves& holds_saves) {
  if (game_dir) {
    auto checked = resolve_game_dir(*game_dir);
    if (!checked) return fail(std::move(checked.error()));
  }
  std::vector<std::string> searched = save_candidates(ctx.platform().family(), save_base_folders(ctx));
  if (searched.empty()) return fail(CommandError::save_root_not_found({}));
  return choose_save_root(std::move(searched), holds_saves);
}

}  // namespace qmm
