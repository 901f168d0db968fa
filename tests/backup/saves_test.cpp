/*
 * Runs scan_saves over small folder trees built in a TempDir and checks which files count as
 * saves, what a SaveEntry carries and how the result is ordered. Each test writes its files first,
 * sets their times where time or order matters, and then scans. Results are mostly compared by
 * name through the names helper, sorted first where only membership is being tested.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>

#include "backup/saves.h"
#include "testing/temp_dir.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The file clock may count from another epoch than Unix time, so the seconds go through
// sys_seconds and from_sys. Negative seconds give a time before 1970.
void set_unix_time(const fs::path& file, std::int64_t seconds) {
  const auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  fs::last_write_time(file, std::chrono::file_clock::from_sys(sys));
}

std::vector<std::string> names(const std::vector<SaveEntry>& saves) {
  std::vector<std::string> out;
  for (const SaveEntry& s : saves) out.push_back(s.name);
  return out;
}

// Four.jrwf has four folders above it and is found; Five.jrf has five and is not.
TEST(ScanSaves, FindsSavesUpToFourLevelsDownOutsideRecoveryFolders) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  TempDir tmp;
  write_file(tmp / "Top.jrf", "a");
  write_file(tmp / "1/2/3/4/Four.jrwf", "b");
  write_file(tmp / "1/2/3/4/5/Five.jrf", "c");
  write_file(tmp / "RECOVERY/Lost.jrf", "d");
  write_file(tmp / "1/recovery/Lost2.jrf", "e");
  write_file(tmp / "Player.log", "f");
  write_file(tmp / ".jrf", "g");
  write_file(tmp / "Recovery.jrf", "h");  // only folders of that name are skipped
  fs::create_directories(tmp / "elsewhere");
  write_file(tmp / "elsewhere/Linked.jrf", "i");
  // Linked.jrf is found once, through its real folder. Following link-dir would list it twice, and
  // following Link.jrf would add an entry named Link.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "link-dir");
  fs::create_symlink(tmp / "elsewhere/Linked.jrf", tmp / "Link.jrf");

  auto saves = scan_saves(tmp.path());
  std::vector<std::string> found = names(saves);
  // The files are written moments apart, so their newest-first order would depend on timing;
  // sorting leaves only the question of which were found.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Four", "Linked", "Recovery", "Top"}));
}

TEST(ScanSaves, EntryFieldsAndKinds) {
  TempDir tmp;
  write_file(tmp / "Ann.JRF", "12345");
  // One byte shorter than the save, so the size of 5 checked below can only come from the save
  // itself.
  write_file(tmp / "Ann.JRF.bak1", "1234");
  write_file(tmp / "World.jrwf", "1");
  fs::create_directories(tmp / "Dir.jrf.bak1");
  fs::create_directories(tmp / "Dir.jrf");  // a folder with a save's name is not a save
  set_unix_time(tmp / "Ann.JRF", 1'600'000'000);
  // Before 1970 where the file system can say so; Wine's cannot.
  const bool before_1970 = !testing::kWindowsHost;
  // A time before 1970 is expected back as 0, not wrapped round to a huge unsigned number.
  set_unix_time(tmp / "World.jrwf", before_1970 ? -5 : 1'500'000'000);

  auto saves = scan_saves(tmp.path());
  ASSERT_EQ(saves.size(), 2u);
  const SaveEntry& ann = saves[0];
  EXPECT_EQ(ann.name, "Ann");
  EXPECT_EQ(ann.kind, SaveKind::character);
  EXPECT_EQ(ann.path, (tmp / "Ann.JRF").string());
  EXPECT_EQ(ann.size_bytes, 5u);
  EXPECT_EQ(ann.modified_unix, 1'600'000'000u);
  EXPECT_TRUE(ann.has_game_backup);
  EXPECT_EQ(saves[1].kind, SaveKind::world);
  EXPECT_EQ(saves[1].modified_unix, before_1970 ? 0u : 1'500'000'000u);
  EXPECT_FALSE(saves[1].has_game_backup);

  // Comparing the dumped text checks the order of the keys too, and that level is written as null
  // and not left out.
  EXPECT_EQ(ann.to_json().dump(), nlohmann::ordered_json({{"name", "Ann"},
                                                          {"kind", "character"},
                                                          {"path", ann.path},
                                                          {"size_bytes", 5},
                                                          {"modified_unix", 1600000000},
                                                          {"has_game_backup", true},
                                                          {"level", nullptr}})
                                      .dump());
}

TEST(ScanSaves, NewestFirstThenNameInByteOrder) {
  QMM_SKIP_ON_WINDOWS("names that differ only in case are one file on Windows");
  TempDir tmp;
  for (const char* name : {"bob.jrf", "Bob.jrf", "Ann.jrf", "Zed.jrwf", "Old.jrf"}) write_file(tmp / name, "x");
  // Three files share one second, so the name decides: A (0x41), then B (0x42), then b (0x62). Zed
  // is 100 seconds newer and comes first despite its name.
  for (const char* name : {"bob.jrf", "Bob.jrf", "Ann.jrf"}) set_unix_time(tmp / name, 1'700'000'000);
  set_unix_time(tmp / "Zed.jrwf", 1'700'000'100);
  set_unix_time(tmp / "Old.jrf", 1'000'000'000);
  EXPECT_EQ(names(scan_saves(tmp.path())), (std::vector<std::string>{"Zed", "Ann", "Bob", "bob", "Old"}));
}

TEST(ScanSaves, MissingOrUnreadableFolderGivesNothing) {
  TempDir tmp;
  EXPECT_TRUE(scan_saves(tmp / "missing").empty());
  write_file(tmp / "file.jrf", "x");
  EXPECT_TRUE(scan_saves(tmp / "file.jrf").empty());
#ifndef _WIN32
  if (geteuid() != 0) {  // root reads any folder
    write_file(tmp / "tree/locked/Hidden.jrf", "x");
    write_file(tmp / "tree/Seen.jrf", "x");
    fs::permissions(tmp / "tree/locked", fs::perms::none);
    EXPECT_EQ(names(scan_saves(tmp / "tree")), (std::vector<std::string>{"Seen"}));
    // Access is given back so that the folder can be listed and removed again.
    fs::permissions(tmp / "tree/locked", fs::perms::owner_all);
  }
#endif
}

}  // namespace
}  // namespace qmm
