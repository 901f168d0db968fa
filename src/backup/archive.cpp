/*
 * Decides what goes into a save backup, names it, and reads finished archives back. On the way
 * out, collect_save_files walks the save folder, and its sorted records feed both the manifest and
 * the entries, with utc_stamp and backup_label_slug supplying the parts of the file name. On the
 * way in, open_backup_archive yields a reader that verify_backup_archive, read_backup_manifest and
 * inspect_backup build on. The functions keep no state between calls, and failures come back as a
 * CommandError carrying the path as shown to the player.
 */
#include "backup/archive.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "backup/manifest_summary.h"
#include "backup/saves.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsops/fsops.h"
#include "json/record.h"
#include "json/write.h"
#include "platform/file.h"
#include "zipfile/archive_io.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSlugChars = 40;
constexpr std::size_t kReadBuffer = 8 * 1024;

std::string lossy_name(const fs::path& name) { return utf8_lossy(from_fs_path(name)); }

// The two extensions match as endings and the other two as whole names, so "Run.LOG" and a file
// called just ".log" are skipped, while "my-desktop.ini" is kept.
bool skipped_file_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.ends_with(".log") || lower.ends_with(".tmp") || lower == ".ds_store" || lower == "desktop.ini";
}

CommandError corrupt(const fs::path& path, std::string_view detail) {
  return CommandError::backup_corrupt(fmt::format("{}: {}", display_path(path), detail));
}

}  // namespace

nlohmann::ordered_json BackupInfo::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["file_name"] = file_name;
  out["path"] = path;
  out["label"] = label;
  out["created_unix"] = created_unix;
  out["size_bytes"] = size_bytes;
  out["file_count"] = file_count;
  out["auto"] = is_auto;
  if (!skipped_files.empty()) out["skipped_files"] = skipped_files;
  return out;
}

std::string left_out_line(std::string_view path, std::string_view reason) {
  return fmt::format("Left out {}: {}", path, reason);
}

namespace {

// Why a restore could not bring `name` back as itself, as the last component
// of a path, or nothing.
std::optional<std::string_view> name_not_kept(const fs::path& name, std::string_view text) {
  // `text` is the name after invalid bytes were replaced. Converting it back gives the same path
  // only if nothing had to be replaced.
  if (to_fs_path(text) != name)
    return "its name is not valid Unicode, so a restore would bring it back under another name";
  if (text.find('\\') != std::string_view::npos) return "a restore would read the backslash in its name as a folder";
  return std::nullopt;
}

// Why a file or folder the system refuses to open for its path's length is
// left out: one folder nested too deep must not stop every backup.
std::string too_deep(const OsError& error) { return "it lies too deep for the system to open: " + error.describe(); }

// Whether the system would refuse the path of a file the listing showed as
// too long. Paths this short are within every system's limit.
std::optional<OsError> path_refused(const fs::path& path) {
  constexpr std::size_t kAlwaysOpenable = 255;
  if (path.native().size() <= kAlwaysOpenable) return std::nullopt;
  auto kind = entry_kind(path);
  // Any other failure to look at the file is not reported here. The file stays in the list, and
  // the error surfaces when the writer opens it.
  if (kind || !is_path_too_long(kind.error())) return std::nullopt;
  return kind.error();
}

}  // namespace

