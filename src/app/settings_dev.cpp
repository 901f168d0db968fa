// Settings of the test and demo executable: the build-time values, except that
// QMM_SERVICE_HOST and QMM_STEAM_APP_ID from the environment point it at the
// stand-in service and the sandbox's Steam tree.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "base/settings.h"

namespace qmm {

Settings build_settings() {
  Settings s{QMM_SERVICE_HOST, QMM_STEAM_APP_ID, QMM_DEFAULT_PORT, QMM_VERSION, QMM_IDENTIFIER};
  if (const char* host = std::getenv("QMM_SERVICE_HOST"); host != nullptr && *host != '\0') s.service_host = host;
  if (const char* id = std::getenv("QMM_STEAM_APP_ID"); id != nullptr) {
    std::string_view text(id);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) s.steam_app_id = value;
  }
  return s;
}

}  // namespace qmm
