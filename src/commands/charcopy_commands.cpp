/*
 * Publishes the character commands, each body forwarding the game folder and any names to one
 * function and wrapping its result as JSON. There are no preparations, so whatever those functions
 * check happens inside the body.
 */
#include "commands/charcopy_commands.h"

#include "charcopy/characters.h"
#include "commands/reply.h"

namespace qmm {

namespace {

Result<Json> character_index(Context&, const Args& args) { return as_reply(character_index_command(args.game_dir())); }

Result<Json> character_copy_state(Context&, const Args& args) {
  return as_reply(character_copy_state_command(args.game_dir()));
}

Result<Json> request_copy(Context& ctx, const Args& args) {
  return as_reply(request_character_copy(ctx, args.game_dir(), args.text("source"), args.text("newName")));
}

Result<Json> request_delete(Context& ctx, const Args& args) {
  return as_reply(request_character_delete(ctx, args.game_dir(), args.text("name"), args.text("confirm")));
}

Result<Json> cancel_copy(Context&, const Args& args) { return as_reply(cancel_character_copy(args.game_dir())); }

Result<Json> cancel_delete(Context&, const Args& args) { return as_reply(cancel_character_delete(args.game_dir())); }

}  // namespace

void register_charcopy_commands(CommandTable& table) {
  // Copied into each declaration below. The key has to stay "gameDir", because the bodies call
  // args.game_dir() with its default key and an undeclared key aborts.
  const ArgDecl game_dir{"gameDir", ArgType::game_dir};
  table.add({.name = "character_index", .args = {game_dir}, .body = character_index});
  table.add({.name = "character_copy_state", .args = {game_dir}, .body = character_copy_state});
  table.add({.name = "request_character_copy",
             .args = {game_dir, {"source", ArgType::text}, {"newName", ArgType::text}},
             .body = request_copy});
  table.add({.name = "cancel_character_copy", .args = {game_dir}, .body = cancel_copy});
  // The runner takes the lock around this body, which meets the requirement of
  // request_character_delete. It is the plain lock without the running check, so a running game
  // does not block the request; the other five commands take no lock at all.
  table.add({.name = "request_character_delete",
             .args = {game_dir, {"name", ArgType::text}, {"confirm", ArgType::text}},
             .lock = Lock::operation,
             .body = request_delete});
  table.add({.name = "cancel_character_delete", .args = {game_dir}, .body = cancel_delete});
}

}  // namespace qmm
