/*
 * Compares the plugin recorded for a game folder with the announced one. check_mod_update gathers
 * the inputs, and decide_mod_update works on those values alone, without touching disk or network.
 */
#include "bepinex/update_check.h"

#include "bepinex/layout.h"
#include "json/write.h"
#include "platform/sha256.h"

namespace qmm {

namespace {

bool is_installed(ModState state) {
  return state == ModState::enabled || state == ModState::disabled || state == ModState::broken;
}

}  // namespace

nlohmann::ordered_json ModUpdate::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["installed_version"] = json::value_or_null(installed_version);
  j["latest_version"] = json::value_or_null(latest_version);
  j["reachable"] = reachable;
  j["update_available"] = update_available;
  return j;
}

ModUpdate decide_mod_update(const ModStatus& status, const std::optional<LatestClient>& latest,
                            const std::optional<std::string>& installed_sha256) {
  ModUpdate update;
  update.installed_version = status.plugin_version;
  // Without an announcement the answer keeps the installed version, with reachable and
  // update_available both false.
  if (!latest) return update;
  update.latest_version = latest->version;
  update.reachable = true;
  if (!is_installed(status.state)) return update;
  // Each emptiness test must precede its dereference. The digests are compared as optionals, so an
  // empty installed digest differs from an announced one and counts as an update.
  update.update_available = !status.plugin_version || *status.plugin_version != latest->version ||
                            !status.plugin_size || *status.plugin_size != latest->size ||
                            (latest->sha256 && installed_sha256 != latest->sha256);
  return update;
}

Result<ModUpdate> check_mod_update(Context& ctx, const std::filesystem::path& game_dir) {
  auto status = mod_status(ctx, game_dir);
  if (!status) return fail(std::move(status.error()));
  const std::optional<LatestClient> latest = fetch_latest_client(ctx);

  // The plugin's digest matters only when the announcement names one.
  std::optional<std::string> digest;
  if (latest && latest->sha256 && status->plugin_present) {
    // A failed hash is not an error: digest stays empty, which decide_mod_update treats as a
    // mismatch.
    if (auto hashed = sha256_file(plugin_file_path(game_dir))) digest = std::move(*hashed);
  }
  return decide_mod_update(*status, latest, digest);
}

}  // namespace qmm
