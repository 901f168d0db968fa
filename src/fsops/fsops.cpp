/*
 * Provides crash-resistant file writes, checks on archive entry names and merging of staged
 * folders, with failures returned as a CommandError. A write goes to a uniquely named neighbour of
 * the target, then through sync, close and rename. The archive checks share one way of splitting a
 * name, so they judge the same components that end up in the path. A merge recurses between
 * merge_entry and merge_children, renaming files into place and removing emptied source folders;
 * under refuse, find_link goes over the staged tree first.
 */
#include "fsops/fsops.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/file.h"
#include "platform/hex.h"

namespace qmm {

namespace fs = std::filesystem;

Result<std::string> unique_token() {
  // Four random bytes give eight hex digits. is_atomic_temp_name depends on that length, so the
  // two have to change together.
  auto token = random_hex(4);
  if (!token) return fail(CommandError::io("choosing a unique name", token.error()));
  return std::move(*token);
}

bool is_file(const fs::path& path) noexcept {
  // The error_code overload does not throw on a failed lookup; it returns false, which keeps the
  // noexcept promise.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Status create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The second test of ec separates two cases: a lookup that failed keeps its own error, while a
  // lookup that worked but found something else becomes not_a_directory.
  if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail(CommandError::io(fmt::format("creating {}", display_path(folder)), ec));
  return {};
}

bool remove_quietly(const fs::path& path) noexcept {
  std::error_code ignored;
  return fs::remove(path, ignored);
}

namespace {

constexpr std::string_view kTempSuffix = ".tmp";

}  // namespace

bool is_atomic_temp_name(std::string_view name, std::string_view target_name) {
  const std::string lower = ascii_lower(name);
  const std::string base = ascii_lower(target_name);
  // The length test keeps target and suffix from overlapping. For the target "a.tmp", the name
  // "a.tmp" has both the right start and the right end, but its 5 characters are fewer than 5 + 4,
  // so the target is not taken for its own temporary file.
  if (lower.size() < base.size() + kTempSuffix.size() || !lower.starts_with(base) || !lower.ends_with(kTempSuffix))
    return false;
  std::string_view middle = std::string_view(lower).substr(base.size());
  middle.remove_suffix(kTempSuffix.size());
  if (middle.empty()) return true;  // "<target>.tmp"
  // For the target "save.dat", the name "save.dat.1a2b3c4d.tmp" leaves ".1a2b3c4d": a dot and
  // eight hex digits, 9 characters. Capital digits pass too, since the name was lowered above.
  return middle.size() == 9 && middle.front() == '.' && std::all_of(middle.begin() + 1, middle.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Status write_atomic(const fs::path& target, std::string_view bytes, const AtomicWritePhrases& phrases, FileMode mode) {
  // The phrases are known only at run time, hence fmt::runtime; a malformed placeholder would show
  // up as an exception here and not when compiling.
  const auto failed = [](std::string_view phrase, const fs::path& path, const auto& error) {
    return fail(CommandError::io(fmt::format(fmt::runtime(phrase), display_path(path)), error));
  };
  auto unique = unique_token();
  if (!unique) return fail(std::move(unique.error()));
  fs::path temp = target;
  temp += "." + *unique + std::string(kTempSuffix);

  auto file = File::create_new(temp, mode);
  // Nothing is removed on this path: if the name was already taken, the file there belongs to
  // someone else.
  if (!file) return failed(phrases.create, temp, file.error());
  // From here on the temporary file is this writer's own: it goes on failure.
  const auto failed_removing = [&](std::string_view phrase, const fs::path& path, const OsError& error) {
    *file = File();
    // The file object is reset first because Windows can refuse to delete a file that is still
    // open.
    remove_quietly(temp);
    return failed(phrase, path, error);
  };
  // With owner_only the copy is skipped, since the old target's permissions could open the file to
  // other users again.
  if (mode == FileMode::usual) {
    if (auto ok = file->copy_permissions_of(target); !ok) return failed_removing(phrases.create, temp, ok.error());
  }
  if (auto ok = file->write_all(bytes); !ok) return failed_removing(phrases.write, temp, ok.error());
  // The content has to reach the device before the rename; otherwise a crash could leave the
  // target's name on an empty or partial file.
  if (auto ok = file->sync(); !ok) return failed_removing(phrases.flush, temp, ok.error());
  // Closing comes before the rename because Windows can refuse to rename an open file. From here
  // on, failures name the target and not the temporary file.
  if (auto ok = file->close(); !ok) return failed_removing(phrases.replace, target, ok.error());

  if (auto moved = rename_replacing(temp, target); !moved)
    return failed_removing(phrases.replace, target, moved.error());
  // Make the rename itself survive a crash; the content is already safe, so a
  // folder that cannot be flushed is not a failure of the write.
  (void)sync_folder(target.parent_path());
  return {};
}

// Takes the same steps as write_atomic with fixed phrases, but does not copy the permissions of an
// existing target.
Status write_atomic_unique(const fs::path& target, std::string_view bytes) {
  auto token = unique_token();
  if (!token) return fail(std::move(token.error()));
  fs::path temp = target;
  temp += "." + *token + ".tmp";
  const auto failed = [&](std::string_view phrase, const fs::path& path, const OsError& error) {
    (void)remove_quietly(temp);
    return fail(CommandError::io(fmt::format(fmt::runtime(phrase), display_path(path)), error));
  };
  auto file = File::create_new(temp);
  if (!file) return fail(CommandError::io(fmt::format("creating {}", display_path(temp)), file.error()));
  if (auto ok = file->write_all(bytes); !ok) return failed("writing {}", temp, ok.error());
  if (auto ok = file->sync(); !ok) return failed("flushing {}", temp, ok.error());
  if (auto ok = file->close(); !ok) return failed("replacing {}", target, ok.error());
  if (auto moved = rename_replacing(temp, target); !moved) return failed("replacing {}", target, moved.error());
  (void)sync_folder(target.parent_path());
  return {};
}

namespace {

// Whether Windows would turn the name into something else: a device (CON,
// nul.txt, COM1.log: the stem before the first dot, trailing spaces ignored),
// a name whose trailing dots or spaces it drops ("save. " is "save"), or one
// with control characters. Archives travel between systems, so such names
// are refused everywhere.
bool changes_on_windows(std::string_view component) {
  // The component must not be empty, or back() is undefined; entry_components drops empty ones.
  if (component.back() == '.' || component.back() == ' ') return true;
  // The bytes are read as unsigned char because a UTF-8 byte of 0x80 or more can be negative as a
  // plain char and would then count as a control character.
  for (unsigned char c : component)
    if (c < 0x20 || c == 0x7F) return true;
  // Without a dot, find gives npos and the stem is the whole name. "nul .txt" gives "nul ", which
  // the loop below trims to "nul".
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string lower = ascii_lower(stem);
  static constexpr std::string_view devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (std::string_view device : devices)
    if (lower == device) return true;
  // The exact length limits this to com1 to com9 and lpt1 to lpt9; "com0" and "com10" pass.
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

// The name with backslashes turned into "/", split at "/", without "." and
// empty components.
std::vector<std::string> entry_components(std::string_view name) {
  // "mods\./a//b" becomes "mods", "a", "b". A ".." is kept as a component so that
  // entry_name_escapes can find it.
  std::string normalised(name);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  std::vector<std::string> components;
  std::size_t start = 0;
  // When the name ends in "/", start equals the size for one more round; substr allows that and
  // yields an empty component, which is dropped. After the last component start is size + 1, which
  // ends the loop.
  while (start <= normalised.size()) {
    std::size_t end = normalised.find('/', start);
    if (end == std::string::npos) end = normalised.size();
    std::string component = normalised.substr(start, end - start);
    start = end + 1;
    if (!component.empty() && component != ".") components.push_back(std::move(component));
  }
  return components;
}

// Text after the colon does not matter: "C:" and "c:mods" both count, because Windows reads the
// latter as a path on that drive.
bool is_drive_prefix(std::string_view component) {
  const char letter = component.empty() ? '\0' : ascii_lower(component.substr(0, 1))[0];
  return component.size() >= 2 && component[1] == ':' && letter >= 'a' && letter <= 'z';
}

}  // namespace

bool entry_name_escapes(std::string_view name) {
  // A leading separator has to be caught on the raw name: splitting drops the empty first
  // component, so "/etc" would look like the relative "etc".
  if (name.find('\0') != std::string_view::npos || name.starts_with('/') || name.starts_with('\\')) return true;
  const std::vector<std::string> components = entry_components(name);
  if (components.empty() || is_drive_prefix(components.front())) return true;
  // Whole components are compared, so "a..b" passes, while "a/../b" is refused even though it
  // would end up inside the folder.
  return std::find(components.begin(), components.end(), "..") != components.end();
}

Result<fs::path> safe_entry_path(std::string_view name) {
  const auto unsafe = [&] { return fail(CommandError::unsafe_archive_path(std::string(name))); };
  // The drive check looks at the first component alone. A colon further on is refused as well,
  // since on Windows "a.txt:b" names a second stream of a.txt.
  if (entry_name_escapes(name) || name.find(':') != std::string_view::npos) return unsafe();
  fs::path out;
  for (const std::string& component : entry_components(name)) {
    if (changes_on_windows(component)) return unsafe();
    // Appending an absolute path with /= would discard what was built so far; the checks on
    // separators and colons rule that out.
    out /= to_fs_path(component);
  }
  return out;
}

namespace {

// Collects the names before anything is done with them, so merge_children can move entries out of
// the folder without disturbing a listing in progress.
Result<std::vector<fs::path>> list_names(const fs::path& folder) {
  auto entries = list_folder(folder);
  if (!entries) return fail(CommandError::io(fmt::format("reading {}", display_path(folder)), entries.error()));
  std::vector<fs::path> names;
  names.reserve(entries->size());
  for (auto& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

// An absent entry is the value EntryKind::missing; an error means that the look itself failed.
Result<EntryKind> kind_at(const fs::path& path) {
  auto kind = entry_kind(path);
  if (!kind) return fail(CommandError::io(fmt::format("reading {}", display_path(path)), kind.error()));
  return *kind;
}

CommandError link_refused(const fs::path& path) {
  return CommandError::io_text(fmt::format("writing into {}", display_path(path)),
                               "it is a link to another place; nothing was changed");
}

// The first link below `destination` where the staged tree would put
// something, or nothing.
Result<std::optional<fs::path>> find_link(const fs::path& source, const fs::path& destination) {
  auto names = list_names(source);
  if (!names) return fail(std::move(names.error()));
  for (const fs::path& name : *names) {
    const fs::path target = destination / name;
    auto kind = kind_at(target);
    if (!kind) return fail(std::move(kind.error()));
    if (*kind == EntryKind::link) return std::optional<fs::path>(target);
    auto source_kind = kind_at(source / name);
    if (!source_kind) return fail(std::move(source_kind.error()));
    // Going deeper makes sense only where both sides are folders: below a missing target or a file
    // there is no entry that could be a link.
    if (*source_kind == EntryKind::folder && *kind == EntryKind::folder) {
      auto below = find_link(source / name, target);
      // Passes on both a failure and a link that was found; an empty result goes on to the next
      // name.
      if (!below || *below) return below;
    }
  }
  return std::optional<fs::path>{};
}

Status merge_children(const fs::path& source, const fs::path& destination, LinkPolicy links);

Status merge_entry(const fs::path& source, const fs::path& destination, LinkPolicy links) {
  auto source_kind = kind_at(source);
  if (!source_kind) return fail(std::move(source_kind.error()));
  auto kind = kind_at(destination);
  if (!kind) return fail(std::move(kind.error()));
  if (*kind == EntryKind::link) {
    if (links == LinkPolicy::refuse) return fail(link_refused(destination));
    // Only the link goes, never what it points at.
    if (auto removed = remove_tree(destination); !removed)
      return fail(CommandError::io(fmt::format("removing {}", display_path(destination)), removed.error()));
    // With the link gone, the code below treats the place as empty and creates a real folder or
    // moves the file there.
    kind = EntryKind::missing;
  }

  if (*source_kind == EntryKind::folder) {
    std::error_code ec;
    if (*kind != EntryKind::folder) fs::create_directory(destination, ec);
    // If the folder was already there, ec is still clear and is_dir confirms it. not_a_directory
    // fills in when the system gave no error but no folder is there.
    if (ec || !is_dir(destination))
      return fail(CommandError::io(fmt::format("creating {}", display_path(destination)),
                                   ec ? ec : std::make_error_code(std::errc::not_a_directory)));
    return merge_children(source, destination, links);
  }

  // Reached for a source that is not a folder, so a folder in its place is reported as a conflict
  // and left alone.
  if (*kind == EntryKind::folder) return fail(CommandError::conflict({display_path(destination)}));
  if (auto moved = rename_replacing(source, destination); !moved)
    return fail(CommandError::io(fmt::format("moving {} to {}", display_path(source), display_path(destination)),
                                 moved.error()));
  return {};
}

// Merges every entry of the folder `source` into the existing folder
// `destination`, then removes the emptied `source`.
Status merge_children(const fs::path& source, const fs::path& destination, LinkPolicy links) {
  auto names = list_names(source);
  if (!names) return fail(std::move(names.error()));
  for (const auto& name : *names)
    if (auto ok = merge_entry(source / name, destination / name, links); !ok) return ok;
  std::error_code ec;
  // Plain remove deletes a folder only when it is empty. An entry that turned up in the source
  // after the listing makes this an error and is not deleted.
  fs::remove(source, ec);
  if (ec) return fail(CommandError::io(fmt::format("removing {}", display_path(source)), ec));
  return {};
}

}  // namespace

Status guard_links_below(const fs::path& root, const fs::path& path, LinkPolicy links) {
  // Works on the text of the paths without touching the disk. With root "game", "game/mods/a"
  // gives "mods/a" and "other/x" gives "../other/x", which is not checked. A path equal to root
  // gives ".", which the loop skips.
  const fs::path relative = path.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return {};
  fs::path at = root;
  for (const fs::path& part : relative) {
    if (part == ".") continue;
    // The part is appended before the first look, so root itself is not examined.
    at /= part;
    auto kind = kind_at(at);
    if (!kind) return fail(std::move(kind.error()));
    if (*kind == EntryKind::missing) return {};  // made as a real folder or file by the write
    if (*kind != EntryKind::link) continue;
    if (links == LinkPolicy::refuse) return fail(link_refused(at));
    if (auto removed = remove_tree(at); !removed)
      return fail(CommandError::io(fmt::format("removing {}", display_path(at)), removed.error()));
    // The rest of the path was reachable only through the removed link, so there is nothing
    // further down to check.
    return {};
  }
  return {};
}

Status move_merge(const fs::path& source, const fs::path& destination, LinkPolicy links) {
  // A source that does not exist also takes this branch and fails at the rename, unless the
  // destination is a folder, which is a conflict.
  if (!is_dir(source)) {
    // A single file: the destination is its own name, so a link there is
    // replaced by the rename itself, never followed.
    if (is_dir(destination)) return fail(CommandError::conflict({display_path(destination)}));
    if (auto moved = rename_replacing(source, destination); !moved)
      return fail(CommandError::io(fmt::format("moving {} to {}", display_path(source), display_path(destination)),
                                   moved.error()));
    return {};
  }
  // With refuse, the destination itself is where the caller chose to merge,
  // link or not (a save folder may live on another drive); with replace it
  // is an entry of the caller's own, and a link there goes like any other.
  if (links == LinkPolicy::replace) {
    // The link has to be looked for before the folder is created: is_dir follows links and would
    // accept one that leads to a folder.
    auto kind = kind_at(destination);
    if (!kind) return fail(std::move(kind.error()));
    if (*kind == EntryKind::link) {
      if (auto removed = remove_tree(destination); !removed)
        return fail(CommandError::io(fmt::format("removing {}", display_path(destination)), removed.error()));
    }
  }
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec || !is_dir(destination))
    return fail(CommandError::io(fmt::format("creating {}", display_path(destination)),
                                 ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  // Looking over the whole tree before the first rename lets a refusal leave the staged files
  // where they are.
  if (links == LinkPolicy::refuse) {
    auto link = find_link(source, destination);
    if (!link) return fail(std::move(link.error()));
    if (*link) return fail(link_refused(**link));
  }
  return merge_children(source, destination, links);
}

CommandError with_write_access_hint(CommandError error, const fs::path& folder) {
  // The pointer leads into error itself, so changing the context below changes the value that is
  // returned. It is null when the payload holds another alternative.
  auto* failure = std::get_if<CommandError::Failure>(&error.payload);
  if (error.kind != ErrorKind::io || !error.access_denied || failure == nullptr) return error;
  failure->context = fmt::format("{} (no write access to {}; close the game, or run the installer as administrator)",
                                 failure->context, display_path(folder));
  return error;
}

}  // namespace qmm
