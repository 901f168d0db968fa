/*
 * Checks where the game's saves are looked for and which folder is chosen. On Windows the
 * candidates come from two environment variables; on Linux they come from the Proton prefixes that
 * belong to the library holding the game and to the other Steam libraries. find_save_root collects
 * the candidates, and choose_save_root picks one with the has_saves predicate passed in. The
 * result keeps the full list in searched, so the tests can check the order as well as the choice.
 */
#include <gtest/gtest.h>

#include "backup/saves.h"
#include "steam/discovery.h"
#include "steam/save_root.h"
#include "steam_sandbox.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::kTestAppId;
using testing::SteamSandbox;
using testing::TempDir;
using testing::write_file;
using testing::write_game_folder;

// Switches the fake to Windows and returns a context over it. The tests go on changing env_ after
// this call, so the fake has to outlive the context and be the same object.
Context windows_context(FakePlatform& fake) {
  fake.family_ = OsFamily::windows;
  return Context(Settings{"h", kTestAppId, 15569, "1.3.8", "id"}, fake);
}

TEST(FindSaveRoot, WindowsCandidatesFromBothVariablesWithoutDuplicates) {
  FakePlatform fake;
  Context ctx = windows_context(fake);
  // Both variables lead to the same LocalLow folder: one as a sibling of Local, the other through
  // AppData below the profile. The two publisher folders must therefore be listed once each,
  // giving two paths and not four.
  fake.env_["LOCALAPPDATA"] = "C:\\Users\\Ann\\AppData\\Local";
  fake.env_["USERPROFILE"] = "C:\\Users\\Ann";
  auto found = find_save_root(ctx, std::nullopt, has_saves);
  ASSERT_TRUE(found);
  const std::vector<std::string> expected{"C:\\Users\\Ann\\AppData\\LocalLow\\Venmor\\Quorvale",
                                          "C:\\Users\\Ann\\AppData\\LocalLow\\Quorvale\\Quorvale"};
  EXPECT_EQ(found->searched, expected);
  // When no candidate exists the first is still returned, with exists false, so the caller has a
  // path to show or create.
  EXPECT_EQ(found->path, expected[0]);
  EXPECT_FALSE(found->exists);
  EXPECT_EQ(found->to_json().dump(),
            nlohmann::ordered_json({{"path", expected[0]}, {"exists", false}, {"searched", expected}}).dump());

  fake.env_["USERPROFILE"] = "D:\\Profiles\\Ann";
  // The variables now point to different profiles, so two LocalLow folders with two publisher
  // folders each make four.
  EXPECT_EQ(find_save_root(ctx, std::nullopt, has_saves)->searched.size(), 4u);
  fake.env_.erase("LOCALAPPDATA");
  EXPECT_EQ(find_save_root(ctx, std::nullopt, has_saves)->searched.front(),
            "D:\\Profiles\\Ann\\AppData\\LocalLow\\Venmor\\Quorvale");
}

TEST(FindSaveRoot, WindowsWithoutVariablesOrWithEmptyGameDir) {
  FakePlatform fake;
  Context ctx = windows_context(fake);
  auto none = find_save_root(ctx, std::nullopt, has_saves);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message("h"), "no Quorvale save folder found (checked: nothing)");
  // An empty value would otherwise name a folder relative to the working folder.
  fake.env_["USERPROFILE"] = "";
  // A drive root has no parent folder in which a LocalLow could sit, so this value gives no
  // candidate either and the search ends with nothing.
  fake.env_["LOCALAPPDATA"] = "C:\\";
  EXPECT_EQ(find_save_root(ctx, std::nullopt, has_saves).error().kind, ErrorKind::save_root_not_found);

  fake.env_["USERPROFILE"] = "C:\\Users\\Ann";
  // The profile is set first, so candidates would be available. The blank game folder must be
  // reported all the same and not be treated as if none had been given.
  auto blank = find_save_root(ctx, "  \t ", has_saves);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message("h"), "invalid input: game folder is empty");
  // Any other game folder, valid or not, plays no part in the search.
  EXPECT_EQ(find_save_root(ctx, "Z:\\nowhere", has_saves)->searched,
            find_save_root(ctx, std::nullopt, has_saves)->searched);
}

