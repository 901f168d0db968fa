// File operations shared by mod installation and backup restore.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/paths.h"
#include "platform/file.h"

namespace qmm {

// What an atomic write's failures are called; each phrase has one "{}" for
// the path: the temporary file's for the first three, the target's for the
// last. Files shared with the game's plugin name their steps in their own words.
struct AtomicWritePhrases {
  std::string_view create = "creating {}";
  std::string_view write = "writing {}";
  std::string_view flush = "flushing {}";
  std::string_view replace = "replacing {}";
};

// Eight lower-case hex digits from the system's random source, for staging
// and temporary names that no other operation, in this process or another,
// chooses too. io "choosing a unique name" when the system gives no random
// bytes.
Result<std::string> unique_token();

// Whether a regular file / a folder is at `path`, links followed. Any
// failure to look counts as "no".
bool is_file(const std::filesystem::path& path) noexcept;
bool is_dir(const std::filesystem::path& path) noexcept;

// Makes `folder` with any missing parents; io "creating {folder}" on failure,
// also when something other than a folder is in the way.
Status create_folders(const std::filesystem::path& folder);

// Removes a file or an empty folder, for a clean-up whose failure changes
// nothing for the player. Whether something was removed.
bool remove_quietly(const std::filesystem::path& path) noexcept;

// Writes `bytes` to a new temporary file beside the target, flushes it to
// the device and renames it over the target, so a reader sees either the old
// or the new content in full. The temporary file is created exclusively
// under a name of this writer's own ("<target>.<unique>.tmp"), so writers of
// one target, in this process or another, never share one: the last rename
// wins and every content stays whole. The file replacing an existing target
// keeps its permissions; `mode` owner_only makes it the user's alone. On
// failure the target is untouched and the temporary file is removed (a
// killed writer may leave one behind).
Status write_atomic(const std::filesystem::path& target, std::string_view bytes, const AtomicWritePhrases& phrases = {},
                    FileMode mode = FileMode::usual);

// Whether `name` is a temporary file write_atomic makes (or made before it
// gave each writer a name of its own: "<target>.tmp") for the target named
// `target_name`. ASCII case is ignored.
bool is_atomic_temp_name(std::string_view name, std::string_view target_name);

// write_atomic for a folder the companion does not own (a Proton prefix):
// the temporary file beside the target has a name of this writer's own,
// "<target>.<unique>.tmp", and is created exclusively, so no other writer
// shares it and nothing already at that name (a link) is written through. It
// is removed again when the write fails.
Status write_atomic_unique(const std::filesystem::path& target, std::string_view bytes);

// Whether an archive entry name leads out of the folder it is extracted to,
// or to no file at all: empty, holding a NUL, absolute ("/", a backslash,
// "\\server\share"), beginning with a drive ("C:"), climbing with "..", or
// made only of "." components. Backslashes count as separators. No archive
// the companion writes holds such a name: it was crafted or damaged.
bool entry_name_escapes(std::string_view entry_name);

// The relative path an archive entry may be extracted to, or
// unsafe_archive_path for a name that escapes (above), holds a colon, or
// that Windows would read as another name (devices such as CON or nul.txt,
// trailing dots or spaces, control characters). "." and empty components
// are dropped.
Result<std::filesystem::path> safe_entry_path(std::string_view entry_name);

// What move_merge does with a symbolic link or junction it meets below the
// destination, where it would put a staged file or folder. Nothing is ever
// written through one: a restore refuses before anything moves (the link may
// lead to the player's files elsewhere), an install removes the link itself
// and puts its own entry there (everything it moves is its own to replace).
enum class LinkPolicy { refuse, replace };

// The one rule for writing below a folder the companion works in (the game
// folder): no symbolic link or junction from `root`'s entry down to `path`
// itself is followed. With refuse, one is io "writing into {link}: it is a
// link to another place; nothing was changed"; with replace (an entry the
// caller owns) the link itself is removed, never what it points at, and a
// real folder or file takes its place when written. `root` itself may be a
// link; a `path` not below `root` is not checked.
Status guard_links_below(const std::filesystem::path& root, const std::filesystem::path& path,
                         LinkPolicy links = LinkPolicy::refuse);

// Merges `source` into `destination`: folders merge into folders, files
// replace files (by rename, so both must be on one volume), and a file never
// replaces a folder (conflict). The emptied source folders are removed. Links
// below `destination` are handled by `links`; with refuse, the whole staged
// tree is checked first and a link anywhere is an io error naming it, with
// nothing moved. `destination` itself may be a link. The first failure stops
// the merge; what was moved stays moved.
Status move_merge(const std::filesystem::path& source, const std::filesystem::path& destination,
                  LinkPolicy links = LinkPolicy::refuse);

// An io failure the system refused for lack of access (on Windows also a
// file another program holds open, such as the game) gets the context
// "<context> (no write access to <folder>; close the game, or run the
// installer as administrator)"; anything else is returned unchanged.
CommandError with_write_access_hint(CommandError error, const std::filesystem::path& folder);

}  // namespace qmm
