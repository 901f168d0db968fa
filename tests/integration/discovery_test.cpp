// Game discovery through the real executable in a sandbox HOME laid out like
// a Linux Steam install with the game in a second library.
#include <gtest/gtest.h>

#include "integration/sandbox.h"
#include "testing/steam_tree.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;

// Checks how the executable finds the game, its save folder and a folder picked by hand, by
// running commands against a made-up Steam tree. SetUp puts the game in a second library, so
// detection must go from the Steam root through the library list to the app manifest, and from
// there to the game folder and Proton prefix. The tests then compare replies with the paths kept
// in the fixture, or first remove or add parts of the tree to force another answer. Each test gets
// its own sandbox, so these changes don't carry over.
class DiscoveryInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::canonical(box.home());
    steam = home / ".local/share/Steam";
    // The space and the non-ASCII letter make each path below a test of quoting and encoding too.
    library = home / "Games/Steam Library ü";
    game = library / "steamapps/common/Quorvale";
    prefix = library / "steamapps/compatdata/4242/pfx";

    fs::create_directories(steam / "steamapps");
    fs::create_directories(home / ".steam");
    // Steam is reached through this link, yet the expected steam_root is the folder it points to.
    fs::create_directory_symlink(steam, home / ".steam/steam");
    // Two libraries are listed, and just the second names the app. The text must agree with the
    // folders made here, or the game can't be found through it.
    write_file(steam / "steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n \"0\" { \"path\" \"" + steam.string() +
                                                           "\" }\n \"1\"\n {\n  \"path\" \"" + library.string() +
                                                           "\"\n  \"apps\" { \"4242\" \"123\" }\n }\n}\n");
    // installdir gives the folder name under steamapps/common, and buildid comes back as build_id
    // in the reply.
    write_file(library / "steamapps/appmanifest_4242.acf",
               "\"AppState\"\n{\n \"appid\" \"4242\"\n \"StateFlags\" \"4\"\n \"installdir\" \"Quorvale\"\n"
               " \"buildid\" \"1234567\"\n}\n");
    write_game_folder(game);
    write_file(prefix / "drive_c/users/steamuser/AppData/LocalLow/Venmor/Quorvale/Ann.jrf", "save");

    // The id must match the manifest's file name and the compatdata folder above; the dev
    // executable reads it from here.
    box.env["QMM_STEAM_APP_ID"] = "4242";
    box.env["USER"] = "qmm-sandbox-nobody";
  }

  Sandbox box;
  fs::path home, steam, library, game, prefix;
};

TEST_F(DiscoveryInvokeTest, DetectFindsTheGameWithItsManifestAndPrefix) {
  auto r = box.invoke("detect_game_install");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.reply["game_dir"], game.string());
  EXPECT_EQ(r.reply["exe_path"], (game / "Quorvale.exe").string());
  EXPECT_EQ(r.reply["library_path"], library.string());
  EXPECT_EQ(r.reply["steam_root"], steam.string());
  EXPECT_EQ(r.reply["build_id"], "1234567");
  EXPECT_EQ(r.reply["fully_installed"], true);
  EXPECT_EQ(r.reply["source"], "app_manifest");
  EXPECT_EQ(r.reply["proton_prefix"], prefix.string());
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0]["message"], "Found Quorvale at " + game.string());
  EXPECT_TRUE(r.log[0]["unix"].is_number_unsigned());
}

TEST_F(DiscoveryInvokeTest, ResolveGivesTheSameGameFromEveryStartingPoint) {
  // The starting points are the exe, the game folder, the library root and steamapps/common. The
  // blanks added around each path must be trimmed.
  for (const fs::path& start : {game / "Quorvale.exe", game, library, game.parent_path()}) {
    SCOPED_TRACE(start);
    nlohmann::json args{{"path", "  " + start.string() + "  "}};
    auto r = box.invoke("resolve_game_path", args.dump());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.reply["game_dir"], game.string());
    EXPECT_EQ(r.reply["source"], "app_manifest");
    // Starting from a path finds the library and manifest but reports no Steam root, unlike
    // detect_game_install.
    EXPECT_EQ(r.reply["steam_root"], nullptr);
  }
  // A blank path is a command error: exit code 1 and an object with a kind. A missing key fails
  // earlier, with exit code 2 and a bare string.
  auto blank = box.invoke("resolve_game_path", R"({"path":"   "})");
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_EQ(blank.out, "{\"kind\":\"invalid_input\",\"message\":\"invalid input: game folder is empty\"}\n");
  auto missing = box.invoke("resolve_game_path", "{}");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.reply, "command resolve_game_path missing required key path");
}

