// Addresses on the community service. Every request goes over HTTPS to the
// service host (a build setting, which may carry a port).
#pragma once

#include <string>
#include <string_view>

#include "base/settings.h"

namespace qmm {

// "https://" + host + path; `path` starts with "/".
inline std::string service_url(const Settings& settings, std::string_view path) {
  std::string url = "https://";
  url += settings.service_host;
  url += path;
  return url;
}

}  // namespace qmm
