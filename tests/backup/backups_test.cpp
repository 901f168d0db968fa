/*
 * Checks how save backups are named, listed, refused, pruned and kept restorable, each test
 * working in a BackupSandbox of its own. The sandbox supplies the context, the save and backup
 * folders, a clock set through box.platform.now_ and the progress lines collected in box.log.
 * Archive names and creation times follow that clock, so a test sets it before the create_backup
 * or auto_backup call it is meant to affect. Two tests pass the finished archive on to
 * restore_backup, to show that what was left out at creation leaves nothing for the restore to
 * refuse.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "backup/backups.h"
#include "backup/restore.h"
#include "base/paths.h"
#include "backup_sandbox.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::BackupSandbox;
using testing::write_file;

TEST(BackupsFolder, InsideTheAppDataFolderUnlessUnknown) {
  BackupSandbox box;
  EXPECT_EQ(backups_folder(box.ctx).value(), box.backups);
  // With no roaming folder there is nothing to resolve the app data folder from. Only the start of
  // the message is compared, so the cause after it may vary.
  box.platform.roaming_.reset();
  auto none = backups_folder(box.ctx);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message("h").starts_with("resolving app data folder: "));
}

TEST(ListBackups, OnlyReadableBackupsNewestFirst) {
  BackupSandbox box;
  EXPECT_TRUE(box.listed().empty());  // no folder yet
  write_file(box.saves / "Ann.jrf", "ann");
  // 1'700'000'000 is 2023-11-14 22:13:20 UTC, which gives 20231114-221320 in the name; 100 seconds
  // later gives 221500.
  box.platform.now_ = 1'700'000'000;
  auto older = create_backup(box.ctx, box.saves, box.backups, "manual");
  box.platform.now_ = 1'700'000'100;
  auto newer = create_backup(box.ctx, box.saves, box.backups, "auto-install");
  ASSERT_TRUE(older && newer);
  // Three files that must stay out of the list, each for its own reason: a fitting name without a
  // zip inside, a good archive under an upper-case prefix, and a good archive whose name ends in
  // .tmp. The unreadable one must not make the listing fail either.
  write_file(box.backups / "quorvale-saves-broken.zip", "not a zip");
  fs::copy_file(newer->path, box.backups / "QUORVALE-SAVES-upper.zip");
  fs::copy_file(newer->path, box.backups / "quorvale-saves-left.zip.tmp");

  const auto list = box.listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].file_name, "quorvale-saves-20231114-221500-auto-install.zip");
  EXPECT_TRUE(list[0].is_auto);
  EXPECT_EQ(list[1].file_name, "quorvale-saves-20231114-221320-manual.zip");
  // Compared as dumped text, so the order of the keys counts as well as their values. There is no
  // skipped_files key, because this backup left nothing out.
  EXPECT_EQ(list[1].to_json().dump(),
            nlohmann::ordered_json({{"file_name", list[1].file_name},
                                    {"path", (box.backups / list[1].file_name).string()},
                                    {"label", "manual"},
                                    {"created_unix", 1700000000},
                                    {"size_bytes", fs::file_size(box.backups / list[1].file_name)},
                                    {"file_count", 1},
                                    {"auto", false}})
                .dump());
}

TEST(CreateBackup, NamesLabelsAndRefusals) {
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", "ann");
  write_file(box.saves / "Player.log", "log");
  // The label turns into before-big-raid: lower case, hyphens for spaces, the exclamation mark
  // dropped. The clock does not move between the two calls, so both want the same name and the
  // second gets -2 instead of replacing the first.
  auto first = create_backup(box.ctx, box.saves, box.backups, "Before big raid!");
  auto second = create_backup(box.ctx, box.saves, box.backups, "Before big raid!");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->file_name, "quorvale-saves-20231114-221320-before-big-raid.zip");
  EXPECT_EQ(second->file_name, "quorvale-saves-20231114-221320-before-big-raid-2.zip");
  EXPECT_EQ(first->label, "before-big-raid");
  EXPECT_EQ(first->file_count, 1u);  // the log is not a save file

  // Both the save folder itself and a folder below it are refused; otherwise archives would lie
  // among the saves that the next backup collects.
  for (const fs::path& inside : {box.saves, box.saves / "backups"}) {
    auto refused = create_backup(box.ctx, box.saves, inside, "manual");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message("h"), "invalid input: backup folder must not be inside the save folder");
  }
  // The refusal comes before the target folder is created, so a rejected call leaves no trace
  // among the saves.
  EXPECT_FALSE(fs::exists(box.saves / "backups"));

  // A folder that exists but holds only a log gets a different message from one that does not
  // exist, tried next.
  const fs::path only_log = box.root / "only-log";
  write_file(only_log / "Player.log", "x");
  auto nothing = create_backup(box.ctx, only_log, box.backups, "manual");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message("h"), "invalid input: " + only_log.string() + " has no save files to back up");

  auto missing = create_backup(box.ctx, box.root / "gone", box.backups, "manual");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message("h"),
            "no Quorvale save folder found (checked: " + (box.root / "gone").string() + ")");
}

// Temporary archives of killed backups go with the next backup; a name
// whose temporary is taken by something else is passed over.
TEST(CreateBackup, LeftoversOfKilledBackupsAreRemoved) {
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", "ann");
  write_file(box.backups / "quorvale-saves-20200101-000000-manual.zip.tmp", "half an archive");
  write_file(box.backups / "notes.zip.tmp", "not ours");
  // The first name this second and label would produce. It must be computed with the clock value
  // create_backup will see, or the folder below would block some other name.
  const std::string name = backup_file_name(box.platform.now_, "manual", 1);
  fs::create_directories(box.backups / (name + ".tmp"));  // not a file: not removed, not used
  auto made = create_backup(box.ctx, box.saves, box.backups, "manual");
  ASSERT_TRUE(made) << made.error().message("h");
  // Number 2 is used although no archive of number 1 exists: the folder holding the temporary name
  // is enough to pass it over.
  EXPECT_EQ(made->file_name, backup_file_name(box.platform.now_, "manual", 2));
  EXPECT_FALSE(fs::exists(box.backups / "quorvale-saves-20200101-000000-manual.zip.tmp"));
  EXPECT_TRUE(fs::exists(box.backups / "notes.zip.tmp"));
}

// Names a restore would refuse never enter an archive: they are left out
// with a progress line each and named in the result, and the archive
// restores in full.
TEST(CreateBackup, NamesARestoreCouldNotRecreateAreLeftOut) {
  QMM_SKIP_ON_WINDOWS("Windows cannot make files of these names (a stream, a device, a trailing dot)");
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", "ann");
  // Listed in byte order (C, d, l), because the comparison with skipped_files below depends on the
  // order, and the first entry is the one expected at the front of the log.
  const std::vector<std::string> unsafe{"Characters/a:b.jrf", "Characters/con.jrf", "dot.", "line\nfeed.jrf"};
  for (const std::string& name : unsafe) write_file(box.saves / name, "x");
  auto made = create_backup(box.ctx, box.saves, box.backups, "manual");
  ASSERT_TRUE(made) << made.error().message("h");
  EXPECT_EQ(made->file_count, 1u);
  EXPECT_EQ(made->skipped_files, unsafe);
  EXPECT_EQ(made->to_json()["skipped_files"], nlohmann::ordered_json(unsafe));
  EXPECT_EQ(box.log.front(),
            "Left out Characters/a:b.jrf: Windows cannot hold that name, and a backup must restore on both systems");
  // The skipped names belong to the result of the creating call; the same archive read back
  // through the listing does not carry the key.
  EXPECT_FALSE(box.listed().front().to_json().contains("skipped_files"));

  // An empty left_out shows that the restore accepts every name the backup let in, so the two
  // rules agree.
  auto restored = restore_backup(box.ctx, RestoreRequest{made->file_name, box.backups}, std::nullopt);
  ASSERT_TRUE(restored) << restored.error().message("h");
  EXPECT_TRUE(restored->left_out.empty());
}

// A name that would come back from a restore as another name (bytes that
// are not UTF-8) or as a folder (a backslash, which archives read as a
// separator) is left out with a progress line and named, a folder of such a
// name with everything in it.
TEST(CreateBackup, NamesThatWouldNotComeBackAsThemselvesAreLeftOut) {
  QMM_SKIP_ON_WINDOWS("Windows names hold neither a backslash nor bytes that are not UTF-8");
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", "ann");
  // Bytes ff and fe cannot occur in UTF-8. to_fs_path carries them into the file name, and the
  // next line puts such a byte into a folder name instead.
  write_file(box.saves / to_fs_path("bad\xff\xfeutf8.jrf"), "x");
  write_file(box.saves / to_fs_path("odd\xff/Inside.jrf"), "x");
  write_file(box.saves / "a\\b.jrf", "x");
  auto made = create_backup(box.ctx, box.saves, box.backups, "manual");
  ASSERT_TRUE(made) << made.error().message("h");
  EXPECT_EQ(made->file_count, 1u);
  // Each invalid byte is reported as one replacement character (EF BF BD), so the two bad bytes of
  // the first file give two. The folder appears once, with a trailing slash, and Inside.jrf is not
  // named separately.
  const std::vector<std::string> skipped{"a\\b.jrf", "bad\xEF\xBF\xBD\xEF\xBF\xBDutf8.jrf", "odd\xEF\xBF\xBD/"};
  EXPECT_EQ(made->skipped_files, skipped);
  EXPECT_EQ(box.log,
            (std::vector<std::string>{"Left out a\\b.jrf: a restore would read the backslash in its name as a folder",
                                      "Left out " + skipped[1] +
                                          ": its name is not valid Unicode, so a restore would bring it back "
                                          "under another name",
                                      "Left out " + skipped[2] +
                                          ": its name is not valid Unicode, so a restore would bring it back "
                                          "under another name"}));

  auto restored = restore_backup(box.ctx, RestoreRequest{made->file_name, box.backups}, std::nullopt);
  ASSERT_TRUE(restored) << restored.error().message("h");
  EXPECT_EQ(restored->restored_files, 1u);
  // Had a\b.jrf been archived, the restore would have made a folder a with b.jrf in it.
  EXPECT_FALSE(fs::exists(box.saves / "a"));
}

TEST(AutoBackup, PrunesAutomaticBackupsBeyondFifteen) {
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", "ann");
  // Distinct seconds, +0 to +16, give the 17 automatic backups a definite age order for the
  // pruning to follow.
  for (int i = 0; i < 17; ++i) {
    box.platform.now_ = 1'700'000'000 + i;
    ASSERT_TRUE(create_backup(box.ctx, box.saves, box.backups, "auto-enable"));
  }
  // Manual backups are neither counted towards the limit nor removed, whatever their number.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(create_backup(box.ctx, box.saves, box.backups, "manual"));
  box.platform.now_ = 1'700'001'000;
  // The 17 earlier automatic backups and this one make 18, so 3 are pruned to get back to 15. The
  // reason "install" becomes the label auto-install.
  auto made = auto_backup(box.ctx, std::nullopt, "install");
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ((*made)->label, "auto-install");
  // The whole log is compared: the backup is reported before the pruning, and the 20 direct
  // create_backup calls added no lines.
  EXPECT_EQ(box.log, (std::vector<std::string>{"Saves backed up: " + (*made)->file_name + " (1 files)",
                                               "Pruned 3 old automatic backups"}));
  const auto list = box.listed();
  std::size_t autos = 0, manuals = 0;
  // The conditional picks one of the two counters itself, not a copy, so the increment lands in
  // it.
  for (const auto& b : list) (b.is_auto ? autos : manuals)++;
  EXPECT_EQ(autos, 15u);
  EXPECT_EQ(manuals, 3u);
  EXPECT_EQ(list.front().file_name, (*made)->file_name);
  // The oldest three went: the remaining automatic ones start at +3.
  EXPECT_EQ(list.back().created_unix, 1'700'000'003u);
}

// Fifteen automatic backups dated later (a clock that was once wrong) must
// not push out the one just made: it protects the change about to happen.
TEST(AutoBackup, NeverPrunesTheBackupJustMade) {
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", "ann");
  for (int i = 0; i < 15; ++i) {
    box.platform.now_ = 2'000'000'000 + i;
    ASSERT_TRUE(create_backup(box.ctx, box.saves, box.backups, "auto-enable"));
  }
  box.platform.now_ = 1'700'000'000;
  auto made = auto_backup(box.ctx, std::nullopt, "install");
  ASSERT_TRUE(made && made->has_value());
  EXPECT_TRUE(fs::exists((*made)->path));
  // By date the new backup is the oldest of 16 and would be the one to go. It is exempt and the
  // other 15 are within the limit, so one more than 15 stays.
  EXPECT_EQ(box.listed().size(), 16u);
}

TEST(AutoBackup, NothingToBackUpIsNotAnError) {
  BackupSandbox box;
  write_file(box.saves / "settings.cfg", "x");  // no character or world save
  auto made = auto_backup(box.ctx, std::nullopt, "install");
  // The result has two layers: the call succeeded, and the optional inside is empty because no
  // backup was made.
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->has_value());
  EXPECT_EQ(box.log, (std::vector<std::string>{"No saves found at " + box.saves.string() + "; nothing to back up"}));
  EXPECT_FALSE(fs::exists(box.backups));
  // A manual backup takes the settings file all the same.
  EXPECT_TRUE(create_backup(box.ctx, box.saves, box.backups, "manual"));
}

}  // namespace
}  // namespace qmm