TEST_F(DiscoveryInvokeTest, SaveRootPointsIntoTheProtonPrefix) {
  auto r = box.invoke("get_save_root", R"({"gameDir": null})");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const fs::path saves = prefix / "drive_c/users/steamuser/AppData/LocalLow/Venmor/Quorvale";
  EXPECT_EQ(r.reply["path"], saves.string());
  EXPECT_EQ(r.reply["exists"], true);
  EXPECT_EQ(r.reply["searched"][0], saves.string());
  // A null gameDir means that none was given and the game is looked up; a blank one is refused.
  EXPECT_EQ(box.invoke("get_save_root", R"({"gameDir": " "})").reply["kind"], "invalid_input");
}

TEST_F(DiscoveryInvokeTest, RunningCheckAnswersABoolean) {
  auto r = box.invoke("is_game_running");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "false\n");
}

TEST_F(DiscoveryInvokeTest, OnlyTheDevExecutableTakesTheAppIdFromTheEnvironment) {
  // The release build keeps its built-in app id, whose manifest is absent:
  // it only finds the game by the fixed folder name, without a build id.
  auto r = box.invoke("detect_game_install", "", QMM_RELEASE_BINARY);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.reply["source"], "common_folder");
  EXPECT_EQ(r.reply["build_id"], nullptr);
}

TEST_F(DiscoveryInvokeTest, NoSteamListsTheCandidatesTried) {
  // The game's library stays on disk, but with both Steam locations gone nothing leads to it. The
  // error must name the places that were tried.
  fs::remove_all(home / ".local");
  fs::remove_all(home / ".steam");
  auto r = box.invoke("detect_game_install");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.reply["kind"], "steam_not_found");
  EXPECT_NE(r.reply["message"].get<std::string>().find((home / ".steam/steam").string()), std::string::npos);
}

// A folder picked by hand: "~" is the home folder, and a remembered folder
// is found first at the next start, even with no Steam, until forgotten.
TEST_F(DiscoveryInvokeTest, AFolderPickedByHandIsRememberedUntilForgotten) {
  // The copy lies outside a Steam library, so there is no manifest for it and the source is
  // "manual".
  const fs::path copied = home / "Games/Quorvale copy";
  write_game_folder(copied);
  auto r = box.invoke("resolve_game_path", R"({"path":"~/Games/Quorvale copy","remember":true})");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.reply["game_dir"], copied.string());
  EXPECT_EQ(r.reply["source"], "manual");
  const fs::path file = home / ".local/share/rizev.quorvale.installer/game-folder";
  // The file holds the expanded path alone, without "~" or a trailing newline.
  EXPECT_EQ(read_file(file), copied.string());
  EXPECT_EQ(box.invoke("remembered_game_folder").reply, copied.string());

  // Steam's own install is still valid here, so this shows that the remembered folder comes first.
  auto found = box.invoke("detect_game_install");
  EXPECT_EQ(found.reply["game_dir"], copied.string()) << found.out;
  ASSERT_EQ(found.log.size(), 1u);
  EXPECT_EQ(found.log[0]["message"], "Found Quorvale at " + copied.string());

  // A remembered folder that is no longer the game leaves it to Steam.
  fs::rename(copied, home / "Games/moved");
  EXPECT_EQ(box.invoke("detect_game_install").reply["game_dir"], game.string());
  // With the copy back in place, the later return to Steam's game can come just from forgetting,
  // not from a missing folder.
  fs::rename(home / "Games/moved", copied);

  EXPECT_EQ(box.invoke("remembered_game_folder", R"({"forget":true})").reply, nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(box.invoke("detect_game_install").reply["game_dir"], game.string());
  EXPECT_EQ(box.invoke("remembered_game_folder", R"({"forget":true})").exit_code, 0) << "forgetting twice is fine";

  // Without `remember` nothing is kept; "~" alone is the home folder itself.
  ASSERT_EQ(box.invoke("resolve_game_path", R"({"path":"~/Games/Quorvale copy"})").exit_code, 0);
  EXPECT_FALSE(fs::exists(file));
  // The error names the expanded home path, which proves that "~" was resolved before the folder
  // was checked.
  auto bare = box.invoke("resolve_game_path", R"({"path":"~"})");
  EXPECT_EQ(bare.reply["message"], home.string() + " is not a Quorvale install: Quorvale.exe not found") << bare.out;
}

}  // namespace
}  // namespace qmm::testing
