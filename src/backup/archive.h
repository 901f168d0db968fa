// Save backup archives: which files of the save folder go in, the archive's
// name, the manifest entry "quorvale-backup.json", writing an archive and
// proving it readable, and opening and summarising an existing one.
//
// An archive holds the manifest first, then one deflated entry per save file
// in byte order of the relative path. Names are UTF-8 with "/" separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "zip/zip_reader.h"

namespace qmm {

inline constexpr std::string_view kManifestEntry = "quorvale-backup.json";
inline constexpr std::string_view kBackupPrefix = "quorvale-saves-";
inline constexpr std::string_view kBackupSuffix = ".zip";

// One file found in the save folder.
struct SaveFileRecord {
  std::string relative_path;  // components joined with "/", invalid UTF-8 replaced
  std::filesystem::path full_path;
  std::uint64_t size = 0;  // from the directory listing at walk time
};

// A file or folder of the save folder that a backup leaves out, and why.
struct LeftOutFile {
  std::string path;  // relative, joined with "/"; a folder's ends in "/"
  std::string reason;
};

// What a backup of a save folder holds, and what it leaves out.
struct SaveFiles {
  std::vector<SaveFileRecord> files;  // sorted by relative path, byte order
  std::vector<LeftOutFile> left_out;  // sorted by path
};

struct ManifestFile {
  std::string path;
  std::uint64_t size = 0;
};

struct Manifest {
  std::uint32_t format = 1;
  std::uint64_t created_unix = 0;
  std::string label;
  std::string source_root;
  std::vector<ManifestFile> files;
};

// What the page is told about one archive.
struct BackupInfo {
  std::string file_name;
  std::string path;
  std::string label;
  std::uint64_t created_unix = 0;
  std::uint64_t size_bytes = 0;
  std::uint64_t file_count = 0;
  bool is_auto = false;  // label begins with "auto-"; only these are ever pruned
  // Only for an archive just made: save files left out because a restore
  // could not recreate their names. In the record only when there are any.
  std::vector<std::string> skipped_files;

  nlohmann::ordered_json to_json() const;
};

// Why a name that safe_entry_path refuses, though it stays inside the
// folder (a device name, a trailing dot or space, a control character, a
// colon), is left out of backups and restores on every system.
inline constexpr std::string_view kUnportableName =
    "Windows cannot hold that name, and a backup must restore on both systems";

// The progress line naming a file or folder left out, and why.
std::string left_out_line(std::string_view path, std::string_view reason);

// Every file below `save_folder` except links, "*.log", "*.tmp",
// ".DS_Store" and "desktop.ini" (ASCII case ignored) and what a restore's
// staging folder at the top holds. A file or folder whose name a restore
// could not bring back as itself (not valid Unicode, a backslash in it,
// a name Windows cannot hold) is left out and named with its reason, and so
// is one nested too deep for the system to open. io "reading {folder}" when
// a folder cannot be listed for any other reason.
Result<SaveFiles> collect_save_files(const std::filesystem::path& save_folder);

// The label as used in file names and the manifest: trimmed, at most 40
// characters, ASCII letters lower-cased, digits kept, runs of anything else
// turned into one "-", no "-" at either end; "manual" when nothing is left.
std::string backup_label_slug(std::string_view label);

// "quorvale-saves-YYYYMMDD-HHMMSS-<slug>.zip" in UTC; n >= 2 puts "-n"
// before ".zip".
std::string backup_file_name(std::uint64_t created_unix, std::string_view slug, unsigned n);

// "YYYYMMDD-HHMMSS" of a Unix instant in UTC, as file and folder names use it.
std::string utc_stamp(std::uint64_t created_unix);

// The manifest's JSON text (two-space pretty printing).
Result<std::string> manifest_json(const Manifest& manifest);

struct WriteOptions {
  // Threads deflating; 0 deflates on the calling thread.
  std::size_t deflate_threads = 0;
};

// Writes a complete archive of `files` to `temp_path` and proves it: each
// entry is read back from the file and inflated against its size and CRC-32
// while later entries are still being compressed, the file is flushed to the
// device, and the central directory is read back and compared with what was
// written (a wrong entry count is backup_corrupt "{} has {} entries,
// expected {}"). Memory stays bounded whatever the size of a file. The file
// at `temp_path` is left behind on failure; removing it is the caller's part.
Status write_backup_archive(const std::filesystem::path& temp_path, const std::filesystem::path& save_folder,
                            const std::vector<SaveFileRecord>& files, std::string_view slug, std::uint64_t created_unix,
                            const WriteOptions& options = {});

// Reads a whole archive back: the entry count must be file_count + 1, and
// every entry is read to its end so that every CRC-32 is checked.
Status verify_backup_archive(const std::filesystem::path& path, std::size_t file_count);

// io "opening {}" when the file cannot be opened; backup_corrupt "{}: {}"
// when it is not a readable ZIP archive.
Result<zip::ZipReader> open_backup_archive(const std::filesystem::path& path);

// backup_corrupt "{path}: no manifest", "{path}: bad manifest: {}" or
// "{path}: unsupported backup format {}".
Result<Manifest> read_backup_manifest(const zip::ZipReader& archive, const std::filesystem::path& path);
// The same for the manifest's text, `path` naming the archive in errors.
Result<Manifest> parse_backup_manifest(std::string_view text, const std::filesystem::path& path);

// Opens the archive, reads its manifest and the file's size.
Result<BackupInfo> inspect_backup(const std::filesystem::path& path);

}  // namespace qmm