// Walks with an explicit stack instead of recursion, so deep nesting costs heap and not call
// stack. Folders come off it in no useful order, which the sorting at the end makes up for. Each
// pending folder carries its prefix: below "a/b/", a file "c.sav" is recorded as "a/b/c.sav".
Result<SaveFiles> collect_save_files(const fs::path& save_folder) {
  struct Pending {
    fs::path folder;
    std::string relative;  // "" for the save folder itself, else "a/b/"
  };
  std::vector<Pending> stack{{save_folder, ""}};
  SaveFiles out;
  while (!stack.empty()) {
    Pending current = std::move(stack.back());
    stack.pop_back();
    auto entries = list_folder(current.folder);
    // Only a subfolder may be passed over. If the save folder itself cannot be listed, the call
    // must fail, or an empty backup would look like a complete one.
    if (!entries && !current.relative.empty() && is_path_too_long(entries.error())) {
      out.left_out.push_back({current.relative, too_deep(entries.error())});
      continue;
    }
    if (!entries)
      return fail(CommandError::io(fmt::format("reading {}", display_path(current.folder)), entries.error()));
    for (const FolderEntry& entry : *entries) {
      const std::string name = lossy_name(entry.name);
      // Links and junctions are never followed: they may point anywhere,
      // even back up the tree. Pipes, sockets and devices are not save
      // files, and reading one could block forever.
      const bool folder = entry.kind == EntryKind::folder;
      // The name filter applies to files alone: a folder called "old.log" is still walked.
      if (!folder && (entry.kind != EntryKind::file || skipped_file_name(name))) continue;
      // An empty prefix means the top level; a folder of the same name further down is backed up
      // like any other.
      if (folder && current.relative.empty() && is_restore_staging_name(name)) continue;
      const std::string relative = current.relative + name + (folder ? "/" : "");
      // Must come before the folder branch: a folder refused here is never pushed, so it is
      // reported once, with its trailing "/", in place of everything below it.
      if (auto reason = name_not_kept(entry.name, name)) {
        out.left_out.push_back({relative, std::string(*reason)});
      } else if (folder) {
        // A folder's own name is not put to safe_entry_path. Its files are, with their whole
        // relative path, so an empty folder leaves no trace in either list.
        stack.push_back({current.folder / entry.name, relative});
      } else if (!safe_entry_path(relative)) {
        out.left_out.push_back({relative, std::string(kUnportableName)});
      } else if (auto refused = path_refused(current.folder / entry.name)) {
        out.left_out.push_back({relative, too_deep(*refused)});
      } else {
        out.files.push_back({relative, current.folder / entry.name, entry.size});
      }
    }
  }
  // Plain byte order, independent of locale: "Z.sav" comes before "a.sav", and "a-b" before "a/b",
  // since "-" is a lower byte than "/".
  std::sort(out.files.begin(), out.files.end(),
            [](const SaveFileRecord& a, const SaveFileRecord& b) { return a.relative_path < b.relative_path; });
  std::sort(out.left_out.begin(), out.left_out.end(),
            [](const LeftOutFile& a, const LeftOutFile& b) { return a.path < b.path; });
  return out;
}

// For example, " Before Boss #2! " is trimmed, becomes "before-boss-2-" in the loop, and ends as
// "before-boss-2".
std::string backup_label_slug(std::string_view label) {
  const std::string_view trimmed = trim_unicode(label);
  std::string slug;
  std::size_t pos = 0;
  // The limit counts characters read, not characters kept. A label that opens with 40 "#" signs
  // gives "manual", whatever follows them.
  for (std::size_t count = 0; count < kMaxSlugChars && pos < trimmed.size(); ++count) {
    const char32_t c = next_code_point(trimmed, pos);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (slug.empty() || slug.back() != '-') {
      slug.push_back('-');
    }
  }
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "manual";
  // The early return above guarantees a character other than "-", so the search from the end finds
  // one too. "-ab-" has first 1 and last 2, hence length 2.
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

std::string utc_stamp(std::uint64_t created_unix) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{static_cast<std::int64_t>(created_unix)}};
  // Rounding down to the day leaves the time of day as the remainder. 90061 seconds is day 1 plus
  // 3661 seconds, which prints as "19700102-010101". The zero padding lets stamps with four-digit
  // years sort by time as text.
  const sys_days day = floor<days>(instant);
  const year_month_day ymd{day};
  const hh_mm_ss hms{instant - day};
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string backup_file_name(std::uint64_t created_unix, std::string_view slug, unsigned n) {
  std::string name = fmt::format("{}{}-{}", kBackupPrefix, utc_stamp(created_unix), slug);
  // 0 and 1 give the same plain name; numbering starts at "-2".
  if (n >= 2) name += fmt::format("-{}", n);
  return name + std::string(kBackupSuffix);
}

Result<std::string> manifest_json(const Manifest& manifest) {
  // The writer takes this path from the file system unaltered, whereas entry paths have had
  // invalid bytes replaced and the label is reduced to ASCII.
  if (!is_valid_utf8(manifest.source_root))
    return fail(CommandError::io_text("writing backup manifest", "path contains invalid UTF-8 characters"));
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const ManifestFile& f : manifest.files) {
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    file["path"] = f.path;
    file["size"] = f.size;
    files.push_back(std::move(file));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["format"] = manifest.format;
  out["created_unix"] = manifest.created_unix;
  out["label"] = manifest.label;
  out["source_root"] = manifest.source_root;
  out["files"] = std::move(files);
  return json::to_pretty(out) + "\n";
}

Status verify_backup_archive(const fs::path& path, std::size_t file_count) {
  auto archive = open_backup_archive(path);
  if (!archive) return fail(std::move(archive.error()));
  const std::string shown = display_path(path);
  // The extra entry is the manifest: three save files make four entries. Checking the count first
  // catches a missing entry, which reading the remaining ones would not reveal.
  if (archive->entry_count() != file_count + 1)
    return fail(CommandError::backup_corrupt(
        fmt::format("{} has {} entries, expected {}", shown, archive->entry_count(), file_count + 1)));
  std::array<char, kReadBuffer> buffer;
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) return fail(CommandError::zip(fmt::format("verifying {}", shown), entry.error().reason));
    // The bytes are thrown away; reading on until a read returns 0 is what matters. One small
    // buffer serves every entry, so memory does not grow with the archive.
    while (true) {
      auto n = entry->read(buffer);
      if (!n) {
        return fail(zip_io_failure(fmt::format("verifying {} in {}", archive->entry(i).name, shown), n.error()));
      }
      if (*n == 0) break;
    }
  }
  return {};
}

