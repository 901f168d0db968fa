#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "backup/backups.h"
#include "backup/restore.h"
#include "base/paths.h"
#include "steam/steam_sandbox.h"
#include "zip/zip_writer.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::kTestAppId;
using testing::read_file;
using testing::SteamSandbox;
using testing::write_file;

TEST(BackupArchivePath, NameRules) {
  const fs::path backups = "/data/save-backups";
  const std::string good = "quorvale-saves-20250131-235959-manual.zip";
  // The rules work on the text alone, so these folders need not exist. A bare name and a full path
  // into the backup folder lead to the same archive, and doubled slashes make no difference.
  EXPECT_EQ(backup_archive_path(OsFamily::posix, good, backups).value(), backups / good);
  EXPECT_EQ(backup_archive_path(OsFamily::posix, "/data/save-backups/" + good, backups).value(), backups / good);
  EXPECT_EQ(backup_archive_path(OsFamily::posix, "/data//save-backups//" + good, backups).value(), backups / good);

  // Prefix and extension must match in case, and separators or colons within the name are refused.
  // The path with ".." would resolve to the right folder in some working directories, but it is
  // not resolved and so counts as outside.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"other.zip", "invalid input: not a Quorvale backup: other.zip"},
      {"quorvale-saves-x.ZIP", "invalid input: not a Quorvale backup: quorvale-saves-x.ZIP"},
      {"QUORVALE-SAVES-x.zip", "invalid input: not a Quorvale backup: QUORVALE-SAVES-x.zip"},
      {"quorvale-saves-a\\b.zip", "invalid input: not a Quorvale backup: quorvale-saves-a\\b.zip"},
      {"quorvale-saves-a:b.zip", "invalid input: not a Quorvale backup: quorvale-saves-a:b.zip"},
      {"..", "invalid input: not a backup name: .."},
      {"", "invalid input: not a backup name: "},
      {"/tmp/" + good, "invalid input: /tmp/" + good + " is not in the backup folder"},
      {"../save-backups/" + good, "invalid input: ../save-backups/" + good + " is not in the backup folder"},
  };
  for (const auto& [name, message] : refused) {
    auto r = backup_archive_path(OsFamily::posix, name, backups);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message("h"), message);
  }
  // The staging folder is a hidden sibling of the save folder, named from the UTC time and the
  // given token: 1740830405 is 2025-03-01 12:00:05.
  EXPECT_EQ(restore_staging_folder("/x/Venmor/Quorvale", 1740830405, "0a1b2c3d"),
            fs::path("/x/Venmor/.Quorvale.restore-20250301-120005-0a1b2c3d"));
}

class RestoreTest : public ::testing::Test {
 protected:
  // The save folder must exist inside the Proton prefix, because the restores below name no folder
  // and leave finding it to the context.
  void SetUp() override {
    box.add_steam_game();
    saves = box.saves;
    fs::create_directories(saves);
    box.platform.roaming_ = box.root / "data";
    backups = box.root / "data/rizev.quorvale.installer/save-backups";
    box.ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
  }

  Result<RestoreResult> restore(const std::string& name) {
    // nullopt means no save folder is given, so the one belonging to the sandbox game is looked
    // up.
    return restore_backup(box.ctx, RestoreRequest{name, backups}, std::nullopt);
  }

  // An archive of our own making, entries as given after a manifest listing `listed` files.
  std::string hand_made(const std::vector<std::pair<std::string, std::string>>& entries, std::size_t listed) {
    std::string files = "[";
    for (std::size_t i = 0; i < listed; ++i) files += std::string(i ? "," : "") + R"({"path": "f", "size": 1})";
    files += "]";
    zip::StringSink sink;
    zip::ZipWriter writer(sink);
    EXPECT_TRUE(writer.start_entry({.name = "quorvale-backup.json"}));
    EXPECT_TRUE(writer.write(R"({"format": 1, "created_unix": 1, "label": "manual", "source_root": "/s", "files": )" +
                             files + "}"));
    for (const auto& [name, data] : entries) {
      EXPECT_TRUE(writer.start_entry({.name = name}));
      EXPECT_TRUE(writer.write(data));
    }
    EXPECT_TRUE(writer.finish());
    const std::string name = "quorvale-saves-hand-" + std::to_string(++made) + ".zip";
    write_file(backups / name, sink.bytes());
    return name;
  }

