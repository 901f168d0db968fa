/*
 * Checks character copy and delete commands against the save folder and, when they pass, leaves a
 * request file for the mod to act on; no save is copied or deleted here. Both commands run in the
 * same order: mod state, list of saves, name checks, request file, log line. The first failure
 * returns, so a refused command writes no request. Deletion also needs a backup to succeed first.
 * The saves are scanned anew on each command, and the remaining functions pass straight through to
 * the request files.
 */
#include "charcopy/characters.h"

#include <fmt/format.h>

#include "backup/backups.h"
#include "backup/saves.h"
#include "base/paths.h"
#include "base/text.h"
#include "bepinex/manifest.h"
#include "steam/save_root.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Characters the game cannot put in a save file name.
constexpr std::u32string_view kReservedCharacters = U"/\\:*?\"<>|";

// Covers 0x00 to 0x1F and 0x7F to 0x9F: a tab (0x09) is refused, a space (0x20) and é (0xE9) pass.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The plugin only acts when the mod is switched on, so a request for a game
// without it would wait forever.
Status require_enabled_mod(const Context& ctx, const fs::path& game_dir, std::string_view what) {
  auto status = mod_status(ctx, game_dir);
  if (!status) return fail(std::move(status.error()));
  // Disabled and broken installs are refused like a missing one. `what` fills the sentence, as in
  // "the copy is made by the mod when the game starts".
  if (status->state != ModState::enabled) {
    return fail(
        CommandError::invalid_input(fmt::format("turn the mod on first: {} by the mod when the game starts", what)));
  }
  return {};
}

// Compares exactly, unlike name_taken: "ann" does not find "Ann", so a request carries the name
// just as the scan gave it.
bool has_name(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& existing : names) {
    if (existing == name) return true;
  }
  return false;
}

CommandError no_character(std::string_view name) {
  return CommandError::invalid_input(fmt::format("no character called {}", name));
}

}  // namespace

// Returns the message to show, or nullopt for a usable name. Expects trimmed text: untrimmed, a
// name of spaces alone would not count as empty.
std::optional<std::string> new_name_problem(std::string_view trimmed) {
  if (trimmed.empty()) return "enter a name for the copy";
  // Counts code points, not bytes: "Zoé" is four bytes in UTF-8 but counts as three.
  if (count_scalars(trimmed) > kMaxCharacterName) {
    return fmt::format("names can be at most {} characters", kMaxCharacterName);
  }
  // The loop has no step of its own; next_code_point moves `pos` past the character it returns.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const char32_t c = next_code_point(trimmed, pos);
    if (is_control(c) || kReservedCharacters.find(c) != std::u32string_view::npos) {
      return "names cannot contain / \\ : * ? \" < > |";
    }
  }
  return std::nullopt;
}

// Ignores case for ASCII letters only: "ANN" is taken when "Ann" exists, while "É" and "é" count
// as different.
bool name_taken(std::string_view name, const std::vector<std::string>& existing) {
  for (const std::string& other : existing) {
    if (equals_ascii_ci(other, name)) return true;
  }
  return false;
}

Result<CharacterSaves> character_saves(const Context& ctx, const fs::path& game_dir) {
  const std::string game_text = from_fs_path(game_dir);
  auto root = find_save_root(ctx, std::string_view(game_text), has_saves);
  if (!root) return fail(std::move(root.error()));
  CharacterSaves saves{.folder = to_fs_path(root->path), .exists = root->exists, .searched = root->searched};
  // A missing save folder is a success with no names. Deletion turns it into save_root_not_found
  // with the searched places; a copy ends at no_character, as no source can match an empty list.
  if (!saves.exists) return saves;
  for (const SaveEntry& entry : scan_saves(saves.folder)) {
    if (entry.kind == SaveKind::character) saves.names.push_back(entry.name);
  }
  return saves;
}

std::optional<CharacterIndex> character_index_command(const fs::path& game_dir) {
  return read_character_index(game_dir);
}

CharacterCopyState character_copy_state_command(const fs::path& game_dir) { return read_character_requests(game_dir); }

Result<CopyRequest> request_character_copy(const Context& ctx, const fs::path& game_dir, std::string_view source,
                                           std::string_view new_name) {
  if (auto enabled = require_enabled_mod(ctx, game_dir, "the copy is made"); !enabled) {
    return fail(std::move(enabled.error()));
  }
  auto saves = character_saves(ctx, game_dir);
  if (!saves) return fail(std::move(saves.error()));

  // Trimmed before the checks, so the name checked is the name written: " Bob " is tested and
  // queued as "Bob". `source` is matched as given.
  const std::string_view trimmed = trim_unicode(new_name);
  if (auto problem = new_name_problem(trimmed)) return fail(CommandError::invalid_input(std::move(*problem)));
  if (!has_name(saves->names, source)) return fail(no_character(source));
  // Looks at existing saves only. A copy still queued does not count, and a new request replaces
  // it because there is one request file.
  if (name_taken(trimmed, saves->names)) {
    return fail(CommandError::invalid_input(fmt::format("a character called {} already exists", trimmed)));
  }

  CopyRequest request{.source = std::string(source), .new_name = std::string(trimmed)};
  if (auto written = write_request_file(game_dir, request); !written) return fail(std::move(written.error()));
  ctx.emit_log(fmt::format("Copy of {} as {} queued", request.source, request.new_name));
  return request;
}

Result<DeleteRequest> request_character_delete(const Context& ctx, const fs::path& game_dir, std::string_view name,
                                               std::string_view confirm) {
  if (auto enabled = require_enabled_mod(ctx, game_dir, "the character is deleted"); !enabled) {
    return fail(std::move(enabled.error()));
  }
  auto saves = character_saves(ctx, game_dir);
  if (!saves) return fail(std::move(saves.error()));
  // Has to come before the backup, which needs a folder to read.
  if (!saves->exists) return fail(CommandError::save_root_not_found(saves->searched));

  const std::string trimmed(trim_unicode(name));
  if (!has_name(saves->names, trimmed)) return fail(no_character(trimmed));

  // The backup is made before the confirmation is compared and stays when
  // the confirmation does not match.
  auto backups = backups_folder(ctx);
  if (!backups) return fail(std::move(backups.error()));
  auto backup = create_backup(ctx, saves->folder, *backups, fmt::format("before deleting {}", trimmed));
  // Without a backup no deletion is queued.
  if (!backup) return fail(std::move(backup.error()));
  ctx.emit_log(fmt::format("Backup created: {}", backup->file_name));

  // Spaces around the typed text are forgiven, case is not: for "Ann", " Ann " passes and "ann"
  // fails.
  if (trim_unicode(confirm) != trimmed) {
    return fail(CommandError::invalid_input(fmt::format("type {} exactly to confirm", trimmed)));
  }

  DeleteRequest request{.name = trimmed};
  if (auto written = write_request_file(game_dir, request); !written) return fail(std::move(written.error()));
  ctx.emit_log(fmt::format("Deletion of {} queued", trimmed));
  return request;
}

// Needs neither the mod switched on nor a request waiting, and leaves any result file alone.
Status cancel_character_copy(const fs::path& game_dir) { return remove_request_file(game_dir, kCopyRequestFile); }

Status cancel_character_delete(const fs::path& game_dir) { return remove_request_file(game_dir, kDeleteRequestFile); }

}  // namespace qmm
