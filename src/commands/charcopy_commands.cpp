/*
 * Connects the character tools to the command table: each body unpacks its decoded arguments,
 * calls the matching command function and converts the answer to JSON. Errors are passed on as
 * they came.
 */
#include "commands/charcopy_commands.h"

#include "charcopy/character_commands.h"

namespace qmm {

namespace {

// A missing index is a null reply and not an error, which keeps it distinct from an index whose
// characters array is empty.
Json null_or(const std::optional<CharacterIndex>& index) { return index ? Json(to_json(*index)) : Json(nullptr); }

Result<Json> character_index(Context&, const Args& args) {
  return null_or(character_index_command(args.game_dir()));
}

Result<Json> character_copy_state(Context&, const Args& args) {
  return to_json(character_copy_state_command(args.game_dir()));
}

Result<Json> request_copy(Context& ctx, const Args& args) {
  auto request = request_character_copy(ctx, args.game_dir(), args.text("source"), args.text("newName"));
  if (!request) return fail(std::move(request.error()));
  // Replies with the request that request_character_copy returned, not with the raw arguments.
  return to_json(*request);
}

Result<Json> request_delete(Context& ctx, const Args& args) {
  auto request = request_character_delete(ctx, args.game_dir(), args.text("name"), args.text("confirm"));
  if (!request) return fail(std::move(request.error()));
  return to_json(*request);
}

Result<Json> cancel_copy(Context&, const Args& args) {
  if (auto removed = cancel_character_copy(args.game_dir()); !removed) return fail(std::move(removed.error()));
  // A Status carries no value, so success is reported as null.
  return Json(nullptr);
}

Result<Json> cancel_delete(Context&, const Args& args) {
  if (auto removed = cancel_character_delete(args.game_dir()); !removed) return fail(std::move(removed.error()));
  return Json(nullptr);
}

}  // namespace

void register_charcopy_commands(CommandTable& table) {
  // The key matches the default of Args::game_dir, which is why the bodies call it without a key.
  const ArgDecl game_dir{"gameDir", ArgType::game_dir};
  table.add({.name = "character_index", .args = {game_dir}, .body = character_index});
  table.add({.name = "character_copy_state", .args = {game_dir}, .body = character_copy_state});
  table.add({.name = "request_character_copy",
             .args = {game_dir, {"source", ArgType::text}, {"newName", ArgType::text}},
             .body = request_copy});
  table.add({.name = "cancel_character_copy", .args = {game_dir}, .body = cancel_copy});
  // The only entry here that takes the operation lock, because request_character_delete expects
  // its caller to hold it.
  table.add({.name = "request_character_delete",
             .args = {game_dir, {"name", ArgType::text}, {"confirm", ArgType::text}},
             .lock = Lock::operation,
             .body = request_delete});
  table.add({.name = "cancel_character_delete", .args = {game_dir}, .body = cancel_delete});
}

}  // namespace qmm
