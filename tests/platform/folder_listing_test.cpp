// The folder listing every walk uses, on POSIX: each entry's own kind, links
// never followed, a file's length and modification time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/file.h"
#include "testing/temp_dir.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;

// The folder holds one entry of each kind the listing tells apart, and two links: one to a real
// folder and one to nothing. Both must come back as links, so the kind can't depend on the target.
TEST(ListFolder, EachEntryAsItselfWithoutFollowingLinks) {
  TempDir dir;
  std::ofstream(dir / "save.jrf") << "12345";
  // The time is a whole number of seconds, so the comparison below can be exact. It goes through
  // file_clock because last_write_time takes that clock, whose epoch need not be the Unix one.
  fs::last_write_time(dir / "save.jrf",
                      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'123))));
  fs::create_directory(dir / "Characters");
  fs::create_directory_symlink(dir / "Characters", dir / "to-folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto listed = list_folder(dir.path());
  ASSERT_TRUE(listed) << listed.error().describe();
  // Folder entries come in no fixed order. The sorted order has to match the table, where
  // "Characters" is first because upper-case letters sort before lower-case ones.
  std::sort(listed->begin(), listed->end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  struct Expected {
    const char* name;
    EntryKind kind;
    std::uint64_t size;
  };
  const Expected expected[] = {{"Characters", EntryKind::folder, 0},
                               {"dangling", EntryKind::link, 0},
                               {"pipe", EntryKind::other, 0},
                               {"save.jrf", EntryKind::file, 5},
                               {"to-folder", EntryKind::link, 0}};
  // This has to stop the test on a mismatch, since the loop indexes the table by the listing's
  // size.
  ASSERT_EQ(listed->size(), std::size(expected));
  for (std::size_t i = 0; i < listed->size(); ++i) {
    EXPECT_EQ((*listed)[i].name, fs::path(expected[i].name));
    EXPECT_EQ((*listed)[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ((*listed)[i].size, expected[i].size) << expected[i].name;
    EXPECT_EQ((*listed)[i].modified, expected[i].kind == EntryKind::file ? 1'700'000'123u : 0u) << expected[i].name;
  }

  // An empty folder is a success with no entries, unlike the two failures below.
  auto empty = list_folder(dir / "Characters");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto missing = list_folder(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  auto not_a_folder = list_folder(dir / "save.jrf");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error().code, ENOTDIR);
}

}  // namespace
}  // namespace qmm::testing
