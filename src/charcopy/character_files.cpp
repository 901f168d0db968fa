/*
 * Turns JSON files in one config folder into records and back, so that two programs can pass
 * requests and answers through the disk. Reading goes from a path through read_utf8_file to a
 * parse function whose lambda picks out the keys; an unreadable file and an unusable text both end
 * as an empty optional. Writing goes from a record's to_json() through write_request, which
 * replaces the request and then drops the old result. Nothing is remembered between calls, so the
 * files are the only state. Keys in a to_json() and in its parse function must stay the same.
 */
#include "charcopy/character_files.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "fsops/fsops.h"
#include "json/record.h"
#include "json/write.h"

namespace qmm {

namespace fs = std::filesystem;
using json::Object;
using nlohmann::ordered_json;

namespace {

// The file's record, or nothing when the text is not one.
template <class F>
auto parse_with(std::string_view text, F&& read) -> std::optional<std::invoke_result_t<F, Object&>> {
  // The record type follows from what `read` returns, so each parser below only lists its keys.
  // The reader's error is dropped here, which makes every failure a plain nullopt.
  auto record = json::read_record(text, std::forward<F>(read));
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Handed to required_objects for the elements of the list. An entry with only name "Ann", level 3
// and halcyron true is accepted, with empty class and race and last_played 0; one without a level
// makes the whole index unusable.
CharacterEntry read_entry(Object& o) {
  CharacterEntry e;
  e.name = o.required<std::string>("name");
  e.level = o.required<std::uint32_t>("level");
  e.class_name = o.optional<std::string>("className", "");
  e.race = o.optional<std::string>("race", "");
  e.halcyron = o.required<bool>("halcyron");
  e.last_played = o.optional<std::uint64_t>("lastPlayed", 0);
  return e;
}

fs::path file_in(const fs::path& game_dir, std::string_view name) {
  return character_files_dir(game_dir) / to_fs_path(name);
}

// A result file is taken away as soon as its text has been read, before it
// is parsed, so a malformed one is not met again either.
std::optional<std::string> take_file(const fs::path& path) {
  auto text = read_utf8_file(from_fs_path(path));
  if (text) {
    // The text is already in hand, so a failed removal does not withhold the answer; the file
    // would then be read again on the next call.
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return text;
}

Status write_request(const fs::path& game_dir, std::string_view request_file, std::string_view result_file,
                     const ordered_json& record) {
  const fs::path folder = character_files_dir(game_dir);
  // The request is for the plugin in this game folder, never for wherever a
  // linked BepInEx or BepInEx/config points.
  if (auto ok = guard_links_below(game_dir, folder / to_fs_path(request_file)); !ok) return ok;
  // Comes after the link check, since creating folders first could make them behind a link.
  if (auto ok = create_folders(folder); !ok) return ok;
  // The plugin reads these files too; their failures are named as writing
  // the temporary file or saving the request.
  const AtomicWritePhrases phrases{.create = "writing {}",
                                   .write = "writing {}",
                                   .flush = "writing {}",
                                   .replace = "saving {}"};
  if (auto ok = write_atomic(folder / to_fs_path(request_file), json::to_pretty(record), phrases); !ok) return ok;
  // Only reached once the new request is in place: a failed write returns above and leaves the
  // earlier answer readable.
  remove_quietly(folder / to_fs_path(result_file));
  return {};
}

// Keeps the key in the output with a JSON null, so the copy state always shows its four keys.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? value->to_json() : ordered_json(nullptr);
}

}  // namespace

ordered_json CharacterIndex::to_json() const {
  // Starts as an array so that an empty list is written as [] and not null. The local hides the
  // member of the same name, hence `this->` in the loop.
  ordered_json characters = ordered_json::array();
  for (const CharacterEntry& e : this->characters) {
    // Each inner pair starts with a string, so nlohmann::json builds an object, not an array of
    // arrays; ordered_json keeps the keys in the order written here.
    characters.push_back({{"name", e.name},
                          {"level", e.level},
                          {"className", e.class_name},
                          {"race", e.race},
                          {"halcyron", e.halcyron},
                          {"lastPlayed", e.last_played}});
  }
  return {{"modVersion", mod_version}, {"updatedAt", updated_at}, {"characters", std::move(characters)}};
}

ordered_json CopyRequest::to_json() const { return {{"source", source}, {"newName", new_name}}; }

ordered_json CopyResult::to_json() const {
  return {{"ok", ok}, {"source", source}, {"newName", new_name}, {"message", message}, {"at", at}};
}

ordered_json DeleteRequest::to_json() const { return {{"name", name}}; }

ordered_json DeleteResult::to_json() const {
  return {{"ok", ok}, {"name", name}, {"message", message}, {"halcyron", halcyron}, {"at", at}};
}

ordered_json CharacterCopyState::to_json() const {
  return {{"pending", or_null(pending)},
          {"result", or_null(result)},
          {"delete_pending", or_null(delete_pending)},
          {"delete_result", or_null(delete_result)}};
}

// Only the list itself is required: {"characters": []} gives an index with an empty version, time
// 0 and no entries, which is not the same answer as nullopt.
std::optional<CharacterIndex> parse_character_index(std::string_view text) {
  return parse_with(text, [](Object& o) {
    CharacterIndex index;
    index.mod_version = o.optional<std::string>("modVersion", "");
    index.updated_at = o.optional<std::uint64_t>("updatedAt", 0);
    index.characters = o.required_objects("characters", read_entry);
    return index;
  });
}

// Checks form only. The rules for names are applied by request_character_copy before a request is
// written, not when one is read back.
std::optional<CopyRequest> parse_copy_request(std::string_view text) {
  return parse_with(text, [](Object& o) {
    return CopyRequest{.source = o.required<std::string>("source"), .new_name = o.required<std::string>("newName")};
  });
}

std::optional<CopyResult> parse_copy_result(std::string_view text) {
  return parse_with(text, [](Object& o) {
    CopyResult r;
    r.ok = o.required<bool>("ok");
    r.source = o.required<std::string>("source");
    r.new_name = o.required<std::string>("newName");
    r.message = o.required<std::string>("message");
    r.at = o.optional<std::uint64_t>("at", 0);
    return r;
  });
}

std::optional<DeleteRequest> parse_delete_request(std::string_view text) {
  return parse_with(text, [](Object& o) { return DeleteRequest{.name = o.required<std::string>("name")}; });
}

std::optional<DeleteResult> parse_delete_result(std::string_view text) {
  return parse_with(text, [](Object& o) {
    DeleteResult r;
    r.ok = o.required<bool>("ok");
    r.name = o.required<std::string>("name");
    r.message = o.required<std::string>("message");
    // Optional here, unlike in a character entry: an answer without the key reads as false.
    r.halcyron = o.optional<bool>("halcyron", false);
    r.at = o.optional<std::uint64_t>("at", 0);
    return r;
  });
}

// Only joins names and does not touch the disk; the folder may be missing until write_request
// creates it.
fs::path character_files_dir(const fs::path& game_dir) { return game_dir / "BepInEx" / "config"; }

std::optional<CharacterIndex> read_character_index(const fs::path& game_dir) {
  auto text = read_utf8_file(from_fs_path(file_in(game_dir, kCharacterIndexFile)));
  if (!text) return std::nullopt;
  return parse_character_index(*text);
}

// Changes the disk although it reads: requests stay in place, results are taken away. A second
// call straight after gives the same `pending` but an empty `result`, so the caller has to keep
// what it was given.
CharacterCopyState read_character_requests(const fs::path& game_dir) {
  CharacterCopyState state;
  if (auto text = read_utf8_file(from_fs_path(file_in(game_dir, kCopyRequestFile))))
    state.pending = parse_copy_request(*text);
  if (auto text = take_file(file_in(game_dir, kCopyResultFile))) state.result = parse_copy_result(*text);
  if (auto text = read_utf8_file(from_fs_path(file_in(game_dir, kDeleteRequestFile))))
    state.delete_pending = parse_delete_request(*text);
  if (auto text = take_file(file_in(game_dir, kDeleteResultFile))) state.delete_result = parse_delete_result(*text);
  return state;
}

// Pairs the request with the result file of its own kind, so queuing a copy leaves an uncollected
// deletion answer alone.
Status write_request_file(const fs::path& game_dir, const CopyRequest& request) {
  return write_request(game_dir, kCopyRequestFile, kCopyResultFile, request.to_json());
}

Status write_request_file(const fs::path& game_dir, const DeleteRequest& request) {
  return write_request(game_dir, kDeleteRequestFile, kDeleteResultFile, request.to_json());
}

Status remove_request_file(const fs::path& game_dir, std::string_view request_file) {
  const fs::path path = file_in(game_dir, request_file);
  std::error_code ec;
  fs::remove(path, ec);
  // std::filesystem::remove reports a missing file by returning false without an error; the
  // comparison also lets through a code that says the same. Cancelling twice therefore succeeds
  // both times.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail(CommandError::io(fmt::format("removing {}", display_path(path)), ec));
  return {};
}

}  // namespace qmm
