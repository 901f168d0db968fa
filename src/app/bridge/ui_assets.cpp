/*
 * Turns a request path into an embedded page file by binary search over the sorted table.
 */
#include <algorithm>

#include "app/bridge/ui_assets.h"

namespace qmm {

const UiAsset* find_ui_asset(std::string_view request_path) {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  if (request_path.empty()) request_path = "index.html";
  const auto assets = ui_assets();
  const auto it = std::lower_bound(assets.begin(), assets.end(), request_path,
                                   [](const UiAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound yields the first path not below the request, which may be another name.
  if (it == assets.end() || it->path != request_path) return nullptr;
  return &*it;
}

}  // namespace qmm
