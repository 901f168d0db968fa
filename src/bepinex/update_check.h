// Whether the plugin in the game folder is the one the community service
// announces. Only reads; an unreachable service is an answer, not a failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "bepinex/manifest.h"
#include "bepinex/payload.h"

namespace qmm {

struct ModUpdate {
  std::optional<std::string> installed_version;
  std::optional<std::string> latest_version;
  bool reachable = false;
  bool update_available = false;

  // Members in declaration order, absent values as null.
  nlohmann::ordered_json to_json() const;
};

// The answer for a status and an announcement (nothing when none was
// obtained). For an installed mod (enabled, disabled, broken) an update is
// available when the recorded version or the plugin's size differs from the
// announcement, either is unknown, or the announcement names a digest and
// `installed_sha256` is not it.
ModUpdate decide_mod_update(const ModStatus& status, const std::optional<LatestClient>& latest,
                            const std::optional<std::string>& installed_sha256);

// The body of check_mod_update: fails only with the status check's error
// (then the service is not asked).
Result<ModUpdate> check_mod_update(Context& ctx, const std::filesystem::path& game_dir);

}  // namespace qmm
