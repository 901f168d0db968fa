#include "commands/bepinex_commands.h"

#include "bepinex/manifest.h"

namespace qmm {

namespace {

Result<Json> check_mod_status(Context& ctx, const Args& args) {
  auto status = mod_status(ctx, args.game_dir());
  if (!status) return fail(std::move(status.error()));
  return status->to_json();
}

}  // namespace

void register_bepinex_commands(CommandTable& table) {
  table.add({.name = "check_mod_status", .args = {{"gameDir", ArgType::game_dir}}, .body = check_mod_status});
}

}  // namespace qmm
