/*
 * Tests the path helpers in two groups. Those that work on text alone take the OsFamily as an
 * argument, so Windows rules can be checked on a POSIX host and the other way round. Those that
 * touch the disk get a TempDir tree of files, folders and links, and are checked for what they
 * resolve, refuse or drop. Tests that need symbolic links or names made of raw bytes are skipped
 * on Windows.
 */
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/unicode_case.h"
#include "testing/host.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
constexpr OsFamily kWin = OsFamily::windows;
constexpr OsFamily kPosix = OsFamily::posix;

// A separator is added only where the base does not already end in one. On Windows a forward slash
// counts as well, so "D:/x/" and "y" give "D:/x/y" with no backslash put in.
TEST(OsPaths, JoinUsesTheFamilySeparatorWithoutDoubling) {
  EXPECT_EQ(join_path(kWin, "C:\\Program Files", "Steam"), "C:\\Program Files\\Steam");
  EXPECT_EQ(join_path(kWin, "D:\\", "SteamLibrary"), "D:\\SteamLibrary");
  EXPECT_EQ(join_path(kWin, "D:/x/", "y"), "D:/x/y");
  EXPECT_EQ(join_path(kPosix, "/home/a", "b"), "/home/a/b");
  EXPECT_EQ(join_path(kPosix, "/home/a/", "b"), "/home/a/b");
  EXPECT_EQ(join_path(kPosix, "dir\\x", "b"), "dir\\x/b");  // a backslash is a name character
}

// Trailing separators are dropped before the last name is cut off. The parent of "C:\Users" keeps
// its backslash, since a bare "C:" means the current folder of that drive. A root, an empty path
// and a single name have no parent, and "C:\x" is a single name on POSIX.
TEST(OsPaths, ParentOfWindowsAndPosixPaths) {
  const std::tuple<OsFamily, std::string_view, std::optional<std::string>> cases[] = {
      {kWin, "C:\\Users\\Ann\\AppData\\Local", "C:\\Users\\Ann\\AppData"},
      {kWin, "C:\\Users\\Ann\\AppData\\Local\\", "C:\\Users\\Ann\\AppData"},
      {kWin, "C:/Users/Ann", "C:/Users"},
      {kWin, "C:\\Users", "C:\\"},
      {kWin, "C:\\", std::nullopt},
      {kWin, "Local", std::nullopt},
      {kPosix, "/home/a/lib/", "/home/a"},
      {kPosix, "/home", "/"},
      {kPosix, "/", std::nullopt},
      {kPosix, "", std::nullopt},
      {kPosix, "a/b", "a"},
      {kPosix, "C:\\x", std::nullopt},
  };
  for (const auto& [family, path, parent] : cases) EXPECT_EQ(parent_path(family, path), parent) << path;
}

// Unlike parent_path, the folder part keeps its final separator exactly as written, so putting the
// name behind it gives a usable path. Separators after the last name are lost:
// "C:\Backups/a.zip\\" splits into "C:\Backups/" and "a.zip".
TEST(OsPaths, SplitBeforeTheLastName) {
  const std::tuple<OsFamily, std::string_view, std::string_view, std::string_view> cases[] = {
      {kWin, "C:\\Backups\\a.zip", "C:\\Backups\\", "a.zip"},
      {kWin, "C:\\Backups/a.zip\\\\", "C:\\Backups/", "a.zip"},
      {kWin, "C:a.zip", "", "a.zip"},  // drive-relative: the drive is dropped
      {kWin, "C:", "", ""},
      {kWin, "a.zip", "", "a.zip"},
      {kPosix, "/data//b/a.zip", "/data//b/", "a.zip"},
      {kPosix, "dir\\a.zip", "", "dir\\a.zip"},  // a backslash is a name character
      {kPosix, "C:a.zip", "", "C:a.zip"},
      {kPosix, "///", "", ""},
  };
  for (const auto& [family, path, folder, name] : cases) {
    const PathSplit split = split_last_name(family, path);
    EXPECT_EQ(split.folder, folder) << path;
    EXPECT_EQ(split.name, name) << path;
  }
}