  SteamSandbox box;
  fs::path saves, backups;
  std::vector<std::string> log;
  int made = 0;
};

TEST_F(RestoreTest, MergesAndKeepsThePreviousState) {
  write_file(saves / "Ann.jrf", "ann v1");
  write_file(saves / "Characters/Bob.jrf", "bob v1");
  auto backup = create_backup(box.ctx, saves, backups, "manual");
  ASSERT_TRUE(backup);
  write_file(saves / "Ann.jrf", "ann v2");
  fs::remove(saves / "Characters/Bob.jrf");
  write_file(saves / "Cid.jrf", "cid only now");
  box.platform.now_ += 60;
  // What a killed restore left beside the save folder goes with the next one.
  write_file(saves.parent_path() / ".Quorvale.restore-20200101-000000-00c0ffee/Ann.jrf", "half");

  auto restored = restore(backup->file_name);
  ASSERT_TRUE(restored) << restored.error().message("h");
  EXPECT_EQ(read_file(saves / "Ann.jrf"), "ann v1");
  EXPECT_EQ(read_file(saves / "Characters/Bob.jrf"), "bob v1");
  EXPECT_EQ(read_file(saves / "Cid.jrf"), "cid only now");
  EXPECT_EQ(restored->restored_files, 2u);
  ASSERT_TRUE(restored->pre_restore_backup);
  EXPECT_EQ(restored->pre_restore_backup->label, "auto-pre-restore");
  EXPECT_EQ(restored->pre_restore_backup->file_count, 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"Restored 2 files from " + backup->file_name,
                                           "Previous state kept as " + restored->pre_restore_backup->file_name}));
  // Nothing is left beside the save folder.
  for (const auto& entry : fs::directory_iterator(saves.parent_path())) EXPECT_EQ(entry.path().filename(), "Quorvale");
}

TEST_F(RestoreTest, MissingSaveFolderIsCreatedWithoutAPreRestoreBackup) {
  write_file(saves / "Ann.jrf", "ann");
  auto backup = create_backup(box.ctx, saves, backups, "manual");
  ASSERT_TRUE(backup);
  // With the folder gone there is no earlier state to keep, so the result holds no pre-restore
  // backup and the JSON shows null for it. This test also passes the full path instead of the
  // name.
  fs::remove_all(saves);
  auto restored = restore(backup->path);
  ASSERT_TRUE(restored) << restored.error().message("h");
  EXPECT_FALSE(restored->pre_restore_backup);
  EXPECT_EQ(read_file(saves / "Ann.jrf"), "ann");
  EXPECT_EQ(restored->to_json().dump(), R"({"restored_files":1,"pre_restore_backup":null})");
}

TEST_F(RestoreTest, BadArchivesChangeNothing) {
  write_file(saves / "Ann.jrf", "current");
  const std::string short_by_one = hand_made({{"a.jrf", "1"}, {"b.jrf", "2"}}, 3);
  const std::string with_folder = hand_made({{"Characters/", ""}, {"Characters/Ann.jrf", "folder ok"}}, 1);

  auto r2 = restore(short_by_one);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message("h"), "backup is corrupt or not a Quorvale backup: " +
                                         (backups / short_by_one).string() + ": manifest lists 3 files, archive has 2");
  auto r3 = restore("quorvale-saves-absent.zip");
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().message("h"), "backup not found: " + (backups / "quorvale-saves-absent.zip").string());
  EXPECT_EQ(list_backups_in(backups).value().size(), 2u);  // no pre-restore backup was made

  // A checksum error found while extracting leaves the save folder as it was.
  std::string bytes = read_file(backups / with_folder);
  const std::size_t at = bytes.find("Characters/Ann.jrf");
  ASSERT_NE(at, std::string::npos);
  std::string damaged = bytes;
  // Corrupt the deflated data of the last entry (just after its local header name).
  damaged[at + 18 + 2] ^= 0x01;
  write_file(backups / with_folder, damaged);
  auto r4 = restore(with_folder);
  ASSERT_FALSE(r4);
  EXPECT_TRUE(r4.error().message("h").starts_with("extracting Characters/Ann.jrf: ")) << r4.error().message("h");
  EXPECT_EQ(read_file(saves / "Ann.jrf"), "current");
  EXPECT_FALSE(fs::exists(saves / "Characters"));

  write_file(backups / with_folder, bytes);
  auto r5 = restore(with_folder);
  ASSERT_TRUE(r5) << r5.error().message("h");
  EXPECT_EQ(r5->restored_files, 1u);
  EXPECT_EQ(read_file(saves / "Characters/Ann.jrf"), "folder ok");
}

