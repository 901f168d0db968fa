/*
 * Exposes the mod management functions as commands, with thin bodies that pass the game folder and
 * decoded arguments on and wrap the result as JSON. Installing and setting caps first settle their
 * values in a preparation, outside the operation lock, and the bound body then uses them under it.
 * Commands that install, toggle, re-cap or uninstall also refuse while the game runs, whereas the
 * status, update and Proton commands take no lock.
 */
#include "commands/bepinex_commands.h"

#include "bepinex/install.h"
#include "bepinex/manifest.h"
#include "bepinex/toggle.h"
#include "bepinex/update_check.h"
#include "commands/reply.h"

namespace qmm {

namespace {

// Shared by both cap preparations. A key the caller left out or sent as null reaches resolve_caps
// as an empty optional, so that function alone decides how the three inputs combine.
Result<Caps> caps_of(const Args& args) {
  return resolve_caps(args.opt_u32("levelCap"), args.opt_u32("spCap"), args.opt_json("caps"));
}

Result<Json> check_mod_status(Context& ctx, const Args& args) { return as_reply(mod_status(ctx, args.game_dir())); }

// Caps first, so invalid caps download nothing; then the payload, which may
// download for a while, before the lock is tried.
Result<InstallRequest> prepare_install(Context& ctx, const Args& args) {
  auto caps = caps_of(args);
  if (!caps) return fail(std::move(caps.error()));
  auto payload = prepare_payload(ctx);
  if (!payload) return fail(std::move(payload.error()));
  return InstallRequest{*caps, std::move(*payload)};
}

// `request` refers to the value that prepared() stored in the bound body, so it stays valid for
// the whole call and nothing is resolved again under the lock.
Result<Json> install_mod_command(Context& ctx, const Args& args, const InstallRequest& request) {
  return as_reply(install_mod(ctx, args.game_dir(), request));
}

Result<Json> toggle_mod_active_command(Context& ctx, const Args& args) {
  return as_reply(toggle_mod_active(ctx, args.game_dir(), args.boolean("enable")));
}

// Needs no payload, so this is the caps check alone; invalid caps are reported before a busy lock
// or a running game can be.
Result<Caps> prepare_caps(Context&, const Args& args) { return caps_of(args); }

Result<Json> set_mod_caps_command(Context& ctx, const Args& args, const Caps& caps) {
  return as_reply(set_mod_caps(ctx, args.game_dir(), caps));
}

Result<Json> uninstall_mod_command(Context& ctx, const Args& args) {
  return as_reply(uninstall_mod(ctx, args.game_dir()));
}

Result<Json> check_mod_update_command(Context& ctx, const Args& args) {
  return as_reply(check_mod_update(ctx, args.game_dir()));
}

Result<Json> set_proton_override_command(Context& ctx, const Args& args) {
  return as_reply(set_game_proton_override(ctx, args.game_dir()));
}

// One declaration list for the two commands that go through caps_of. Args aborts the process when
// asked for an undeclared key, so a key newly read there has to be added here as well.
const std::vector<ArgDecl> kCapArgs = {{"gameDir", ArgType::game_dir},
                                       {"levelCap", ArgType::opt_u32},
                                       {"spCap", ArgType::opt_u32},
                                       {"caps", ArgType::opt_json}};

}  // namespace

void register_bepinex_commands(CommandTable& table) {
  table.add({.name = "check_mod_status", .args = {{"gameDir", ArgType::game_dir}}, .body = check_mod_status});
  table.add({.name = "install_mod",
             .args = kCapArgs,
             .lock = Lock::operation_running_check,
             .prepare = prepared(prepare_install, install_mod_command)});
  table.add({.name = "toggle_mod_active",
             .args = {{"gameDir", ArgType::game_dir}, {"enable", ArgType::boolean}},
             .lock = Lock::operation_running_check,
             .body = toggle_mod_active_command});
  table.add({.name = "set_mod_caps",
             .args = kCapArgs,
             .lock = Lock::operation_running_check,
             .prepare = prepared(prepare_caps, set_mod_caps_command)});
  table.add({.name = "uninstall_mod",
             .args = {{"gameDir", ArgType::game_dir}},
             .lock = Lock::operation_running_check,
             .body = uninstall_mod_command});
  table.add({.name = "check_mod_update", .args = {{"gameDir", ArgType::game_dir}}, .body = check_mod_update_command});
  table.add(
      {.name = "set_proton_override", .args = {{"gameDir", ArgType::game_dir}}, .body = set_proton_override_command});
}

}  // namespace qmm
