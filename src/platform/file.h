// Files opened directly through the operating system: positional reads that
// two readers can share, writes that can be flushed to the device, and handles
// that a child process never inherits (an inherited handle would keep an
// archive locked on Windows and leak descriptors on POSIX).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qmm {

// Who may read a file the companion makes: the usual permissions of the
// system's files, or only the user (POSIX mode 0600) for what holds the
// player's own data. Windows files take their folder's permissions either way
// (the user's profile is private already).
enum class FileMode { usual, owner_only };

class File {
 public:
  File() = default;
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static std::expected<File, OsError> open_read(const std::filesystem::path& path);
  // Creates the file or truncates an existing one, for writing.
  static std::expected<File, OsError> create(const std::filesystem::path& path);
  // Creates a new file for writing; a file or anything else already at
  // `path`, a link included, is an error (the system's "file exists").
  static std::expected<File, OsError> create_new(const std::filesystem::path& path, FileMode mode = FileMode::usual);
  // Opens a regular file for reading, following links. Anything else (a
  // pipe, a device, a folder) is refused without waiting on it: opening a
  // pipe for reading would otherwise block until a writer comes.
  static std::expected<File, OsError> open_regular(const std::filesystem::path& path);
  // Opens an existing file for writing, keeping its content: for flushing a
  // file written earlier through another handle.
  static std::expected<File, OsError> open_existing_for_write(const std::filesystem::path& path);
  // Like open_regular, but nothing from `root` (itself followed) down to
  // `root / relative` may be a symbolic link or junction: one is refused as
  // the system refuses a link it was told not to follow (ELOOP on POSIX,
  // ERROR_CANT_ACCESS_FILE on Windows), so the file read is always inside
  // `root`.
  static std::expected<File, OsError> open_regular_below(const std::filesystem::path& root,
                                                         const std::filesystem::path& relative);

  bool is_open() const { return handle_ != kClosed; }
  std::expected<std::uint64_t, OsError> size() const;
  // Reads up to out.size() bytes at `offset` without moving any shared file
  // position; fewer bytes only at the end of the file.
  std::expected<std::size_t, OsError> read_at(std::uint64_t offset, std::span<char> out) const;
  std::expected<void, OsError> write_all(std::string_view bytes);
  // Flushes the file's data to the storage device.
  std::expected<void, OsError> sync();
  // Starts writing what was written so far to the device without waiting
  // for it, so that a later sync() of this file, even through another handle,
  // finds the work done; many files flushed one after the other then wait
  // on the device once rather than once each. Linux only; elsewhere it does
  // nothing and sync() does all the work.
  void start_sync();
  // Gives this file the permission bits of the regular file at `other`, so
  // that a replacement keeps the mode of what it replaces (POSIX); nothing
  // when `other` is no regular file, and nothing on Windows.
  std::expected<void, OsError> copy_permissions_of(const std::filesystem::path& other);
  // Closes the handle, reporting a failure the system only notices now.
  std::expected<void, OsError> close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kClosed;  // a descriptor on POSIX, a HANDLE on Windows
};

// Makes a rename inside `folder` durable (POSIX flushes the folder itself;
// elsewhere this does nothing). Failures are reported, callers may ignore them.
std::expected<void, OsError> sync_folder(const std::filesystem::path& folder);

// Renames `from` to `to` on one volume, replacing a file already at `to`.
// On Windows the rename is written through, and retried for a moment while
// another process (a virus scanner, a reader of the old file) holds `to` open.
std::expected<void, OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Keeps the file at `target` also under `old_copy` (replaced if present), so
// that a replacement can then be renamed over `target` without a moment in
// which `target` names nothing. POSIX adds a hard link (a copy when the file
// system has none); Windows, which cannot replace a running executable but
// can rename it, moves `target` to `old_copy`.
std::expected<void, OsError> keep_old_copy(const std::filesystem::path& target, const std::filesystem::path& old_copy);

// Whether a rename failed only because the two paths lie on different volumes.
bool is_cross_volume(const OsError& error);

// Whether the system refused a path as too long for it (a folder nested too
// deep), rather than the file or folder being missing or unreadable.
bool is_path_too_long(const OsError& error);

// Removes what is at `path` without following links: a real folder with
// everything in it, anything else (a file, a symbolic link, a junction) by
// itself, so a link never lets a removal reach outside the folder. Nothing
// at `path` is success.
std::expected<void, OsError> remove_tree(const std::filesystem::path& path);

// What is at a path, the last component not followed: a symbolic link or a
// junction is `link` whatever it points at (or whether it points anywhere).
enum class EntryKind { missing, file, folder, link, other };
std::expected<EntryKind, OsError> entry_kind(const std::filesystem::path& path);

// One entry of a folder: its own name (no folder part) and what it is, told
// by the entry itself: a symbolic link or a junction is `link`, never
// followed. `size` is the length of a file and `modified` its last change
// in whole Unix seconds, both 0 for anything else (and `modified` 0 for a
// time before 1970).
struct FolderEntry {
  std::filesystem::path name;
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};

// Makes `folder` (its parents as usual) and leaves it open to this user
// only: POSIX mode 0700, also for an existing folder that others could
// enter. A link at `folder` is left as it is. Nothing changes on Windows,
// where the user's profile is private already.
std::expected<void, OsError> make_private_folder(const std::filesystem::path& folder);

// What remove_tree could not remove: the entry itself (a file held open, a
// folder that stayed non-empty), never only the folder it was in.
struct RemovalError {
  std::filesystem::path path;
  OsError error;
};
// remove_tree, naming the entry that stopped it.
std::expected<void, RemovalError> remove_tree_naming(const std::filesystem::path& path);

// The entries of `folder` without "." and "..", in the system's order. Every
// walk of a folder tree goes through this: it has no length limit on Windows
// (where the library's own iterator stops at 260 characters) and reports
// links and junctions as what they are. A missing folder is an error.
std::expected<std::vector<FolderEntry>, OsError> list_folder(const std::filesystem::path& folder);

// The canonical form of an existing path: absolute, links resolved, the
// names as the file system spells them. On Windows the result may carry the
// "\\?\" prefix.
std::expected<std::filesystem::path, OsError> canonical_path(const std::filesystem::path& path);

}  // namespace qmm