// Entries are extracted side by side; of two damaged ones the restore names
// the first in archive order, as extracting one by one would, and changes
// nothing in the save folder.
TEST_F(RestoreTest, OfTwoDamagedEntriesTheFirstIsNamed) {
  write_file(saves / "f05.jrf", "current");
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 40; ++i) {
    std::string data;
    for (int line = 0; line < 40 * (40 - i); ++line)
      data += "entry " + std::to_string(i) + " line " + std::to_string(line) + "\n";
    entries.push_back({(i < 10 ? "f0" : "f") + std::to_string(i) + ".jrf", data});
  }
  const std::string name = hand_made(entries, entries.size());
  std::string bytes = read_file(backups / name);
  for (const char* damaged : {"f10.jrf", "f30.jrf"}) {
    const std::size_t at = bytes.find(damaged);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 7 + 40] ^= 0x55;
  }
  write_file(backups / name, bytes);
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto r = restore(name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message("h").starts_with("extracting f10.jrf: ")) << r.error().message("h");
  }
  EXPECT_EQ(read_file(saves / "f05.jrf"), "current");
  EXPECT_FALSE(fs::exists(saves / "f00.jrf"));
}

TEST_F(RestoreTest, AFileNeverReplacesAFolder) {
  const std::string archive = hand_made({{"Ann.jrf", "file"}, {"Zed.jrf", "z"}}, 2);
  fs::create_directories(saves / "Ann.jrf");
  write_file(saves / "Bob.jrf", "bob");
  auto r = restore(archive);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::conflict);
  EXPECT_EQ(r.error().message("h"),
            "refusing to overwrite files the installer does not own: " + (saves / "Ann.jrf").string());
  EXPECT_TRUE(fs::is_directory(saves / "Ann.jrf"));
  // The previous state was backed up first.
  bool pre_restore = false;
  const auto listed = list_backups_in(backups).value();
  for (const auto& b : listed) pre_restore = pre_restore || b.label == "auto-pre-restore";
  EXPECT_TRUE(pre_restore);
}

// Older companions archived any name the save folder held. Such an archive
// restores everything else and names what it left out, with the reason that
// is true on this system too.
TEST_F(RestoreTest, NamesWindowsCannotHoldAreLeftOutAndNamed) {
  const std::string archive = hand_made(
      {{"con.jrf", "a"}, {"Characters/a:b.jrf", "b"}, {"trailing. ", "c"}, {"bell\x07.jrf", "d"}, {"Ann.jrf", "ann"}},
      5);
  auto r = restore(archive);
  ASSERT_TRUE(r) << r.error().message("h");
  EXPECT_EQ(r->restored_files, 1u);
  EXPECT_EQ(read_file(saves / "Ann.jrf"), "ann");
  const std::vector<std::string> left_out{"con.jrf", "Characters/a:b.jrf", "trailing. ", "bell\x07.jrf"};
  EXPECT_EQ(r->left_out, left_out);
  EXPECT_EQ(r->to_json()["left_out"], nlohmann::ordered_json(left_out));
  EXPECT_EQ(log.front(), "Left out con.jrf: Windows cannot hold that name, and a backup must restore on both systems");
}

// No backup ever holds a name that leads out of the save folder: such an
// archive is crafted or damaged and refused whole, before the previous state
// is backed up or any save is replaced.
TEST_F(RestoreTest, NamesLeadingOutOfTheSaveFolderRefuseTheWholeArchive) {
  write_file(saves / "Ann.jrf", "current");
  const std::string escaping[] = {"../evil.jrf",
                                  "a/../../evil.jrf",
                                  "..\\evil.jrf",
                                  "/abs/evil.jrf",
                                  "\\evil.jrf",
                                  "C:evil.jrf",
                                  "C:\\evil.jrf",
                                  "\\\\server\\share\\evil.jrf",
                                  std::string("a\0b.jrf", 7),
                                  "./."};
  for (const std::string& name : escaping) {
    SCOPED_TRACE(name);
    const std::string archive = hand_made({{"Ann.jrf", "archived"}, {name, "evil"}}, 2);
    auto r = restore(archive);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::unsafe_archive_path);
    EXPECT_EQ(r.error().message("h"), "archive contains an unsafe path: " + name);
  }
  EXPECT_EQ(read_file(saves / "Ann.jrf"), "current");
  EXPECT_EQ(list_backups_in(backups).value().size(), std::size(escaping));  // no pre-restore backup
  EXPECT_TRUE(log.empty());
  for (const auto& entry : fs::directory_iterator(saves.parent_path())) EXPECT_EQ(entry.path().filename(), "Quorvale");
}