// The steps build on one another in a single temporary folder, so their order matters: nothing
// exists, then the second folder, then both, then a save in the second.
TEST(ChooseSaveRoot, PrefersSavesThenAnExistingFolderThenTheFirst) {
  TempDir tmp;
  const std::string first = (tmp / "LocalLow/Venmor/Quorvale").string();
  const std::string second = (tmp / "LocalLow/Quorvale/Quorvale").string();

  SaveRoot none = choose_save_root({first, second}, has_saves);
  EXPECT_EQ(none.path, first);
  EXPECT_FALSE(none.exists);

  fs::create_directories(second);
  // An existing folder beats an earlier one that is missing.
  EXPECT_EQ(choose_save_root({first, second}, has_saves).path, second);

  fs::create_directories(first);
  // A log file shows that the folder has been used but is not a save, so both folders rank the
  // same and the first wins.
  write_file(fs::path(first) / "Player.log", "not a save");
  SaveRoot empty_both = choose_save_root({first, second}, has_saves);
  EXPECT_EQ(empty_both.path, first);
  EXPECT_TRUE(empty_both.exists);

  write_file(fs::path(second) / "Ann.jrf", "save");
  SaveRoot with_saves = choose_save_root({first, second}, has_saves);
  // Saves outrank position: the first folder exists too, yet the second is chosen. The searched
  // list still keeps the order given and is not sorted by preference.
  EXPECT_EQ(with_saves.path, second);
  EXPECT_TRUE(with_saves.exists);
  EXPECT_EQ(with_saves.searched, (std::vector<std::string>{first, second}));
}

TEST(FindSaveRoot, LinuxLooksInTheGamesProtonPrefixes) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  SteamSandbox box;
  const fs::path steamapps = box.steam_root() / "steamapps";
  write_game_folder(steamapps / "common/Quorvale");
  const fs::path pfx = steamapps / "compatdata" / std::to_string(kTestAppId) / "pfx";
  // Inside a prefix the Windows profile lies under drive_c with the user name steamuser, and the
  // same two publisher folders are looked for below its LocalLow.
  const fs::path local_low = pfx / "drive_c/users/steamuser/AppData/LocalLow";
  fs::create_directories(local_low / "Venmor/Quorvale");
  write_file(local_low / "Venmor/Quorvale/Ann.jrf", "save");

  // The same Steam root reached twice must not list its prefix twice.
  fs::create_directories(box.home / ".steam");
  fs::create_directory_symlink(box.steam_root(), box.home / ".steam/root");

  // The given folder does not exist, and that must not end the search, because the game is found
  // through Steam anyway.
  auto found = find_save_root(box.ctx, "/ignored/game/dir", has_saves);
  ASSERT_TRUE(found) << found.error().message("h");
  EXPECT_EQ(found->searched, (std::vector<std::string>{(local_low / "Venmor/Quorvale").string(),
                                                       (local_low / "Quorvale/Quorvale").string()}));
  EXPECT_EQ(found->path, (local_low / "Venmor/Quorvale").string());
  EXPECT_TRUE(found->exists);
}

// The prefix next to the game is listed first, since that is where the library holding the game
// keeps it. It has no saves here, so the older prefix under the Steam root is chosen although it
// comes second.
TEST(FindSaveRoot, LinuxOlderPrefixInAnotherLibraryComesSecond) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  SteamSandbox box;
  const fs::path library = box.root / "Games Lib";
  write_file(box.steam_root() / "steamapps/libraryfolders.vdf",
             "libraryfolders { 1 { path \"" + library.string() + "\" } }");
  write_game_folder(library / "steamapps/common/Quorvale");
  const std::string id = std::to_string(kTestAppId);
  const fs::path own = library / "steamapps/compatdata" / id / "pfx/drive_c/users/steamuser/AppData/LocalLow";
  const fs::path old = box.steam_root() / "steamapps/compatdata" / id / "pfx/drive_c/users/steamuser/AppData/LocalLow";
  fs::create_directories(own);
  // The world file has a different extension from the character save used elsewhere, and it must
  // count as a save by itself.
  write_file(old / "Quorvale/Quorvale/Bob.jrwf", "world");

  auto found = find_save_root(box.ctx, std::nullopt, has_saves);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->searched,
            (std::vector<std::string>{(own / "Venmor/Quorvale").string(), (own / "Quorvale/Quorvale").string(),
                                      (old / "Venmor/Quorvale").string(), (old / "Quorvale/Quorvale").string()}));
  EXPECT_EQ(found->path, (old / "Quorvale/Quorvale").string());
}

