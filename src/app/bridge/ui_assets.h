// The page's files, embedded in the executable at build time (ui/ through
// cmake/embed_ui.cmake).
#pragma once

#include <span>
#include <string_view>

namespace qmm {

struct UiAsset {
  std::string_view path;  // relative to ui/, "/" separated, e.g. "fonts/cinzel.woff2"
  std::span<const unsigned char> bytes;

  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// Sorted by path.
std::span<const UiAsset> ui_assets();

// The file a request path names ("/" and "" name "index.html"), or null. The
// lookup is by exact name in the embedded table, so no request path can reach
// anything outside the page.
const UiAsset* find_ui_asset(std::string_view request_path);

}  // namespace qmm
