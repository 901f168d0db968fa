/*
 * Adapts three service operations to the command table. A body takes its decoded arguments from
 * Args, calls the operation with the context and turns the outcome into a JSON reply; registration
 * ties the bodies to their names and argument types.
 */
#include "commands/service_commands.h"

#include "commands/reply.h"
#include "support/support_upload.h"
#include "update/self_update.h"

namespace qmm {

namespace {

Result<Json> send_support_logs_command(Context& ctx, const Args& args) {
  return as_reply(send_support_logs(ctx, args.game_dir(), args.text("note"), args.text("character")));
}

Result<Json> check_app_update_command(Context& ctx, const Args&) { return as_reply(check_app_update(ctx)); }

Result<Json> install_app_update_command(Context& ctx, const Args&) {
  auto version = install_app_update(ctx);
  // A failed update returns before the exit below is scheduled, so it does not close the running
  // program.
  if (!version) return fail(std::move(version.error()));
  // The new process already runs; this one closes shortly after answering.
  ctx.exit_app_after(kExitAfterUpdate, 0);
  return as_reply(*version);
}

}  // namespace

void register_service_commands(CommandTable& table) {
  table.add({.name = "send_support_logs",
             .args = {{"gameDir", ArgType::game_dir}, {"note", ArgType::text}, {"character", ArgType::text}},
             .body = send_support_logs_command});
  table.add({.name = "check_app_update", .body = check_app_update_command});
  table.add({.name = "install_app_update", .body = install_app_update_command});
}

}  // namespace qmm
