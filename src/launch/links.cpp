#include "launch/links.h"

#include <fmt/format.h>

#include "backup/backups.h"
#include "base/paths.h"
#include "fsops/fsops.h"
#include "launch/launch.h"
#include "process/tools.h"
#include "system/system_rules.h"

namespace qmm {

namespace {

bool is_link_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(":/._-?=#").find(c) != std::string_view::npos;
}

}  // namespace

Status check_service_link(std::string_view service_host, std::string_view url) {
  const std::string root = fmt::format("https://{}", service_host);
  bool allowed = url == root || url.starts_with(root + "/");
  for (char c : url) allowed = allowed && is_link_char(c);
  if (!allowed) return fail(CommandError::invalid_input(fmt::format("not a {} link: {}", service_host, url)));
  return {};
}

Status open_link(Context& ctx, std::string_view url) {
  if (auto allowed = check_service_link(ctx.settings().service_host, url); !allowed) return allowed;
  return open_with_shell(ctx, url);
}

Status open_backups_folder(Context& ctx) {
  auto folder = backups_folder(ctx);
  if (!folder) return fail(std::move(folder.error()));
  if (auto made = create_folders(*folder); !made) return fail(std::move(made.error()));
  const std::string shown = display_path(*folder);
  const OpenerCall call = system_rules(ctx).folder_opener(shown);
  auto exit_code = run_and_wait(ctx, call.program, call.args);
  if (!exit_code) return fail(CommandError::launch(fmt::format("could not open {}: {}", shown, exit_code.error().describe())));
  if (call.exit_code_counts && *exit_code != 0)
    return fail(CommandError::launch(fmt::format("could not open {}: {} ended with code {}", shown, call.program, *exit_code)));
  return {};
}

}  // namespace qmm
