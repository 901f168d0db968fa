#include "app/window/browser_app_window.h"

#include <atomic>
#include <chrono>

#include "app/bridge/bridge_http.h"
#include "app/os_shell.h"
#include "base/paths.h"
#include "system/system_rules.h"

namespace qmm {

namespace {

using namespace std::chrono_literals;

// Long enough for a reload of the page, short enough that a closed window
// soon lets the setup program replace the executable.
constexpr auto kPageGoneGrace = 3000ms;
// A browser that never shows the page must not leave the companion running
// unseen for ever.
constexpr auto kNoPageTimeout = 120'000ms;

// The app window, else the default browser. On success, a file to remove
// when the companion ends (the default browser's forwarding page), or an
// empty path.
std::expected<std::filesystem::path, std::string> show_page(Context& ctx, const std::string& url) {
  const auto browser = find_app_browser(ctx.platform(), [](const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  });
  const auto profile = browser_profile_dir(ctx.platform(), ctx.settings());
  if (browser && profile) {
    std::error_code ec;
    std::filesystem::create_directories(*profile, ec);
    if (ctx.platform().start_detached(*browser, app_window_arguments(url, *profile))) return std::filesystem::path();
  }
  auto opened = open_in_default_browser(ctx, url);
  if (!opened) return std::unexpected("No browser could be started: " + opened.error() + ".");
  return *opened;
}

}  // namespace

std::vector<std::filesystem::path> app_browser_candidates(const Platform& platform) {
  return system_rules(platform.family()).app_browsers(platform);
}

std::optional<std::filesystem::path> find_app_browser(const Platform& platform,
                                                      const std::function<bool(const std::filesystem::path&)>& exists) {
  for (const auto& candidate : app_browser_candidates(platform))
    if (exists(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::filesystem::path> browser_profile_dir(const Platform& platform, const Settings& settings) {
  auto base = system_rules(platform.family()).browser_profile_base(platform);
  if (!base) return std::nullopt;
  return *base / to_fs_path(settings.identifier) / "browser";
}

std::vector<std::string> app_window_arguments(std::string_view url, const std::filesystem::path& profile) {
  return {
      "--app=" + std::string(url),  "--user-data-dir=" + from_fs_path(profile),
      "--window-size=440,680",      "--no-first-run",
      "--no-default-browser-check",
  };
}

int run_app_window(Context& ctx, CommandTable table, const ShellOptions& options) {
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
  auto shown = show_page(ctx, bridge.opening_url(options.start_page));
  if (!shown) {
    ctx.set_exit_handler({});
    show_failure(failure + "\n" + shown.error());
    return 1;
  }
  bridge.serve();
  ctx.set_exit_handler({});
  if (!shown->empty()) {
    std::error_code ignored;
    std::filesystem::remove(*shown, ignored);
  }
  return exit_code;
}

}  // namespace qmm
