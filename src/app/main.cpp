// Entry point shared by the release and the test/demo executable.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/bridge_protocol.h"
#include "app/os_shell.h"
#include "app/invoke.h"
#include "app/settings.h"
#include "app/variant.h"
#include "app/window/window.h"
#include "app/startup.h"
#include "base/context.h"
#ifdef QMM_WITH_BROWSER_BRIDGE
#include "app/bridge/bridge_http.h"
#endif
#ifdef QMM_WITH_MENU_ENTRY
#include "app/menu_entry.h"
#endif

namespace {

using qmm::add_variant_commands;
using qmm::build_command_table;
using qmm::CommandTable;

// The command list is read from the table passed in, so it includes the variant's additions.
void print_help(const qmm::Settings& settings, const qmm::CommandTable& table) {
  std::cout << "HALCYRON Ver Odevazire " << settings.version << "\n\n"
            << "usage:\n"
            << "  quorvale-mod-manager [--play]                 open the window (--play: play-mode start)\n"
            << "  quorvale-mod-manager --serve [--port N] [--no-open]\n"
            << "                                                serve the page to a browser on 127.0.0.1\n"
            << "  quorvale-mod-manager invoke COMMAND [JSON]    run one command and print its reply\n"
#ifdef QMM_WITH_MENU_ENTRY
            << "  quorvale-mod-manager --remove-menu-entry      remove the menu entry the single file made\n"
#endif
            << "  quorvale-mod-manager --help                   this text\n\n"
            << "commands:\n";
  for (const auto& name : table.names()) std::cout << "  " << name << '\n';
}

// Each mode builds its table here, so help, invoke, the bridge and the window offer the same
// commands.
CommandTable full_table() {
  CommandTable table = build_command_table();
  add_variant_commands(table);
  return table;
}

struct ServeOptions {
  // Empty without --port; the bridge then asks for port 0, which picks a free one.
  std::optional<std::uint16_t> port;
  bool open = true;
};

// `--serve [--port N] [--no-open]`; nothing when an option is unknown or a
// port is not a number from 0 to 65535.
std::optional<ServeOptions> parse_serve_options(const std::vector<std::string>& args) {
  ServeOptions options;
  // Starts at 1 because args[0] is "--serve" itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--no-open") {
      options.open = false;
    } else if (args[i] == "--port" && i + 1 < args.size()) {
      const std::string& text = args[++i];
      unsigned value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // The whole text must be consumed: "80x" stops at the x, "-1" does not parse as unsigned,
      // and "70000" parses but exceeds 65535. The range is tested before the cast below, which
      // would turn 70000 into 4464.
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(value);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

// Platform and context are set up first because every mode uses them; then the first argument
// picks the mode. Usage mistakes return 2.
int main(int argc, char** argv) {
  qmm::attach_parent_console();
  auto platform = qmm::make_os_platform(argc, argv, qmm::variant_platform_options());
  qmm::delete_old_executable(*platform);
  qmm::Context ctx(qmm::build_settings(), *platform);
  qmm::configure_variant_context(ctx);

  // The program name is not part of this list, so args[0] is the first real argument.
  const std::vector<std::string> args = platform->arguments();
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    print_help(ctx.settings(), full_table());
    return 0;
  }
  // Passes on what follows the word "invoke": the command name and its optional JSON.
  if (!args.empty() && args[0] == "invoke")
    return qmm::run_invoke(ctx, full_table(), {args.begin() + 1, args.end()}, std::cout, std::cerr);

#ifdef QMM_WITH_MENU_ENTRY
  if (!args.empty() && args[0] == "--remove-menu-entry") {
    if (args.size() != 1) {
      std::cerr << "usage: --remove-menu-entry\n";
      return 2;
    }
    return qmm::remove_menu_entry(ctx, std::cout, std::cerr);
  }
#endif
  if (!args.empty() && args[0] == "--serve") {
    auto options = parse_serve_options(args);
    if (!options) {
      std::cerr << "usage: --serve [--port N] [--no-open]\n";
      return 2;
    }
#ifdef QMM_WITH_BROWSER_BRIDGE
    // A named variable, so what it holds lasts until the bridge has returned.
    auto running = qmm::hold_running_mark(ctx.settings());
    return qmm::run_browser_bridge(ctx, full_table(), options->port, options->open);
#else
    std::cerr << "This build has no browser bridge.\n";
    return 2;
#endif
  }
  // The page asks launch_args whether this is a play-mode start (--play).
  if (!args.empty() && args[0] != "--play") {
    std::cerr << "unknown option " << args[0] << " (see --help)\n";
    return 2;
  }
#ifdef QMM_WITH_WINDOW
  return qmm::run_window(ctx, full_table(), qmm::variant_shell_options(*platform));
#else
  // Without a window this mode cannot work, so it points to --serve and returns 1, unlike the 2
  // for a usage mistake.
  std::cerr << "This build has no window; `--serve` shows the page in a browser.\n"
            << qmm::shell_failure_message(ctx.settings().service_host) << '\n';
  return 1;
#endif
}