TEST(OsPaths, VerbatimPrefixAndComparisonKey) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Steam"), "C:\\Steam");
  // The prefix comes off only before a drive path. Cut from this one, it would leave
  // "UNC\srv\share", a relative path.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\srv\\share"), "\\\\?\\UNC\\srv\\share");
  // The Windows key folds letters beyond ASCII: C3 84 becomes C3 A4, Cyrillic D0 9F becomes D0 BF
  // and Greek CE A3 becomes CF 83. The backslashes stay.
  EXPECT_EQ(path_key(kWin, "C:\\Users\\\xC3\x84RGER\\\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\\xCE\xA3"),
            "c:\\users\\\xC3\xA4rger\\\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\\xCF\x83");
  EXPECT_EQ(path_key(kPosix, "/Home/ÄRGER"), "/Home/ÄRGER");  // case matters on POSIX file systems
  EXPECT_EQ(unicode_lower(U'\u0130'), U'i');
  EXPECT_EQ(unicode_lower(U'\u0101'), U'\u0101');  // already lower in an alternating run
  EXPECT_EQ(unicode_lower(U'\u00D7'), U'\u00D7');  // the multiplication sign has no case
}

// The bytes FF and FE occur in no valid UTF-8, so a conversion that decoded the name would change
// it and the file could no longer be opened under it.
TEST(OsPaths, PathTextRoundTripsNamesThatAreNotUtf8) {
  QMM_SKIP_ON_WINDOWS("POSIX names are bytes");
  const std::string bytes = "save-\xFF\xFE.jrf";
  EXPECT_EQ(from_fs_path(to_fs_path(bytes)), bytes);
  EXPECT_EQ(to_fs_path(bytes), std::filesystem::path(bytes));
}

TEST(ReadUtf8File, RefusesWhatIsNotAReadableUtf8RegularFile) {
  TempDir tmp;
  testing::write_file(tmp / "good", "caf\xC3\xA9");
  testing::write_file(tmp / "latin1", "caf\xE9");
  EXPECT_EQ(read_utf8_file((tmp / "good").string()), "caf\xC3\xA9");
  EXPECT_EQ(read_utf8_file((tmp / "latin1").string()), std::nullopt);
  // The file is five bytes long, as the last letter takes two. Over the limit the result is
  // nothing at all, not the first three bytes.
  EXPECT_EQ(read_utf8_file((tmp / "good").string(), 3), std::nullopt);
  EXPECT_EQ(read_utf8_file(tmp.path().string()), std::nullopt);
  EXPECT_EQ(read_utf8_file((tmp / "missing").string()), std::nullopt);
#ifndef _WIN32
  // A FIFO in place of a Steam file must not block discovery.
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  // Nobody writes to this FIFO, so an open that waits for a writer would hang the test here.
  EXPECT_EQ(read_utf8_file((tmp / "fifo").string()), std::nullopt);
#endif
}

TEST(SamePath, ResolvesLinksAndFallsBackToComponents) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  TempDir tmp;
  fs::create_directories(tmp / "Steam Root ü");
  fs::create_directory_symlink(tmp / "Steam Root ü", tmp / "link");
  const std::string real = (tmp / "Steam Root ü").string();
  EXPECT_TRUE(same_path(kPosix, real, (tmp / "link").string()));
  EXPECT_TRUE(same_path(kPosix, real + "/", (tmp / "link" / ".").string()));
  // Both spellings now exist as separate folders, so ignoring case in the comparison would wrongly
  // join them.
  fs::create_directories(tmp / "steam root ü");
  EXPECT_FALSE(same_path(kPosix, real, (tmp / "steam root ü").string()));
  // Paths that do not exist compare as written, name by name.
  EXPECT_TRUE(same_path(kPosix, "/no/such//dir/", "/no/such/dir"));
  EXPECT_FALSE(same_path(kPosix, "/no/such/dir", "/no/such/Dir"));
  // Split into names, both spellings give the same list, whichever separator they use.
  EXPECT_TRUE(same_path(kWin, "C:\\Users\\Ann\\x", "C:/Users/Ann/x"));
  EXPECT_FALSE(same_path(kWin, "C:\\Users\\Ann", "D:\\Users\\Ann"));
}

TEST(CanonicalDirs, KeepsExistingFoldersOnceInOrder) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  TempDir tmp;
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  fs::create_directory_symlink(tmp / "a", tmp / "a-link");
  testing::write_file(tmp / "file", "x");
  // The temporary folder may itself be reached through a link, and the results are resolved paths,
  // so the expected base must be resolved too.
  const std::string base = fs::canonical(tmp.path()).string();
  // In order: missing is dropped, b is kept, a-link resolves to a and is kept, file is no folder,
  // a is already there, the empty text is dropped, and "b/" repeats b.
  const auto dirs = canonical_dirs(kPosix, {(tmp / "missing").string(), (tmp / "b").string(), (tmp / "a-link").string(),
                                            (tmp / "file").string(), (tmp / "a").string(), "", (tmp / "b/").string()});
  EXPECT_EQ(dirs, (std::vector<std::string>{base + "/b", base + "/a"}));
}

}  // namespace
}  // namespace qmm
