/*
 * Checks the file helpers on real temporary folders: turning archive entry names into relative
 * paths, replacing a file in one step, creating folders, guarding against links, and merging one
 * tree into another. Each test that touches the disk builds its tree in its own TempDir, calls the
 * helper, and then reads back both what should have changed and what should not. Failure cases
 * also compare the error text, which names the path concerned. Tests that rely on fork, file modes
 * or symbolic links are compiled out or skipped on Windows.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#if !QMM_TEST_HOST_WINDOWS
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "base/paths.h"
#include "fsops/fsops.h"
#include "testing/temp_dir.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Accepted names come out normalised: backslashes separate like slashes, and empty and "."
// components are dropped. For example, "./a//b" splits into ".", "a", "" and "b", and leaves
// "a/b".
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
    // The separator is chosen while components is still empty for the first part, so no leading
    // "/" appears.
    for (const fs::path& part : *path) components += (components.empty() ? "" : "/") + from_fs_path(part);
    EXPECT_EQ(components, expected);
  }
}

TEST(SafeEntryPath, RejectsNamesThatLeaveTheFolder) {
  // The embedded NUL needs the explicit length of 3. Built from the plain literal the string would
  // end at the NUL and become "a", a perfectly ordinary name.
  const std::string cases[] = {"../evil.dll", "a/../../b", "/etc/passwd", "\\Windows\\x", "C:\\x", "C:x", "a:b", "./.",
                               ".", "", std::string("a\0b", 3), "a\\..\\..\\b",
                               // names Windows reads as something else
                               "CON", "nul.txt", "a/AUX", "COM1.log", "lpt9", "Con .txt", "conout$", "save.", "save ",
                               "dir. /x", "a\tb", "bell\x07"};
  for (const auto& name : cases) {
    SCOPED_TRACE(name);
    auto path = safe_entry_path(name);
    ASSERT_FALSE(path);
    // The message quotes the name exactly as it was given, before any separators are converted.
    EXPECT_EQ(path.error().message(""), "archive contains an unsafe path: " + name);
  }
}

// A name that leads out of the folder, or to nothing, is told apart from one
// that is merely no file name on Windows: a restore refuses an archive with
// the first and leaves the second out.
TEST(SafeEntryPath, NamesThatEscapeAreToldApart) {
  // Each of these climbs out with "..", starts at a root or drive, contains a NUL, or has no
  // component left once "." is dropped. "C:evil.jrf" belongs here even without a slash, since a
  // drive prefix alone leads elsewhere.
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
  // A colon counts as a drive only after a single letter at the very start, so "ab:c.jrf" and
  // "Characters/C:x.jrf" stay. Dots count only as a whole component, so "..a/b.." stays too.
  // Staying does not make a name acceptable: safe_entry_path still rejects forms such as a
  // trailing space or a control character.
  const std::string staying[] = {
      "Ann.jrf",  "a\\b.jrf", "con.jrf", "Characters/a:b.jrf", "ab:c.jrf", "trailing. ", "Characters/C:x.jrf",
      "bell\x07", "..a/b..",  "a/./b"};
  for (const auto& name : staying) EXPECT_FALSE(entry_name_escapes(name)) << name;
}

// Only the target, no temporary file of any writer, is left in `dir`.
void expect_only(const fs::path& dir, const std::string& name) {
  // An empty folder passes as well; the loop objects only to other names.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), name);
}

TEST(WriteAtomic, ConcurrentWritersOfOneTargetAlwaysLeaveOneWholeContent) {
  TempDir dir;
  const auto target = dir / "rizev.quorvale.client.cfg";
  // Different letters and different lengths, so a mixture and a cut-off write both differ from
  // either whole content.
  const std::string a(64 * 1024, 'a'), b(48 * 1024, 'b');
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 100; ++i)
      if (!write_atomic(target, content)) ++failures;
  };
  std::thread first(writer, a), second(writer, b);
  for (int i = 0; i < 200; ++i) {
    const std::string seen = read_file(target);
    // Empty is accepted because the target does not exist until the first write lands.
    EXPECT_TRUE(seen.empty() || seen == a || seen == b) << "a mixed content of " << seen.size() << " bytes";
  }
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  const std::string last = read_file(target);
  // Both writers are done by now, so an empty result no longer passes.
  EXPECT_TRUE(last == a || last == b);
  expect_only(dir.path(), "rizev.quorvale.client.cfg");
}

#if !QMM_TEST_HOST_WINDOWS
// Three companions queueing requests at once: separate processes share no
// lock, so only names of each writer's own keep their files apart.
TEST(WriteAtomic, WritersInOtherProcessesNeverShareATemporaryFile) {
  TempDir dir;
  const auto target = dir / "halcyron-duplicate.json";
  const std::string contents[] = {std::string(3000, 'A'), std::string(2000, 'B'), std::string(1000, 'C')};
  std::vector<pid_t> children;
  for (const std::string& content : contents) {
    // Each child inherits the target path and its content through fork, so nothing has to be
    // passed to it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      // Failures are counted and reported through the exit status, because a gtest expectation
      // failing in the child would not be recorded in the parent.
      for (int i = 0; i < 150; ++i) failed += write_atomic(target, content) ? 0 : 1;
      // _exit ends the child without unwinding, so it neither destroys its copy of dir nor goes on
      // to run the remaining tests.
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  int mixed = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string seen = read_file(target);
    // The contents are 3000, 2000 and 1000 bytes of different letters, so a short file with
    // another writer's tail, or a mixture, matches none of them.
    if (!seen.empty() && seen != contents[0] && seen != contents[1] && seen != contents[2]) ++mixed;
  }
  for (pid_t pid : children) {
    int status = 0;
    // All children have to be finished before the folder is listed, or the temporary file of one
    // still writing would be reported. A child killed by a signal fails the WIFEXITED test.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  EXPECT_EQ(mixed, 0);
  expect_only(dir.path(), "halcyron-duplicate.json");
}
#endif

TEST(WriteAtomic, ReplacesContentAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir / "quorvale-installer.json";
  write_file(target, "old");
  ASSERT_TRUE(write_atomic(target, "new content"));
  EXPECT_EQ(read_file(target), "new content");
  expect_only(dir.path(), "quorvale-installer.json");
}

TEST(WriteAtomic, FailuresKeepTheOldContentAndRemoveTheTemporary) {
  TempDir dir;
  // A folder under the target's name cannot be replaced by a file.
  const auto target = dir / "cfg";
  // Makes "cfg" a folder with content, so the write gets as far as the replacement and fails
  // there. That is the point at which a temporary file exists and has to be cleaned up.
  write_file(target / "inside", "kept");
  auto r = write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message("").starts_with("replacing " + from_fs_path(target) + ": ")) << r.error().message("");
  EXPECT_EQ(read_file(target / "inside"), "kept");
  expect_only(dir.path(), "cfg");

  // The temporary file's own name is in the message: "<target>.<8 hex>.tmp".
  auto missing_dir = write_atomic(dir / "no/such/file", "x");
  ASSERT_FALSE(missing_dir);
  const std::string message = missing_dir.error().message("");
  const std::string start = "creating " + from_fs_path(dir / "no/such/file") + ".";
  const std::string end =
      testing::kWindowsHost ? ".tmp: Path not found (os error 3)" : ".tmp: No such file or directory (os error 2)";
  // The eight characters in the middle are not predictable, so the test checks both ends and the
  // total length, which leaves room for exactly eight.
  EXPECT_TRUE(message.starts_with(start) && message.ends_with(end) && message.size() == start.size() + 8 + end.size())
      << message;
}

TEST(WriteAtomic, TemporaryNamesOfATarget) {
  // Between the target name and ".tmp" there may be nothing or a dot and eight hex digits, in
  // either case of letters. "0a1b2c3" is one digit short, "0a1b2c3g" has a letter that is not hex,
  // and "old" is neither. A target that itself ends in ".tmp" is not its own temporary.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"quorvale-installer.json.0a1b2c3d.tmp", "quorvale-installer.json", true},
      {"Quorvale-Installer.JSON.0A1B2C3D.TMP", "quorvale-installer.json", true},
      {"quorvale-installer.json.tmp", "quorvale-installer.json", true},  // an older companion's
      {"quorvale-installer.json", "quorvale-installer.json", false},
      {"quorvale-installer.json.0a1b2c3.tmp", "quorvale-installer.json", false},
      {"quorvale-installer.json.0a1b2c3g.tmp", "quorvale-installer.json", false},
      {"quorvale-installer.json.old.tmp", "quorvale-installer.json", false},
      {"other.json.0a1b2c3d.tmp", "quorvale-installer.json", false},
      {"x.tmp", "x.tmp", false},
  };
  for (const auto& [name, target, expected] : cases) EXPECT_EQ(is_atomic_temp_name(name, target), expected) << name;
}

#if !QMM_TEST_HOST_WINDOWS
TEST(WriteAtomic, AReplacementKeepsTheModeAndPrivateFilesAreTheUsersAlone) {
  TempDir dir;
  // Fixes the mask so that the expected modes do not depend on the environment: a new file asked
  // for with 0666 ends up as 0644. The mask belongs to the whole process, so it is put back at the
  // end.
  const mode_t old_mask = umask(022);
  const auto mode_of = [](const fs::path& p) {
    // The struct keyword is needed because stat is also the name of the function called on the
    // next line.
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    // Drops the file type bits and keeps the permission bits together with setuid, setgid and
    // sticky.
    return st.st_mode & 07777;
  };
  const auto cfg = dir / "BepInEx.cfg";
  write_file(cfg, "[Logging.Console]\n");
  // Group write is a bit the mask would remove from a new file, so finding 0664 afterwards shows
  // that the old mode was carried over and not just created again.
  ASSERT_EQ(chmod(cfg.c_str(), 0664), 0);
  EXPECT_TRUE(write_atomic(cfg, "[Logging.Console]\nEnabled = false\n"));
  EXPECT_EQ(mode_of(cfg), 0664u);

  EXPECT_TRUE(write_atomic(dir / "new.cfg", "x"));
  EXPECT_EQ(mode_of(dir / "new.cfg"), 0644u);

  const auto id = dir / "install-id";
  write_file(id, "old");  // 0644, as an older companion left it
  // An explicit owner_only wins over keeping the old mode: the file goes from 0644 to 0600.
  EXPECT_TRUE(write_atomic(id, "0123abcd", {}, FileMode::owner_only));
  EXPECT_EQ(mode_of(id), 0600u);
  EXPECT_TRUE(write_atomic(dir / "support-upload.json", "{}", {}, FileMode::owner_only));
  EXPECT_EQ(mode_of(dir / "support-upload.json"), 0600u);
  umask(old_mask);
}
#endif

TEST(WriteAtomic, ReaderSeesOldOrNewContentInFull) {
  QMM_SKIP_ON_WINDOWS(
      "a reader that does not share deletion holds off the replacement on Windows; "
      "the retried rename is tested under tests/windows");
  TempDir dir;
  const auto target = dir / "halcyron.cfg";
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  // Written before the reader starts, so the target exists throughout and an empty read counts as
  // torn, unlike in the test with two writers.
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
  // Even rounds write b and odd ones a, so the first write already changes the content and each
  // later one changes it again.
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
  // The second path has the file as its parent, so the obstacle lies one level above the folder
  // asked for. The message still names the requested path in both cases.
  for (const fs::path& blocked : {tmp.path() / "file", tmp.path() / "file" / "below"}) {
    const Status made = create_folders(blocked);
    ASSERT_FALSE(made) << blocked;
    EXPECT_TRUE(made.error().message("h").starts_with("creating " + display_path(blocked) + ": "))
        << made.error().message("h");
  }
  EXPECT_EQ(read_file(tmp.path() / "file"), "x");
}

TEST(GuardLinksBelow, RefusesOrReplacesALinkOnTheWayAndNothingElse) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot; junctions are tested under tests/windows");
  TempDir dir;
  const fs::path game = dir / "game", outside = dir / "outside";
  write_file(outside / "kept.cfg", "kept");
  fs::create_directories(game / "BepInEx");
  // The link sits in the middle of the path to cfg: game/BepInEx is a real folder, config leads
  // outside, and kept.cfg is reached only through it.
  fs::create_directory_symlink(outside, game / "BepInEx/config");
  const fs::path cfg = game / "BepInEx/config/kept.cfg";
  const std::string refused =
      "writing into " + from_fs_path(game / "BepInEx/config") + ": it is a link to another place; nothing was changed";

  // The refusal names the link and not the file behind it, so the user learns which folder is in
  // the way.
  const Status refusal = guard_links_below(game, cfg);
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error().message(""), refused);
  EXPECT_TRUE(guard_links_below(game, game / "BepInEx/plugins/x.dll"));  // missing below: made real later
  EXPECT_TRUE(guard_links_below(outside, outside / "kept.cfg"));         // no link below that root
  EXPECT_TRUE(guard_links_below(game / "BepInEx/config", cfg));          // the root itself may be a link
  fs::create_symlink(outside / "kept.cfg", game / "BepInEx/own.cfg");    // the file itself
  EXPECT_FALSE(guard_links_below(game, game / "BepInEx/own.cfg"));

  // With replace the link itself is deleted and the guard succeeds. Nothing is created in its
  // place, which is left to whoever writes next.
  ASSERT_TRUE(guard_links_below(game, cfg, LinkPolicy::replace));
  // symlink_status looks at the link and not at its target, so a link left dangling would still be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "BepInEx/config")));
  EXPECT_EQ(read_file(outside / "kept.cfg"), "kept");
}

TEST(MoveMerge, MergesIntoAnExistingTreeKeepingOtherFiles) {
  TempDir dir;
  const auto staged = dir / ".quorvale-staging-20261214-101500";
  const auto game = dir / "game";
  // The staged tree shares BepInEx and core with the game but brings a new plugins folder, so the
  // merge has to descend into existing folders, replace one file, and add a folder and a top-level
  // file.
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
  // A successful merge uses up the source, including the folders that were merged and not moved
  // whole.
  EXPECT_FALSE(fs::exists(staged));
}

// A folder is never replaced by a file, since that would delete whatever it holds. The conflict
// names the destination path, and the source stays where it was.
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

// The reverse case is reported as "io" and not as "conflict", because it surfaces when the
// destination folder is to be created over the existing file.
TEST(MoveMerge, FolderOntoFileFailsCreatingTheFolder) {
  TempDir dir;
  write_file(dir / "src/BepInEx/core/x.dll", "x");
  write_file(dir / "dst/BepInEx", "a file in the way");
  auto r = move_merge(dir / "src", dir / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "io");
  // rfind with position 0 can only match at the start, so this is a prefix test.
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
  // An ordinary file next to the link. If files were moved before the whole destination had been
  // checked for links, this one could already be overwritten when the refusal comes.
  write_file(dir / "saves/world.jrwf", "old world");
  fs::create_directory_symlink(dir / "elsewhere", dir / "saves/Characters");
  write_file(dir / "staged/world.jrwf", "restored world");
  write_file(dir / "staged/Characters/Aria.jrf", "restored");
  // Has no counterpart behind the link, so it covers adding a file there, while Aria.jrf covers
  // overwriting one.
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
  // This link is the destination passed to the first merge, while the next one lies below the
  // destination of the second.
  fs::create_directory_symlink(dir / "elsewhere/a", dir / "game/dotnet");
  fs::create_directory_symlink(dir / "elsewhere/b", dir / "game/BepInEx/core");
  write_file(dir / "staged/dotnet/host.dll", "ours");
  write_file(dir / "staged/BepInEx/core/loader.dll", "ours");

  // Under replace even the destination itself is removed if it is a link, whereas under refuse it
  // is followed.
  ASSERT_TRUE(move_merge(dir / "staged/dotnet", dir / "game/dotnet", LinkPolicy::replace));
  ASSERT_TRUE(move_merge(dir / "staged/BepInEx", dir / "game/BepInEx", LinkPolicy::replace));
  EXPECT_FALSE(fs::is_symlink(dir / "game/dotnet"));
  EXPECT_FALSE(fs::is_symlink(dir / "game/BepInEx/core"));
  EXPECT_EQ(read_file(dir / "game/dotnet/host.dll"), "ours");
  EXPECT_EQ(read_file(dir / "game/BepInEx/core/loader.dll"), "ours");
  EXPECT_EQ(read_file(dir / "elsewhere/a/host.dll"), "outside");
  EXPECT_EQ(read_file(dir / "elsewhere/b/keep.txt"), "outside too");
  // Following the core link would have put the loader here.
  EXPECT_FALSE(fs::exists(dir / "elsewhere/b/loader.dll"));
}

// The destination itself may be a link (a save folder on another drive).
TEST(MoveMerge, TheDestinationItselfMayBeALink) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  TempDir dir;
  write_file(dir / "drive/saves/old.jrf", "old");
  fs::create_directory_symlink(dir / "drive/saves", dir / "linked");
  write_file(dir / "drive/staged/new.jrf", "new");
  // Refuse looks only at links below the destination, so the link given as the destination is
  // followed and the file lands in drive/saves.
  ASSERT_TRUE(move_merge(dir / "drive/staged", dir / "linked", LinkPolicy::refuse));
  EXPECT_EQ(read_file(dir / "drive/saves/new.jrf"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "linked"));
}

}  // namespace
}  // namespace qmm
