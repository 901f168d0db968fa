// Keeping the companion itself current: comparing the running version with
// the service's announcement, and replacing the running executable with the
// announced one.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

// How long the application keeps running after a successful update has
// answered, so that the answer reaches the page.
inline constexpr std::chrono::milliseconds kExitAfterUpdate{400};

struct AppUpdateCheck {
  std::string current;
  std::optional<std::string> latest;
  bool reachable = false;
  bool update_available = false;
  // When an update is available but this copy cannot replace itself (it
  // cannot write beside its executable): the message that says how to update.
  std::optional<std::string> install_blocked;

  // {current, latest, reachable, update_available, install_blocked} in this order.
  nlohmann::ordered_json to_json() const;
};

// Never fails: an unusable announcement is reachable false.
AppUpdateCheck check_app_update(Context& ctx);

// Downloads the announced version, swaps it in place of the running
// executable (which stays beside it with ".old" appended), updates the
// uninstall registrations of an installed copy on Windows and starts the new
// executable. Returns the new version; the caller then ends the application.
Result<std::string> install_app_update(Context& ctx);

}  // namespace qmm