Result<zip::ZipReader> open_backup_archive(const fs::path& path) {
  // Only a regular file is opened: a pipe under a backup's name would
  // otherwise block the listing (and the lock holder pruning through it).
  auto file = File::open_regular(path);
  if (!file) return fail(CommandError::io(fmt::format("opening {}", display_path(path)), file.error()));
  auto size = file->size();
  if (!size) return fail(CommandError::io(fmt::format("opening {}", display_path(path)), size.error()));
  // Ownership passes from here to the source and on to the reader, so the returned reader keeps
  // the file open after this function's locals are gone.
  auto shared = std::make_shared<const File>(std::move(*file));
  auto archive = zip::ZipReader::from_source(std::make_shared<FileZipSource>(std::move(shared), *size));
  if (!archive) return fail(corrupt(path, archive.error().reason));
  return std::move(*archive);
}

namespace {

// Far more than any manifest needs; a larger entry is not one of ours.
constexpr std::size_t kManifestLimit = 64u << 20;

// A missing entry, one that cannot be read and one over the limit are all reported as "no
// manifest".
Result<std::string> read_manifest_text(const zip::ZipReader& archive, const fs::path& path) {
  const auto index = archive.find(kManifestEntry);
  if (!index) return fail(corrupt(path, "no manifest"));
  auto text = archive.read_entry(*index, kManifestLimit);
  if (!text) return fail(corrupt(path, "no manifest"));
  return std::move(*text);
}

}  // namespace

Result<Manifest> parse_backup_manifest(std::string_view text, const fs::path& path) {
  auto manifest = json::read_record(text, [](json::Object& o) {
    Manifest m;
    m.format = o.required<std::uint32_t>("format");
    m.created_unix = o.required<std::uint64_t>("created_unix");
    m.label = o.required<std::string>("label");
    m.source_root = o.required<std::string>("source_root");
    m.files = o.required_objects("files", [](json::Object& f) {
      return ManifestFile{f.required<std::string>("path"), f.required<std::uint64_t>("size")};
    });
    return m;
  });
  if (!manifest) return fail(corrupt(path, "bad manifest: " + manifest.error().to_string()));
  // Checked after the fields are read, so a manifest of another format that also lacks a required
  // field is reported as a bad manifest instead.
  if (manifest->format != 1) return fail(corrupt(path, fmt::format("unsupported backup format {}", manifest->format)));
  return std::move(*manifest);
}

Result<Manifest> read_backup_manifest(const zip::ZipReader& archive, const fs::path& path) {
  auto text = read_manifest_text(archive, path);
  if (!text) return fail(std::move(text.error()));
  return parse_backup_manifest(*text, path);
}

// Save entries are not decompressed here, so success shows that the archive opens and its manifest
// reads, not that the saves are intact. That is verify_backup_archive's part.
Result<BackupInfo> inspect_backup(const fs::path& path) {
  auto archive = open_backup_archive(path);
  if (!archive) return fail(std::move(archive.error()));
  auto text = read_manifest_text(*archive, path);
  if (!text) return fail(std::move(text.error()));
  // The full reader only for a manifest the quick pass is unsure of; it
  // either reads it after all or says what is wrong with it.
  std::optional<ManifestSummary> summary = summarise_manifest(*text);
  if (!summary) {
    auto manifest = parse_backup_manifest(*text, path);
    if (!manifest) return fail(std::move(manifest.error()));
    // Reduces the full manifest to the same three values the quick pass gives, so the code below
    // need not know which of the two ran.
    summary = ManifestSummary{manifest->created_unix, manifest->label, manifest->files.size()};
  }
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return fail(CommandError::io(fmt::format("inspecting {}", display_path(path)), ec));
  BackupInfo info;
  info.file_name = lossy_name(path.filename());
  info.path = display_path(path);
  info.label = std::move(summary->label);
  info.created_unix = summary->created_unix;
  info.size_bytes = size;
  // The number of files the manifest lists; it is not compared with the archive's entries here.
  info.file_count = summary->file_count;
  // Tests info.label because the summary's label has been moved from by now.
  info.is_auto = info.label.starts_with("auto-");
  return info;
}

}  // namespace qmm
