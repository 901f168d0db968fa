#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/paths.h"
#include "fsops/fsops.h"
#include "support/temp_dir.h"
#include "support/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(SafeEntryPath, KeepsOrdinaryComponents) {
  const std::pair<const char*, const char*> cases[] = {
      {"BepInEx/core/x.dll", "BepInEx/core/x.dll"},
      {"BepInEx\\core\\x.dll", "BepInEx/core/x.dll"},
      {"./a//b", "a/b"},
      {"Venmor/Quorvale/Åsa.jrf", "Venmor/Quorvale/Åsa.jrf"},
      {"a/./b/", "a/b"},
      {"console/CONFIG.sys", "console/CONFIG.sys"},  // device names only as a whole stem
      {"COM10.txt", "COM10.txt"},
      {".hidden", ".hidden"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    auto path = safe_entry_path(name);
    ASSERT_TRUE(path);
    // Its components, as UTF-8 joined with "/" whatever the system's separator.
    std::string components;
    for (const fs::path& part : *path) components += (components.empty() ? "" : "/") + from_fs_path(part);
    EXPECT_EQ(components, expected);
  }
}

TEST(SafeEntryPath, RejectsNamesThatLeaveTheFolder) {
  const std::string cases[] = {"../evil.dll", "a/../../b", "/etc/passwd", "\\Windows\\x", "C:\\x", "C:x",
                               "a:b", "./.", ".", "", std::string("a\0b", 3), "a\\..\\..\\b",
                               // names Windows reads as something else
                               "CON", "nul.txt", "a/AUX", "COM1.log", "lpt9", "Con .txt", "conout$",
                               "save.", "save ", "dir. /x", "a\tb", "bell\x07"};
  for (const auto& name : cases) {
    SCOPED_TRACE(name);
    auto path = safe_entry_path(name);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(""), "archive contains an unsafe path: " + name);
  }
}

// A name that leads out of the folder, or to nothing, is told apart from one
// that is merely no file name on Windows: a restore refuses an archive with
// the first and leaves the second out.
TEST(SafeEntryPath, NamesThatEscapeAreToldApart) {
  const std::string escaping[] = {"../evil.jrf",
                                  "a/../../evil.jrf",
                                  "..\\evil.jrf",
                                  "/abs/evil.jrf",
                                  "\\evil.jrf",
                                  "C:evil.jrf",
                                  "C:\\evil.jrf",
                                  "\\\\server\\share\\evil.jrf",
                                  std::string("a\0b", 3),
                                  "./.",
                                  "",
                                  "z:/x"};
  for (const auto& name : escaping) EXPECT_TRUE(entry_name_escapes(name)) << name;
  const std::string staying[] = {
      "Ann.jrf",  "a\\b.jrf", "con.jrf", "Characters/a:b.jrf", "ab:c.jrf", "trailing. ", "Characters/C:x.jrf",
      "bell\x07", "..a/b..",  "a/./b"};
  for (const auto& name : staying) EXPECT_FALSE(entry_name_escapes(name)) << name;
}

TEST(WriteAtomic, ConcurrentWritersOfOneTargetAlwaysLeaveOneWholeContent) {
  TempDir dir;
  const auto target = dir / "rizev.quorvale.client.cfg";
  const std::string a(64 * 1024, 'a'), b(48 * 1024, 'b');
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 100; ++i)
      if (!write_atomic(target, content)) ++failures;
  };
  std::thread first(writer, a), second(writer, b);
  for (int i = 0; i < 200; ++i) {
    const std::string seen = read_file(target);
    EXPECT_TRUE(seen.empty() || seen == a || seen == b) << "a mixed content of " << seen.size() << " bytes";
  }
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  const std::string last = read_file(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_FALSE(fs::exists(dir / "rizev.quorvale.client.cfg.tmp"));
}

TEST(WriteAtomic, ReplacesContentAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir / "quorvale-installer.json";
  write_file(target, "old");
  ASSERT_TRUE(write_atomic(target, "new content"));
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_FALSE(fs::exists(dir / "quorvale-installer.json.tmp"));
}

