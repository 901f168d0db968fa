// Settings of the test and demo executable: the build-time values, except that
// QMM_SERVICE_HOST and QMM_STEAM_APP_ID from the environment point it at the
// stand-in service and the sandbox's Steam tree, and
// QMM_INSTALLED_FILES_CHECK_MS shortens the wait before the installed files
// are checked.
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/settings.h"

namespace qmm {

namespace {

std::optional<std::uint32_t> number_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  std::uint32_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

}  // namespace

Settings build_settings() {
  Settings s{QMM_SERVICE_HOST, QMM_STEAM_APP_ID, QMM_DEFAULT_PORT,
             QMM_VERSION,      QMM_IDENTIFIER,   kInstalledFilesCheckDelay};
  if (const char* host = std::getenv("QMM_SERVICE_HOST"); host != nullptr && *host != '\0') s.service_host = host;
  if (auto id = number_from_env("QMM_STEAM_APP_ID")) s.steam_app_id = *id;
  if (auto ms = number_from_env("QMM_INSTALLED_FILES_CHECK_MS"))
    s.installed_files_check_delay = std::chrono::milliseconds(*ms);
  return s;
}

}  // namespace qmm
