/*
 * Connects the save-backup functions to the command table: a body reads its decoded arguments,
 * calls one subsystem function and turns the result into a JSON reply. Creating and restoring are
 * each split into a preparation, which settles its value before the operation lock is tried, and a
 * body that receives that value while the lock is held. The two listings and the folder opener
 * take no lock.
 */
#include "commands/backup_commands.h"

#include "backup/backups.h"
#include "backup/restore.h"
#include "commands/reply.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// The view borrows from `text`, so that optional must outlive the call using the view; the bodies
// below hold opt_text's copy in a local until then. An empty string stays present and is not
// turned into an absent value.
std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The backups folder is resolved before the lock is tried.
Result<fs::path> prepare_create(Context& ctx, const Args&) { return backups_folder(ctx); }

Result<Json> create_save_backup(Context& ctx, const Args& args, const fs::path& backups) {
  const auto game_dir = args.opt_text("gameDir");
  return as_reply(create_save_backup_command(ctx, backups, args.text("label"), optional_view(game_dir)));
}

// The name and the backups folder are settled before the lock is tried.
Result<RestoreRequest> prepare_restore_args(Context& ctx, const Args& args) {
  return prepare_restore(ctx, args.opt_text("backupName"), args.opt_text("backupFileName"));
}

Result<Json> restore_save_backup(Context& ctx, const Args& args, const RestoreRequest& request) {
  const auto game_dir = args.opt_text("gameDir");
  return as_reply(restore_backup(ctx, request, optional_view(game_dir)));
}

Result<Json> list_saves(Context& ctx, const Args& args) {
  const auto game_dir = args.opt_text("gameDir");
  return as_reply(list_saves_command(ctx, optional_view(game_dir)));
}

Result<Json> list_backups(Context& ctx, const Args&) { return as_reply(list_backups_command(ctx)); }

Result<Json> open_backups_folder_command(Context& ctx, const Args&) { return as_reply(open_backups_folder(ctx)); }

}  // namespace

void register_backup_commands(CommandTable& table) {
  table.add({.name = "list_saves", .args = {{"gameDir", ArgType::opt_text}}, .body = list_saves});
  table.add({.name = "list_backups", .body = list_backups});
  table.add({.name = "open_backups_folder", .body = open_backups_folder_command});
  table.add({.name = "create_save_backup",
             .args = {{"label", ArgType::text}, {"gameDir", ArgType::opt_text}},
             .lock = Lock::operation,
             .prepare = prepared(prepare_create, create_save_backup)});
  // The preparation runs before both the lock and the running check, so a backup name it refuses
  // is reported even while the game runs or another operation holds the lock.
  table.add({.name = "restore_save_backup",
             .args = {{"backupName", ArgType::opt_text},
                      {"backupFileName", ArgType::opt_text},
                      {"gameDir", ArgType::opt_text}},
             .lock = Lock::operation_running_check,
             .prepare = prepared(prepare_restore_args, restore_save_backup)});
}

}  // namespace qmm