TEST(WriteAtomic, FailureKeepsTheOldContent) {
  TempDir dir;
  const auto target = dir / "cfg";
  write_file(target, "old");
  // A folder where the temporary file must go makes creating it fail.
  fs::create_directory(dir / "cfg.tmp");
  auto r = write_atomic(target, "new");
  ASSERT_FALSE(r);
  // The system's own words: POSIX says what is in the way, Windows denies access.
  EXPECT_EQ(r.error().message(""), "creating " + from_fs_path(dir / "cfg.tmp") +
                                       (testing::kWindowsHost ? ": Access denied (os error 5)"
                                                              : ": Is a directory (os error 21)"));
  EXPECT_EQ(read_file(target), "old");

  auto missing_dir = write_atomic(dir / "no/such/file", "x");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().message(""), "creating " + from_fs_path(dir / "no/such/file.tmp") +
                                                 (testing::kWindowsHost ? ": Path not found (os error 3)"
                                                                        : ": No such file or directory (os error 2)"));
}

TEST(WriteAtomic, ReaderSeesOldOrNewContentInFull) {
  QMM_SKIP_ON_WINDOWS("a reader that does not share deletion holds off the replacement on Windows; "
                      "the retried rename is tested under tests/windows");
  TempDir dir;
  const auto target = dir / "halcyron.cfg";
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  ASSERT_TRUE(write_atomic(target, a));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = read_file(target);
      if (seen != a && seen != b) ++torn;
    }
  });
  int failed_writes = 0;
  for (int i = 0; i < 40; ++i)
    if (!write_atomic(target, i % 2 ? a : b)) ++failed_writes;
  done = true;
  reader.join();
  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(torn, 0);
}

TEST(CreateFolders, MakesEveryMissingParentAndNamesWhatIsInTheWay) {
  TempDir tmp;
  const fs::path nested = tmp.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_folders(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(create_folders(nested));  // already there

  // A file where a folder should be, as the folder itself or as a parent.
  write_file(tmp.path() / "file", "x");
  for (const fs::path& blocked : {tmp.path() / "file", tmp.path() / "file" / "below"}) {
    const Status made = create_folders(blocked);
    ASSERT_FALSE(made) << blocked;
    EXPECT_TRUE(made.error().message("h").starts_with("creating " + display_path(blocked) + ": ")) << made.error().message("h");
  }
  EXPECT_EQ(read_file(tmp.path() / "file"), "x");
}

TEST(MoveMerge, MergesIntoAnExistingTreeKeepingOtherFiles) {
  TempDir dir;
  const auto staged = dir / ".quorvale-staging-20261214-101500";
  const auto game = dir / "game";
  write_file(staged / "BepInEx/core/loader.dll", "new loader");
  write_file(staged / "BepInEx/plugins/HalcyronClient.dll", "plugin");
  write_file(staged / "winhttp.dll", "proxy");
  write_file(game / "BepInEx/core/loader.dll", "old loader");
  write_file(game / "BepInEx/core/other.dll", "someone else's");
  write_file(game / "Quorvale.exe", "game");

  ASSERT_TRUE(move_merge(staged, game));
  EXPECT_EQ(read_file(game / "BepInEx/core/loader.dll"), "new loader");
  EXPECT_EQ(read_file(game / "BepInEx/core/other.dll"), "someone else's");
  EXPECT_EQ(read_file(game / "BepInEx/plugins/HalcyronClient.dll"), "plugin");
  EXPECT_EQ(read_file(game / "winhttp.dll"), "proxy");
  EXPECT_EQ(read_file(game / "Quorvale.exe"), "game");
  EXPECT_FALSE(fs::exists(staged));
}

TEST(MoveMerge, FileOntoFolderIsAConflictAndLeavesBoth) {
  TempDir dir;
  write_file(dir / "src/BepInEx", "a file");
  write_file(dir / "dst/BepInEx/keep.txt", "kept");
  auto r = move_merge(dir / "src", dir / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "conflict");
  EXPECT_EQ(r.error().message(""),
            "refusing to overwrite files the installer does not own: " + from_fs_path(dir / "dst" / "BepInEx"));
  EXPECT_EQ(read_file(dir / "src/BepInEx"), "a file");
  EXPECT_EQ(read_file(dir / "dst/BepInEx/keep.txt"), "kept");
}

TEST(MoveMerge, FolderOntoFileFailsCreatingTheFolder) {
  TempDir dir;
  write_file(dir / "src/BepInEx/core/x.dll", "x");
  write_file(dir / "dst/BepInEx", "a file in the way");
  auto r = move_merge(dir / "src", dir / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "io");
  EXPECT_EQ(r.error().message("").rfind("creating " + from_fs_path(dir / "dst" / "BepInEx") + ": ", 0), 0u)
      << r.error().message("");
  EXPECT_EQ(read_file(dir / "dst/BepInEx"), "a file in the way");
  EXPECT_TRUE(fs::exists(dir / "src/BepInEx/core/x.dll"));
}

// A save folder whose Characters is a link to a folder elsewhere: a restore
// must neither overwrite the file out there nor add new ones, and refuses
// before anything moves.
TEST(MoveMerge, RefusedLinkBelowTheDestinationChangesNothing) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  TempDir dir;
  write_file(dir / "elsewhere/Aria.jrf", "outside, not backed up");
  write_file(dir / "saves/world.jrwf", "old world");
  fs::create_directory_symlink(dir / "elsewhere", dir / "saves/Characters");
  write_file(dir / "staged/world.jrwf", "restored world");
  write_file(dir / "staged/Characters/Aria.jrf", "restored");
  write_file(dir / "staged/Characters/Bran.jrf", "restored");

  auto r = move_merge(dir / "staged", dir / "saves", LinkPolicy::refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "io");
  EXPECT_EQ(r.error().message(""), "writing into " + (dir / "saves/Characters").string() +
                                       ": it is a link to another place; nothing was changed");
  EXPECT_EQ(read_file(dir / "elsewhere/Aria.jrf"), "outside, not backed up");
  EXPECT_FALSE(fs::exists(dir / "elsewhere/Bran.jrf"));
  EXPECT_EQ(read_file(dir / "saves/world.jrwf"), "old world");  // nothing moved before the refusal
  EXPECT_TRUE(fs::exists(dir / "staged/world.jrwf"));
}

