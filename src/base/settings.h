// Settings fixed when the companion is built. The release executable links
// settings_release.cpp; the test and demo executable links settings_dev.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qmm {

struct Settings {
  std::string service_host;
  std::uint32_t steam_app_id = 0;
  std::uint16_t default_port = 15569;
  std::string version;
  std::string identifier;
  // How long after an install placed its files the companion looks whether
  // they are all still there (an antivirus removes a loader's proxy DLL
  // within moments). The executables use kInstalledFilesCheckDelay; tests
  // that build their own settings need not wait.
  std::chrono::milliseconds installed_files_check_delay{0};
};

inline constexpr std::chrono::milliseconds kInstalledFilesCheckDelay{1000};

}  // namespace qmm