TEST(FindSaveRoot, LinuxBeforeTheFirstStartNamesThePrefixToBe) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  // Steam has installed the game but never started it: no compatdata yet.
  SteamSandbox box;
  const fs::path library = box.root / "Games Lib";
  write_file(box.steam_root() / "steamapps/libraryfolders.vdf",
             "libraryfolders { 1 { path \"" + library.string() + "\" } }");
  write_game_folder(library / "steamapps/common/Quorvale");
  const std::string id = std::to_string(kTestAppId);
  const fs::path own = library / "steamapps/compatdata" / id / "pfx/drive_c/users/steamuser/AppData/LocalLow";
  const fs::path other =
      box.steam_root() / "steamapps/compatdata" / id / "pfx/drive_c/users/steamuser/AppData/LocalLow";

  // Without any compatdata folder the paths are worked out from the library that holds the game.
  // Its prefix comes first, so the path returned is the one where saves are expected after the
  // first start.
  auto found = find_save_root(box.ctx, std::nullopt, has_saves);
  ASSERT_TRUE(found) << found.error().message("h");
  EXPECT_EQ(found->path, (own / "Venmor/Quorvale").string());
  EXPECT_FALSE(found->exists);
  EXPECT_EQ(found->searched,
            (std::vector<std::string>{(own / "Venmor/Quorvale").string(), (own / "Quorvale/Quorvale").string(),
                                      (other / "Venmor/Quorvale").string(), (other / "Quorvale/Quorvale").string()}));
  EXPECT_FALSE(fs::exists(library / "steamapps/compatdata"));  // looking creates nothing

  // After the first start the same folder is found, now existing.
  fs::create_directories(own / "Venmor/Quorvale");
  // The search is run again on the same context, so the new folder must be seen and not hidden by
  // an earlier answer.
  auto started = find_save_root(box.ctx, std::nullopt, has_saves);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->path, (own / "Venmor/Quorvale").string());
  EXPECT_TRUE(started->exists);
}

TEST(FindSaveRoot, LinuxGameFolderPickedByHandWithoutSteam) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  SteamSandbox box;
  const fs::path library = box.root / "lib";
  // The capitalised folder name has to carry over into the prefix path, or the result would point
  // to a folder that does not exist on a case-sensitive file system.
  const fs::path game = library / "SteamApps/common/Quorvale";
  write_game_folder(game);
  const fs::path local_low =
      library / "SteamApps/compatdata" / std::to_string(kTestAppId) / "pfx/drive_c/users/steamuser/AppData/LocalLow";

  // There is no Steam root in this sandbox, so the picked folder is the sole source: the search
  // goes up from it to its library and down into compatdata. The spaces around the path are
  // trimmed first.
  auto found = find_save_root(box.ctx, "  " + game.string() + " ", has_saves);
  ASSERT_TRUE(found) << found.error().message("h");
  EXPECT_EQ(found->searched, (std::vector<std::string>{(local_low / "Venmor/Quorvale").string(),
                                                       (local_low / "Quorvale/Quorvale").string()}));
  EXPECT_FALSE(found->exists);

  // A folder outside any Steam library gives nothing to derive a prefix from.
  const fs::path loose = box.root / "Quorvale";
  write_game_folder(loose);
  // The folder is a complete game install, so the failure comes from its place and not from its
  // contents.
  auto not_found = find_save_root(box.ctx, loose.string(), has_saves);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message("h"), "no Quorvale save folder found (checked: nothing)");
}

TEST(FindSaveRoot, LinuxWithoutSteamOrGameSearchesNothing) {
  SteamSandbox box;
  auto no_steam = find_save_root(box.ctx, std::nullopt, has_saves);
  ASSERT_FALSE(no_steam);
  // Missing Steam shows up as an empty search for saves and not as a separate Steam error, so
  // callers have one kind of failure to handle.
  EXPECT_EQ(no_steam.error().message("h"), "no Quorvale save folder found (checked: nothing)");

  // A prefix without a game install is not enough.
  fs::create_directories(box.steam_root() / "steamapps/compatdata" / std::to_string(kTestAppId) / "pfx");
  // The prefix folder now exists under a valid Steam root, but the search starts from an installed
  // game, so a leftover prefix must not be reported.
  EXPECT_EQ(find_save_root(box.ctx, std::nullopt, has_saves).error().kind, ErrorKind::save_root_not_found);
}

}  // namespace
}  // namespace qmm
