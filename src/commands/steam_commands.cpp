/*
 * Exposes game discovery as commands: thin bodies read the decoded arguments, call the discovery
 * functions with the shared context and hand the result to as_reply. Two bodies also change the
 * remembered game folder, and there the order matters: a path is resolved before it is stored, and
 * forgetting happens before the folder is read back.
 */
#include "commands/steam_commands.h"

#include "backup/saves.h"
#include "base/paths.h"
#include "commands/reply.h"
#include "steam/chosen_folder.h"
#include "steam/discovery.h"
#include "steam/running.h"
#include "steam/save_root.h"

namespace qmm {

namespace {

Result<Json> detect_game_install_command(Context& ctx, const Args&) { return as_reply(detect_game_install(ctx)); }

// A folder the player typed or picked: "~" is their home folder, and with
// `remember` a folder that proves to be the game is tried first next time.
Result<Json> resolve_game_path_command(Context& ctx, const Args& args) {
  // The decoded path is turned back into text because "~" has to be expanded before the folder is
  // looked at.
  const std::string path =
      expand_home(ctx.platform().family(), from_fs_path(args.game_dir("path")), ctx.platform().home_dir());
  auto install = resolve_game_path(ctx, path);
  if (!install) return fail(std::move(install.error()));
  // A missing flag counts as false. What gets stored is the resolved game_dir, not the text that
  // was passed in, and a path that failed to resolve has already returned.
  if (args.opt_boolean("remember").value_or(false)) {
    // Failing to store the folder fails the whole call, even though the game was found.
    if (auto kept = remember_game_folder(ctx, install->game_dir); !kept) return fail(std::move(kept.error()));
  }
  return as_reply(*install);
}

// The remembered game folder (null when none), after forgetting it when asked.
Result<Json> remembered_game_folder_command(Context& ctx, const Args& args) {
  // A failed forget ends the call with its error, so the lookup below is not reached.
  if (args.opt_boolean("forget").value_or(false)) {
    if (auto forgotten = forget_game_folder(ctx); !forgotten) return fail(std::move(forgotten.error()));
  }
  return as_reply(remembered_game_folder(ctx));
}

Result<Json> folder_chooser_command(Context& ctx, const Args&) { return as_reply(folder_chooser_available(ctx)); }

Result<Json> choose_folder_command(Context& ctx, const Args&) { return as_reply(choose_game_folder(ctx)); }

Result<Json> get_save_root(Context& ctx, const Args& args) {
  const std::optional<std::string> game_dir = args.opt_text("gameDir");
  // The view borrows the text of game_dir, which is why that is a named local that outlives the
  // call.
  return as_reply(find_save_root(ctx, game_dir ? std::optional<std::string_view>(*game_dir) : std::nullopt, has_saves));
}

Result<Json> is_game_running_command(Context& ctx, const Args&) { return as_reply(is_game_running(ctx)); }

}  // namespace

void register_steam_commands(CommandTable& table) {
  table.add({.name = "detect_game_install", .body = detect_game_install_command});
  table.add({.name = "resolve_game_path",
             .args = {{"path", ArgType::game_dir}, {"remember", ArgType::opt_boolean}},
             .body = resolve_game_path_command});
  table.add({.name = "remembered_game_folder",
             .args = {{"forget", ArgType::opt_boolean}},
             .body = remembered_game_folder_command});
  table.add({.name = "folder_chooser", .body = folder_chooser_command});
  table.add({.name = "choose_folder", .body = choose_folder_command});
  table.add({.name = "get_save_root", .args = {{"gameDir", ArgType::opt_text}}, .body = get_save_root});
  table.add({.name = "is_game_running", .body = is_game_running_command});
}

}  // namespace qmm
