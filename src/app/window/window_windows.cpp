// The Windows window: the browser app window (browser_app_window.cpp), since the
// WebView2 SDK is not packaged for our toolchain.
#include "app/window/browser_app_window.h"
#include "app/window/window.h"

namespace qmm {

int run_window(Context& ctx, CommandTable table, const ShellOptions& options) {
  return run_app_window(ctx, std::move(table), options);
}

}  // namespace qmm
