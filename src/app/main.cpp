// Entry point shared by the release and the test/demo executable.
#include <iostream>
#include <string>
#include <vector>

#include "app/invoke.h"
#include "app/startup.h"
#include "base/context.h"

namespace {

void print_help(const qmm::Settings& settings, const qmm::CommandTable& table) {
  std::cout << "HALCYRON Ver Odevazire " << settings.version << "\n\n"
            << "usage:\n"
            << "  quorvale-mod-manager [--play]                 open the window (--play: play-mode start)\n"
            << "  quorvale-mod-manager --serve [--port N] [--no-open]\n"
            << "                                                serve the page to a browser on 127.0.0.1\n"
            << "  quorvale-mod-manager invoke COMMAND [JSON]    run one command and print its reply\n"
            << "  quorvale-mod-manager --help                   this text\n\n"
            << "commands:\n";
  for (const auto& name : table.names()) std::cout << "  " << name << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  auto platform = qmm::make_os_platform(argc, argv);
  qmm::delete_old_executable(*platform);
  qmm::Context ctx(qmm::build_settings(), *platform);

  const std::vector<std::string> args = platform->arguments();
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    print_help(ctx.settings(), qmm::build_command_table());
    return 0;
  }
  if (!args.empty() && args[0] == "invoke")
    return qmm::run_invoke(ctx, qmm::build_command_table(), {args.begin() + 1, args.end()}, std::cout, std::cerr);

  std::cerr << "The window and the browser bridge are not part of this build yet; use `invoke` (see --help).\n";
  return 2;
}
