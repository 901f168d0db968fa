/*
 * Checks the backup archive code from end to end on real files in temporary folders: save files
 * are collected into records, the records are written to a zip behind a JSON manifest, and the
 * result is verified, inspected and read back through the zip reader. The writing tests depend on
 * that order, since the writer takes the records the collector returned. Broken archives are built
 * by hand with the zip writer or by changing bytes, so that each error's kind and text can be
 * compared. Sizes, seeds and times are fixed, which lets expected names, DOS times and manifest
 * text be written out in full.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <nlohmann/json.hpp>

#include "backup/archive.h"
#include "base/paths.h"
#include "testing/host.h"
#include "testing/temp_dir.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> relative_paths(const std::vector<SaveFileRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.relative_path);
  return out;
}

// Returns exactly `size` bytes, the same for the same seed. Runs of up to 4096 random bytes, which
// hardly compress, alternate by chance with up to 200 copies of one text line, which compress
// well, so a deflate pass meets both kinds.
std::string mixed_data(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    if (rng() % 3 == 0) {
      for (int i = 0; i < 4096 && out.size() < size; ++i) out.push_back(static_cast<char>(rng()));
    } else {
      const std::string line = "level=" + std::to_string(rng() % 100) + " gold=" + std::to_string(rng() % 5000) + "\n";
      // The last copy is cut to the room left, so the text cannot run past `size`.
      for (int i = 0; i < 200 && out.size() < size; ++i) out.append(line, 0, std::min(line.size(), size - out.size()));
    }
  }
  return out;
}

// Writes an archive with our writer from (name, content) pairs; the manifest
// text is taken as given.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  zip::StringSink sink;
  zip::ZipWriter writer(sink);
  for (const auto& [name, data] : entries) {
    // ASSERT_TRUE needs a function returning void, and a failure here leaves only this helper: the
    // calling test goes on.
    ASSERT_TRUE(writer.start_entry({.name = name, .modified_unix = 1'700'000'000}));
    ASSERT_TRUE(writer.write(data));
  }
  ASSERT_TRUE(writer.finish());
  write_file(path, sink.bytes());
}

// `files_json` is pasted in as the raw JSON value of "files". `extra` lands just before the
// closing brace, so it must bring its own leading comma, as in `, "extra": [1]`.
std::string manifest_text(std::string_view files_json, std::string_view extra = "") {
  return std::string(R"({"format": 1, "created_unix": 5, "label": "manual", "source_root": "/s", "files": )") +
         std::string(files_json) + std::string(extra) + "}";
}

TEST(CollectSaveFiles, ByteOrderWithoutSkippedFilesOrLinks) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  TempDir tmp;
  const fs::path saves = tmp / "saves";
  write_file(saves / "a/b.jrf", "1");
  write_file(saves / "A.jrf", "22");
  write_file(saves / "a.jrf", "333");
  write_file(saves / "notes.TMP", "x");
  write_file(saves / "Player.Log", "x");
  write_file(saves / "deep/Desktop.ini", "x");
  write_file(saves / "deep/.DS_Store", "x");
  write_file(saves / "deep/x.log.bak", "kept");
  fs::create_directories(saves / "empty");
  write_file(tmp / "outside/secret.jrf", "x");
  fs::create_directory_symlink(tmp / "outside", saves / "linked");
  fs::create_symlink(tmp / "outside/secret.jrf", saves / "link.jrf");

  auto collected = collect_save_files(saves);
  ASSERT_TRUE(collected);
  const auto& records = collected->files;
  // Temporary files, logs, system files and links are passed over silently: none of them is
  // reported as left out.
  EXPECT_TRUE(collected->left_out.empty());
  // Byte order puts 'A' (0x41) before 'a' (0x61), and "a.jrf" before "a/b.jrf" because '.' (0x2E)
  // is below '/' (0x2F). "x.log.bak" stays, since ".log" is not its ending.
  EXPECT_EQ(relative_paths(records), (std::vector<std::string>{"A.jrf", "a.jrf", "a/b.jrf", "deep/x.log.bak"}));
  EXPECT_EQ(records[1].size, 3u);
  EXPECT_EQ(records[1].full_path, saves / "a.jrf");

  // A folder that does not exist is an error, not an empty list.
  auto missing = collect_save_files(tmp / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
  EXPECT_TRUE(missing.error().message("h").starts_with("reading " + (tmp / "nope").string() + ": "));
}

TEST(BackupNames, SlugsAndFileNames) {
  // Letters become lower case, each run of other bytes becomes one hyphen, hyphens at the ends go,
  // and 40 characters are the limit; if nothing remains, the slug is "manual". In the accented
  // label both bytes of each accented letter count as other: the first pair is trimmed away, the
  // second gives the hyphen in "n-code".
  const std::vector<std::pair<std::string, std::string>> slugs = {
      {"Before big raid!", "before-big-raid"},
      {"auto-pre-restore", "auto-pre-restore"},
      {"", "manual"},
      {" \t ", "manual"},
      {"---", "manual"},
      {"\xC3\x9Cn\xC3\xAF"
       "code",
       "n-code"},
      {std::string(50, 'Q'), std::string(40, 'q')},
      {"  A1 -- b2  ", "a1-b2"},
      {"before deleting Ann", "before-deleting-ann"},
  };
  for (const auto& [label, slug] : slugs) EXPECT_EQ(backup_label_slug(label), slug) << label;

  // The time is written in UTC: 1738367999 is the last second of January 2025. The last argument
  // tells apart backups of the same second and label; 1 adds nothing, 2 adds "-2".
  EXPECT_EQ(backup_file_name(1738367999, "manual", 1), "quorvale-saves-20250131-235959-manual.zip");
  EXPECT_EQ(backup_file_name(1738367999, "manual", 2), "quorvale-saves-20250131-235959-manual-2.zip");
  EXPECT_EQ(backup_file_name(0, "auto-install", 1), "quorvale-saves-19700101-000000-auto-install.zip");
}

// The parameter is the number of deflate threads handed to the writer.
class WriteArchiveTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WriteArchiveTest, WritesManifestFirstThenFilesAndReadsBack) {
  TempDir tmp;
  const fs::path saves = tmp / "saves";
  // Larger than several compression blocks, so blocks join across cuts.
  const std::string big = mixed_data(3 * 1024 * 1024 + 12345, 7);
  write_file(saves / "Characters/Ann.jrf", big);
  write_file(saves / "Characters" /
                 to_fs_path("\xC3\x9C"
                            "lf.jrf"),
             "ü");
  write_file(saves / "empty.dat", "");
  write_file(saves / "World.jrwf", std::string(1024 * 1024, 'w'));  // exactly one block
  // A known modification time, so that the DOS date and time of this entry can be worked out
  // below.
  fs::last_write_time(saves / "World.jrwf",
                      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000))));
  auto collected = collect_save_files(saves);
  ASSERT_TRUE(collected);
  const auto& records = collected->files;
  const fs::path out = tmp / "b.zip.tmp";
  ASSERT_TRUE(write_backup_archive(out, saves, records, "manual", 1'700'000'001, {.deflate_threads = GetParam()}));
  // The count passed is that of the save files, 4 here; the manifest comes on top, which makes the
  // 5 entries expected below.
  ASSERT_TRUE(verify_backup_archive(out, records.size()));

  auto archive = zip::ZipReader::open(out);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entry_count(), 5u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    names.push_back(archive->entry(i).name);
    // Method 8 is deflate, used even for the empty file. The upper 16 bits of the attributes hold
    // the Unix mode, here a regular file with rw-r--r--.
    EXPECT_EQ(archive->entry(i).method, 8);
    EXPECT_EQ(archive->entry(i).external_attributes >> 16, 0100644u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"quorvale-backup.json", "Characters/Ann.jrf",
                                             "Characters/\xC3\x9C"
                                             "lf.jrf",
                                             "World.jrwf", "empty.dat"}));
  // The manifest is entry 0, so record n is entry n + 1.
  EXPECT_EQ(archive->read_entry(1, big.size()).value(), big);
  EXPECT_EQ(archive->read_entry(3, 2u << 20).value(), std::string(1024 * 1024, 'w'));
  EXPECT_EQ(archive->read_entry(4, 10).value(), "");
  // Flag bit 11 marks a name as UTF-8. It is set for the name with a non-ASCII letter and clear
  // for the plain ASCII one.
  EXPECT_NE(archive->entry(2).flags & (1u << 11), 0);
  EXPECT_EQ(archive->entry(1).flags & (1u << 11), 0);
  // 2020-09-13 12:26:40 UTC and, for the manifest, 2023-11-14 22:13:21 (even second below).
  EXPECT_EQ(archive->entry(3).dos_date, ((2020 - 1980) << 9) | (9 << 5) | 13);
  // A DOS time packs the hour, the minute and half the seconds: 40 seconds are stored as 20, and
  // the manifest's 21 seconds round down to 10.
  EXPECT_EQ(archive->entry(3).dos_time, (12 << 11) | (26 << 5) | 20);
  EXPECT_EQ(archive->entry(0).dos_time, (22 << 11) | (13 << 5) | 10);

  // Compared byte for byte, so key order, indentation and the final newline all count. The folder
  // goes through the JSON library because a Windows path has backslashes to escape. The "ü" file
  // has size 2, its length in UTF-8 bytes.
  const std::string expected_manifest =
      "{\n  \"format\": 1,\n  \"created_unix\": 1700000001,\n  \"label\": \"manual\",\n"
      "  \"source_root\": " +
      nlohmann::json(from_fs_path(saves)).dump() +
      ",\n  \"files\": [\n"
      "    {\n      \"path\": \"Characters/Ann.jrf\",\n      \"size\": " +
      std::to_string(big.size()) +
      "\n    },\n"
      "    {\n      \"path\": \"Characters/\xC3\x9C"
      "lf.jrf\",\n      \"size\": 2\n    },\n"
      "    {\n      \"path\": \"World.jrwf\",\n      \"size\": 1048576\n    },\n"
      "    {\n      \"path\": \"empty.dat\",\n      \"size\": 0\n    }\n  ]\n}\n";
  EXPECT_EQ(archive->read_entry(0, 1 << 20).value(), expected_manifest);

  // Other readers accept it.
  if (std::system("command -v unzip >/dev/null && command -v python3 >/dev/null") == 0) {
    EXPECT_EQ(std::system(("unzip -tq '" + out.string() + "' >/dev/null").c_str()), 0);
    // testzip() returns the first damaged entry's name or None, so the script exits with 0 only
    // when every checksum holds.
    EXPECT_EQ(std::system(
                  ("python3 -c 'import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' '" +
                   out.string() + "'")
                      .c_str()),
              0);
  }
}

// The expectations are the same for each thread count, so the count must not show in what is read
// back.
INSTANTIATE_TEST_SUITE_P(Threads, WriteArchiveTest, ::testing::Values(0, 1, 3));

TEST(WriteArchive, EmptyListAndOldClock) {
  TempDir tmp;
  fs::create_directories(tmp / "saves");
  // Second 100 falls in 1970, before the DOS calendar begins in 1980. The entry's time is raised
  // to that first day, while the manifest keeps the true 100.
  ASSERT_TRUE(write_backup_archive(tmp / "e.zip", tmp / "saves", {}, "manual", 100, {}));
  auto archive = zip::ZipReader::open(tmp / "e.zip");
  ASSERT_EQ(archive->entry_count(), 1u);
  EXPECT_EQ(archive->entry(0).dos_date, (0 << 9) | (1 << 5) | 1);  // 1980-01-01
  EXPECT_EQ(archive->entry(0).dos_time, 0);
  auto info = inspect_backup(tmp / "e.zip");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->created_unix, 100u);
  EXPECT_EQ(info->file_count, 0u);
}

TEST(WriteArchive, FailuresNameTheFileAndAction) {
  TempDir tmp;
  write_file(tmp / "saves/Ann.jrf", "a");
  auto collected = collect_save_files(tmp / "saves");
  ASSERT_TRUE(collected);
  // Removed after collecting, so the writer holds a record whose file is gone, as when a save is
  // deleted during a backup.
  fs::remove(tmp / "saves/Ann.jrf");
  auto gone = write_backup_archive(tmp / "x.zip", tmp / "saves", collected->files, "manual", 1, {});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message("h").starts_with("opening " + from_fs_path(tmp / "saves" / "Ann.jrf") + ": "))
      << gone.error().message("h");

  // The writer does not create the target's parent folder; it fails with the archive's path in the
  // message.
  auto no_folder = write_backup_archive(tmp / "missing/x.zip", tmp / "saves", {}, "manual", 1, {});
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().message("h").starts_with("creating " + from_fs_path(tmp / "missing/x.zip") + ": "))
      << no_folder.error().message("h");

  // A POSIX name can hold bytes that are not UTF-8; a Windows name cannot.
  if (testing::kWindowsHost) return;
  // The byte 0xFF occurs in no UTF-8 text, so the folder cannot be put into the JSON manifest.
  auto bad_root = write_backup_archive(tmp / "y.zip", to_fs_path("/s\xff"), {}, "manual", 1, {});
  ASSERT_FALSE(bad_root);
  EXPECT_EQ(bad_root.error().message("h"), "writing backup manifest: path contains invalid UTF-8 characters");
}

TEST(ReadBackup, ManifestProblemsAreCorruptBackups) {
  TempDir tmp;
  const std::string files = R"([{"path": "Ann.jrf", "size": 1}])";
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string detail;  // how the message goes on after "<path>: "; empty means it reads
  };
  // An unknown field is accepted, but the manifest's name must match in case. Column 66 in the
  // missing label case is the closing brace of that text, the point where the object ends without
  // the field.
  const std::vector<Case> cases = {
      {{{"quorvale-backup.json", manifest_text(files, R"(, "extra": [1])")}, {"Ann.jrf", "a"}}, ""},
      {{{"QUORVALE-BACKUP.JSON", manifest_text(files)}}, "no manifest"},
      {{{"quorvale-backup.json", R"({"format": 1, "created_unix": 5, "source_root": "/s", "files": []})"}},
       "bad manifest: missing field `label` at line 1 column 66"},
      {{{"quorvale-backup.json",
         R"({"format": 2, "created_unix": 5, "label": "x", "source_root": "/s", "files": []})"}},
       "unsupported backup format 2"},
      {{{"quorvale-backup.json", "[1]"}}, "bad manifest: invalid type: "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path path = tmp / ("case" + std::to_string(i) + ".zip");
    write_zip(path, cases[i].entries);
    auto info = inspect_backup(path);
    if (cases[i].detail.empty()) {
      ASSERT_TRUE(info) << info.error().message("h");
      EXPECT_EQ(info->file_count, 1u);
      EXPECT_EQ(info->label, "manual");
      EXPECT_FALSE(info->is_auto);
      // This is the size of the zip itself, not the sum of the sizes in the manifest.
      EXPECT_EQ(info->size_bytes, fs::file_size(path));
      continue;
    }
    ASSERT_FALSE(info) << i;
    EXPECT_EQ(info.error().kind, ErrorKind::backup_corrupt);
    const std::string message = info.error().message("h");
    EXPECT_TRUE(
        message.starts_with("backup is corrupt or not a Quorvale backup: " + path.string() + ": " + cases[i].detail))
        << message;
  }

  write_file(tmp / "junk.zip", "not a zip at all, not at all");
  // A file that opens but is no zip counts as a corrupt backup; one that cannot be opened, as
  // below, is an I/O error.
  auto junk = inspect_backup(tmp / "junk.zip");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind, ErrorKind::backup_corrupt);
  auto missing = inspect_backup(tmp / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
  EXPECT_TRUE(missing.error().message("h").starts_with("opening " + (tmp / "none.zip").string() + ": "));
}

TEST(VerifyBackup, CountAndChecksum) {
  TempDir tmp;
  const fs::path path = tmp / "v.zip";
  write_zip(path, {{"quorvale-backup.json", manifest_text("[]")}, {"Ann.jrf", "the saved character"}});
  // The manifest lists no files, yet this passes: the count is checked against the archive's
  // entries, not the manifest's list.
  EXPECT_TRUE(verify_backup_archive(path, 1));
  auto count = verify_backup_archive(path, 2);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message("h"),
            "backup is corrupt or not a Quorvale backup: " + path.string() + " has 2 entries, expected 3");

  // Flip the stored CRC-32 of Ann.jrf in the central directory.
  std::string bytes = read_file(path);
  auto archive = zip::ZipReader::from_bytes(bytes);
  const std::uint32_t crc = archive->entry(1).crc32;
  const std::string needle(reinterpret_cast<const char*>(&crc), 4);
  // The same checksum can also stand beside the entry's data; the central directory follows all
  // entries, so the last match is the one there. The needle uses the host's byte order, which must
  // be little-endian to match the zip.
  const std::size_t at = bytes.rfind(needle);
  ASSERT_NE(at, std::string::npos);
  // XOR with a nonzero value is certain to change the byte.
  bytes[at] ^= 0x5A;
  write_file(path, bytes);
  auto bad = verify_backup_archive(path, 1);
  ASSERT_FALSE(bad);
  // A failed checksum is reported as an I/O error naming the entry, unlike the wrong count above,
  // whose message calls the backup corrupt.
  EXPECT_EQ(bad.error().kind, ErrorKind::io);
  EXPECT_TRUE(bad.error().message("h").starts_with("verifying Ann.jrf in " + path.string() + ": "))
      << bad.error().message("h");
}

}  // namespace
}  // namespace qmm
