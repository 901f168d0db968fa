// Settings fixed when the companion is built. The release executable links
// settings_release.cpp; the test and demo executable links settings_dev.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace qmm {

struct Settings {
  std::string service_host;
  std::uint32_t steam_app_id = 0;
  std::uint16_t default_port = 15569;
  std::string version;
  std::string identifier;
};

// Defined once per executable by its settings translation unit.
Settings build_settings();

}  // namespace qmm
