// The Windows window: the browser bridge on 127.0.0.1, shown in an app window
// of Edge (else Chrome, else the default browser). The companion ends a few
// seconds after the last page went away.
#include <atomic>
#include <chrono>
#include <filesystem>

#include "app/app_window.h"
#include "app/bridge_http.h"
#include "app/browser_open.h"
#include "app/shell.h"
#include "base/paths.h"

namespace qmm {

namespace {

using namespace std::chrono_literals;

// Long enough for a reload of the page, short enough that a closed window
// soon lets the setup program replace the executable.
constexpr auto kPageGoneGrace = 3000ms;
// A browser that never shows the page must not leave the companion running
// unseen for ever.
constexpr auto kNoPageTimeout = 120'000ms;

std::expected<void, std::string> show_page(Context& ctx, const std::string& url) {
  const auto browser = find_app_browser(ctx.platform(), [](const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  });
  const auto profile = browser_profile_dir(ctx.platform(), ctx.settings());
  if (browser && profile) {
    std::error_code ec;
    std::filesystem::create_directories(*profile, ec);
    if (ctx.platform().start_detached(*browser, app_window_arguments(url, *profile))) return {};
  }
  auto opened = open_in_default_browser(ctx, url);
  if (!opened) return std::unexpected("No browser could be started: " + opened.error() + ".");
  return {};
}

}  // namespace

int run_window(Context& ctx, CommandTable table, const ShellOptions& options) {
  auto running = hold_running_mark(ctx.settings());
  const std::string failure = shell_failure_message(ctx.settings().service_host);
  auto secret = make_bridge_secret();
  if (!secret) {
    show_failure(failure + "\nThe system's random source could not be read.");
    return 1;
  }
  CommandRunner runner(std::move(table), ctx, game_running_check());
  HttpBridge bridge(ctx, runner, *secret, {.end_when_page_gone = kPageGoneGrace, .end_without_page = kNoPageTimeout});
  auto bound = bridge.bind(0);
  if (!bound) {
    show_failure(failure + "\nThe page cannot be served: " + bound.error() + ".");
    return 1;
  }
  std::atomic<int> exit_code{0};
  ctx.set_exit_handler([&](int code) {
    exit_code = code;
    bridge.stop();
  });
  if (auto shown = show_page(ctx, bridge.opening_url(options.start_page)); !shown) {
    ctx.set_exit_handler({});
    show_failure(failure + "\n" + shown.error());
    return 1;
  }
  bridge.serve();
  ctx.set_exit_handler({});
  return exit_code;
}

}  // namespace qmm