// An install's own entries: a link where its folder belongs is removed (only
// the link) and the staged folder takes its place, at the top and below.
TEST(MoveMerge, ReplacedLinksAreRemovedNeverFollowed) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  TempDir dir;
  write_file(dir / "elsewhere/a/host.dll", "outside");
  write_file(dir / "elsewhere/b/keep.txt", "outside too");
  fs::create_directories(dir / "game/BepInEx");
  fs::create_directory_symlink(dir / "elsewhere/a", dir / "game/dotnet");
  fs::create_directory_symlink(dir / "elsewhere/b", dir / "game/BepInEx/core");
  write_file(dir / "staged/dotnet/host.dll", "ours");
  write_file(dir / "staged/BepInEx/core/loader.dll", "ours");

  ASSERT_TRUE(move_merge(dir / "staged/dotnet", dir / "game/dotnet", LinkPolicy::replace));
  ASSERT_TRUE(move_merge(dir / "staged/BepInEx", dir / "game/BepInEx", LinkPolicy::replace));
  EXPECT_FALSE(fs::is_symlink(dir / "game/dotnet"));
  EXPECT_FALSE(fs::is_symlink(dir / "game/BepInEx/core"));
  EXPECT_EQ(read_file(dir / "game/dotnet/host.dll"), "ours");
  EXPECT_EQ(read_file(dir / "game/BepInEx/core/loader.dll"), "ours");
  EXPECT_EQ(read_file(dir / "elsewhere/a/host.dll"), "outside");
  EXPECT_EQ(read_file(dir / "elsewhere/b/keep.txt"), "outside too");
  EXPECT_FALSE(fs::exists(dir / "elsewhere/b/loader.dll"));
}

// The destination itself may be a link (a save folder on another drive).
TEST(MoveMerge, TheDestinationItselfMayBeALink) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  TempDir dir;
  write_file(dir / "drive/saves/old.jrf", "old");
  fs::create_directory_symlink(dir / "drive/saves", dir / "linked");
  write_file(dir / "drive/staged/new.jrf", "new");
  ASSERT_TRUE(move_merge(dir / "drive/staged", dir / "linked", LinkPolicy::refuse));
  EXPECT_EQ(read_file(dir / "drive/saves/new.jrf"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "linked"));
}

}  // namespace
}  // namespace qmm
