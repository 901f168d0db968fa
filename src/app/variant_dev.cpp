// The test and demo executable: commands the smoke page and the benchmark use
// to drive and observe a running shell, and start options from the
// environment.
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

#include "app/invoke.h"
#include "app/variant.h"
#include "base/paths.h"

namespace qmm {

namespace {

// dev_emit_log {message}: sends one progress line, answers null.
Result<Json> dev_emit_log(Context& ctx, const Args& args) {
  ctx.emit_log(args.text("message"));
  return Json();
}

// dev_report {event, detail?}: one line "qmm-dev: EVENT UNIX_NANOS DETAIL" on
// stderr, where a test or benchmark reads what the page saw and when.
Result<Json> dev_report(Context&, const Args& args) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto detail = args.opt_json("detail");
  std::cerr << ("qmm-dev: " + args.text("event") + " " + std::to_string(nanos) + " " +
                compact_json(Json(detail.value_or(nullptr))) + "\n")
            << std::flush;
  return Json();
}

// dev_exit {code?}: asks the shell to end the process with `code`.
Result<Json> dev_exit(Context& ctx, const Args& args) {
  ctx.exit_app(static_cast<int>(args.opt_u32("code").value_or(0) & 0xff));
  return Json();
}

// QMM_DEV_COMMIT_STOP="pause:N" or "fail:N" stops an install's commit before
// its Nth step (from 1), so crash tests can interrupt it at a known point:
// "pause" reports "qmm-dev: commit-paused STEP" on stderr and waits to be
// killed (failing the step after a minute), "fail" fails the step at once.
void install_commit_stop(Context& ctx) {
  const char* setting = std::getenv("QMM_DEV_COMMIT_STOP");
  if (setting == nullptr) return;
  const std::string_view text(setting);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view mode = text.substr(0, colon);
  const std::string_view number = text.substr(colon + 1);
  unsigned stop_at = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), stop_at);
  if (ec != std::errc() || end != number.data() + number.size() || stop_at == 0) return;
  if (mode != "pause" && mode != "fail") return;
  const bool pause = mode == "pause";
  auto seen = std::make_shared<unsigned>(0);
  ctx.set_commit_step_hook([=](std::string_view step) -> Status {
    if (++*seen != stop_at) return {};
    if (pause) {
      std::cerr << "qmm-dev: commit-paused " << step << "\n" << std::flush;
      std::this_thread::sleep_for(std::chrono::minutes(1));
    }
    return fail(CommandError::io_text("test stop before " + std::string(step), "stopped by QMM_DEV_COMMIT_STOP"));
  });
}

}  // namespace

void add_variant_commands(CommandTable& table) {
  table.add({.name = "dev_emit_log", .args = {{"message", ArgType::text}}, .body = dev_emit_log});
  table.add(
      {.name = "dev_report", .args = {{"event", ArgType::text}, {"detail", ArgType::opt_json}}, .body = dev_report});
  table.add({.name = "dev_exit", .args = {{"code", ArgType::opt_u32}}, .body = dev_exit});
}

void configure_variant_context(Context& ctx) { install_commit_stop(ctx); }

ShellOptions variant_shell_options(const Platform& platform) {
  ShellOptions options;
  if (auto page = platform.env("QMM_START_PAGE"); page && !page->empty()) options.start_page = *page;
  if (auto shot = platform.env("QMM_SCREENSHOT"); shot && !shot->empty()) options.screenshot = to_fs_path(*shot);
  return options;
}

// Read before the platform exists, so through the C library: the tests'
// build folders have plain names.
PlatformOptions variant_platform_options() {
  PlatformOptions options;
  if (const char* tools = std::getenv("QMM_TOOLS_DIR"); tools != nullptr && *tools != '\0')
    options.tools_folder = to_fs_path(tools);
  return options;
}

}  // namespace qmm
