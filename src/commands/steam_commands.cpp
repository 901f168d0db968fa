#include "commands/steam_commands.h"

#include <fmt/format.h>

#include "backup/saves.h"
#include "steam/discovery.h"
#include "steam/os_paths.h"
#include "steam/running.h"
#include "steam/save_root.h"

namespace qmm {

namespace {

Result<Json> detect_game_install(Context& ctx, const Args&) {
  auto install = find_game_install(ctx);
  if (!install) return fail(std::move(install.error()));
  ctx.emit_log(fmt::format("Found Quorvale at {}", install->game_dir));
  return install->to_json();
}

Result<Json> resolve_game_path_command(Context& ctx, const Args& args) {
  auto install = resolve_game_path(ctx, from_fs_path(args.game_dir("path")));
  if (!install) return fail(std::move(install.error()));
  return install->to_json();
}

Result<Json> get_save_root(Context& ctx, const Args& args) {
  const std::optional<std::string> game_dir = args.opt_text("gameDir");
  auto root = find_save_root(ctx, game_dir ? std::optional<std::string_view>(*game_dir) : std::nullopt, has_saves);
  if (!root) return fail(std::move(root.error()));
  return root->to_json();
}

Result<Json> is_game_running_command(Context& ctx, const Args&) { return Json(is_game_running(ctx)); }

}  // namespace

void register_steam_commands(CommandTable& table) {
  table.add(Command{"detect_game_install", {}, Lock::none, detect_game_install, {}, false});
  table.add(Command{"resolve_game_path", {{"path", ArgType::game_dir}}, Lock::none, resolve_game_path_command, {}, false});
  table.add(Command{"get_save_root", {{"gameDir", ArgType::opt_text}}, Lock::none, get_save_root, {}, false});
  table.add(Command{"is_game_running", {}, Lock::none, is_game_running_command, {}, false});
  table.set_running_check([](Context& ctx) { return is_game_running(ctx); });
}

}  // namespace qmm