// A link inside the save folder leads to files no backup holds: the restore
// refuses before it moves anything, and the files out there stay as they are.
TEST_F(RestoreTest, ALinkInsideTheSaveFolderIsNeverWrittenThrough) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  write_file(box.root / "elsewhere/Ann.jrf", "only copy");
  write_file(saves / "World.jrwf", "current world");
  fs::create_directory_symlink(box.root / "elsewhere", saves / "Characters");
  const std::string archive =
      hand_made({{"Characters/Ann.jrf", "old"}, {"Characters/Bob.jrf", "new"}, {"World.jrwf", "old world"}}, 3);
  auto r = restore(archive);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message("h"),
            "writing into " + (saves / "Characters").string() + ": it is a link to another place; nothing was changed");
  EXPECT_EQ(read_file(box.root / "elsewhere/Ann.jrf"), "only copy");
  EXPECT_FALSE(fs::exists(box.root / "elsewhere/Bob.jrf"));
  EXPECT_EQ(read_file(saves / "World.jrwf"), "current world");
  for (const auto& entry : fs::directory_iterator(saves.parent_path()))
    EXPECT_EQ(entry.path().filename(), "Quorvale");  // no staging left behind
}

#ifdef _WIN32
// Another program holding a save open (the game, a sync tool): without
// letting others read it, the pre-restore backup cannot read it; letting
// them read, the restore cannot replace it. Either way the player gets the
// hint an install gives, and the saves stay as they are.
TEST_F(RestoreTest, ASaveAnotherProgramHoldsGetsTheCloseTheGameHint) {
  write_file(saves / "Ann.jrf", "ann v1");
  auto backup = create_backup(box.ctx, saves, backups, "manual");
  ASSERT_TRUE(backup);
  write_file(saves / "Ann.jrf", "ann v2");
  for (const DWORD sharing : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
    SCOPED_TRACE(sharing);
    box.platform.now_ += 60;
    HANDLE held = CreateFileW((saves / "Ann.jrf").c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto r = restore(backup->file_name);
    CloseHandle(held);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message("h").find(" (no write access to " + saves.string() +
                                          "; close the game, or run the installer as administrator): "),
              std::string::npos)
        << r.error().message("h");
    EXPECT_EQ(read_file(saves / "Ann.jrf"), "ann v2");
  }
}
#endif

#ifndef _WIN32
// A save folder linked to another file system: staging beside the link
// would make every move cross devices. (POSIX: it needs /dev/shm.)
TEST_F(RestoreTest, ASaveFolderOnAnotherFileSystemRestores) {
  struct stat shm {
  }, here{};
  if (stat("/dev/shm", &shm) != 0 || stat(box.root.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  char pattern[] = "/dev/shm/qmm-restore-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path drive = pattern;
  struct Cleanup {
    fs::path path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{drive};

  write_file(drive / "Quorvale/Ann.jrf", "ann v1");
  fs::remove_all(saves);
  fs::create_directory_symlink(drive / "Quorvale", saves);
  auto backup = create_backup(box.ctx, saves, backups, "manual");
  ASSERT_TRUE(backup);
  write_file(drive / "Quorvale/Ann.jrf", "ann v2");
  auto r = restore(backup->file_name);
  ASSERT_TRUE(r) << r.error().message("h");
  EXPECT_EQ(read_file(drive / "Quorvale/Ann.jrf"), "ann v1");
  EXPECT_TRUE(fs::is_symlink(saves));
  for (const auto& entry : fs::directory_iterator(drive)) EXPECT_EQ(entry.path().filename(), "Quorvale");
}
#endif

}  // namespace
}  // namespace qmm
