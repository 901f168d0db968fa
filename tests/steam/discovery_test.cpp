/*
 * Checks how a game install is found, from the parsing rules up to the whole search. The first
 * tests feed text to the path, manifest and library-list readers and touch no disk. The Windows
 * tests then put registry values, variables and drives into a FakePlatform, while the Linux ones
 * build real folders in a SteamSandbox and run find_game_install or resolve_game_path over them.
 * LinuxLayout is the shared starting point: a test takes a fresh copy, spoils or changes one part,
 * and checks which fallback or error comes out. Most of the tests on real folders are skipped on
 * Windows because they depend on POSIX paths or symbolic links.
 */
#include <gtest/gtest.h>

#include "steam/chosen_folder.h"
#include "steam/discovery.h"
#include "steam/steam_roots.h"
#include "steam_sandbox.h"
#include "testing/host.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::kTestAppId;
using testing::steam_tree_paths;
using testing::SteamSandbox;
using testing::TempDir;
using testing::write_game_folder;
constexpr OsFamily kWin = OsFamily::windows;
constexpr OsFamily kPosix = OsFamily::posix;
using testing::write_file;

// ---- pure rules ----

std::optional<AppManifest> manifest_of(const std::string& app_state_body) {
  // The body is wrapped in an AppState block so that the cases need to spell out just the lines
  // they are about. The newline before the closing brace keeps it apart from an unquoted last
  // value such as "buildid 123".
  auto doc = parse_vdf("AppState {\n" + app_state_body + "\n}");
  // A parse failure is reported here because the nullopt returned below looks the same as a
  // manifest that parsed but is unusable. Without this check, a typing error in a case that
  // expects "unusable" would pass unnoticed.
  EXPECT_TRUE(doc) << app_state_body;
  return doc ? read_app_manifest(*doc) : std::nullopt;
}

// Trimming covers Unicode spaces as well as ASCII ones: U+3000 and U+00A0 go from the ends here.
// Spaces inside the path and a trailing slash are part of the text and stay, so "/a b/" comes back
// unchanged.
TEST(ResolveGameDir, TrimsUnicodeSpaceAndRejectsEmpty) {
  EXPECT_EQ(resolve_game_dir("  /games/Quorvale \t")->string(), "/games/Quorvale");
  EXPECT_EQ(resolve_game_dir("\u3000/g\u00a0")->string(), "/g");
  EXPECT_EQ(resolve_game_dir("/a b/")->string(), "/a b/");
  // Text made up entirely of spaces, including U+2003 and U+205F, has to end in the same error as
  // an empty string, not in an empty path that later code could join onto.
  for (const char* blank : {"", "   ", "\n\t", "\u2003\u205f"}) {
    auto r = resolve_game_dir(blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(""), "invalid input: game folder is empty");
  }
}

// The folder name is later joined below steamapps/common, so it must be a single path component.
// Both separators are refused whatever the platform, as are "." and "..", an empty name, a block
// in place of a text value, and a missing key.
TEST(ReadAppManifest, UsableOnlyWithOneFolderName) {
  const std::pair<std::string, bool> cases[] = {
      {R"("installdir" "Quorvale")", true},
      {R"("installdir" "Quorvale Deluxe ü")", true},
      {R"("installdir" "..\\Quorvale")", false},
      {R"("installdir" "../Quorvale")", false},
      {R"("installdir" "..")", false},
      {R"("installdir" ".")", false},
      {R"("installdir" "")", false},
      {R"("installdir" "a/b")", false},
      {R"("installdir" { "x" "y" })", false},
      {R"("name" "Quorvale")", false},
  };
  for (const auto& [body, usable] : cases) EXPECT_EQ(manifest_of(body).has_value(), usable) << body;
  EXPECT_FALSE(read_app_manifest(*parse_vdf("installdir Quorvale")));  // no AppState
  // A NUL ends the text, so the folder name never reaches the manifest.
  const std::string with_nul("AppState { installdir \"a\0b\" }", 29);
  // The length 29 is given by hand above because building the string from the bare literal would
  // stop at the embedded NUL. Either outcome is accepted here: the parser may refuse the text, or
  // it may return a document that yields no usable manifest.
  const auto parsed = parse_vdf(with_nul);
  EXPECT_TRUE(!parsed || !read_app_manifest(*parsed));
}

// Installed means that the bit with value 4 is set, not that the number equals 4: 1030 is 1024 + 4
// + 2 and counts, while 2 does not. "-4" must be refused as text, since its two's complement form
// also has that bit set. A missing, non-numeric or block value reads as not installed.
TEST(ReadAppManifest, StateFlagsBitFourAndBuildId) {
  const std::pair<std::string, bool> flags[] = {
      {R"("StateFlags" "4")", true},    {R"("StateFlags" "1030")", true},
      {R"("StateFlags" "+4")", true},   {R"("StateFlags" "2")", false},
      {R"("StateFlags" "abc")", false}, {R"("StateFlags" "-4")", false},
      {R"("StateFlags" { })", false},   {"", false},
  };
  for (const auto& [line, full] : flags) {
    auto m = manifest_of("installdir Quorvale\n" + line);
    // Bad or missing flags must not make the manifest itself unusable; they just clear
    // fully_installed.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fully_installed, full) << line;
  }
  // The build id is kept as text and is optional. A block in its place counts as absent and does
  // not spoil the rest of the manifest.
  EXPECT_EQ(manifest_of("installdir Q\nbuildid 123")->build_id, "123");
  EXPECT_EQ(manifest_of("installdir Q")->build_id, std::nullopt);
  EXPECT_EQ(manifest_of("installdir Q\nbuildid { }")->build_id, std::nullopt);
}

// An entry is either a plain path or a block with a "path" text. Keys must hold nothing but
// digits, which an empty key satisfies, so "E:\Empty Key" is taken and trimmed while "6a" and
// "contentstatsid" are passed over. Entries 3, 4 and 5 have a good key but no usable path and are
// dropped without ending the read.
TEST(LibraryPathsFromVdf, OldAndNewFormsNumberedKeysOnly) {
  auto doc = parse_vdf(R"(
    "LibraryFolders"
    {
      "contentstatsid" "-123"
      "1"   "D:\\SteamLibrary"
      ""    "  E:\\Empty Key  "
      "2"   { "path" "F:\\Games\\Steam Library" "label" "" }
      "3"   { "label" "no path" }
      "4"   { "path" { } }
      "5"   "   "
      "6a"  "G:\\NotALibrary"
      "7"   "/home/ann/Spiele Bibliothek"
    })");
  ASSERT_TRUE(doc);
  EXPECT_EQ(library_paths_from_vdf(*doc),
            (std::vector<std::string>{"D:\\SteamLibrary", "E:\\Empty Key", "F:\\Games\\Steam Library",
                                      "/home/ann/Spiele Bibliothek"}));
  // Here the top key holds a plain value where a block is expected, which must give an empty list
  // and not an error.
  EXPECT_TRUE(library_paths_from_vdf(*parse_vdf("libraryfolders x")).empty());
}

// The order matters because libraries are searched in the order listed. The drive "D:\" already
// ends in a separator and must not get a second one, while the POSIX mount point has none and
// needs one added. The same five suffixes serve both families.
TEST(LibraryGuesses, DriveSuffixesInOrder) {
  EXPECT_EQ(library_guesses(OsFamily::windows, "D:\\"),
            (std::vector<std::string>{"D:\\SteamLibrary", "D:\\Steam", "D:\\Program Files (x86)\\Steam",
                                      "D:\\Games\\Steam", "D:\\Games\\SteamLibrary"}));
  EXPECT_EQ(library_guesses(OsFamily::posix, "/run/media/ann/USB"),
            (std::vector<std::string>{"/run/media/ann/USB/SteamLibrary", "/run/media/ann/USB/Steam",
                                      "/run/media/ann/USB/Program Files (x86)/Steam", "/run/media/ann/USB/Games/Steam",
                                      "/run/media/ann/USB/Games/SteamLibrary"}));
}

// ---- Windows candidates through the fake ----

TEST(FindSteamRoots, WindowsOrder) {
  // Each source gets its own value so that the position in the result shows where it came from:
  // the current user's registry value, the two machine-wide ones, the two environment variables,
  // then the two fixed defaults. Slashes in the first value become backslashes but its letter case
  // is kept. Repeated folders stay in this list, so a caller that needs each root once has to
  // remove them itself.
  FakePlatform fake;
  fake.family_ = OsFamily::windows;
  fake.registry_[{RegistryRoot::current_user, "Software\\Valve\\Steam", "SteamPath"}] = "c:/program files (x86)/steam";
  fake.registry_[{RegistryRoot::local_machine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"}] =
      "C:\\Program Files (x86)\\Steam";
  fake.registry_[{RegistryRoot::local_machine, "SOFTWARE\\Valve\\Steam", "InstallPath"}] = "E:\\Steam";
  fake.env_["ProgramFiles(x86)"] = "C:\\Program Files (x86)";
  fake.env_["ProgramFiles"] = "C:\\Program Files";
  EXPECT_EQ(find_steam_roots(fake),
            (std::vector<std::string>{"c:\\program files (x86)\\steam", "C:\\Program Files (x86)\\Steam", "E:\\Steam",
                                      "C:\\Program Files (x86)\\Steam", "C:\\Program Files\\Steam",
                                      "C:\\Program Files (x86)\\Steam", "C:\\Program Files\\Steam"}));
}

TEST(FindGameInstall, WindowsWithoutSteamListsEveryCandidate) {
  FakePlatform fake;
  fake.family_ = OsFamily::windows;
  // The context works on this same fake, so the variable set further down is seen by the second
  // search without building a new context.
  Context ctx(Settings{"h", kTestAppId, 15569, "1.3.8", "id"}, fake);
  auto none = find_game_install(ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message("h"),
            "Steam installation not found (checked: C:\\Program Files (x86)\\Steam, C:\\Program Files\\Steam)");

  // A set variable adds its folder ahead of the fixed defaults and does not replace them, so the
  // error now lists three places.
  fake.env_["ProgramFiles"] = "D:\\Apps";
  auto with_env = find_game_install(ctx);
  ASSERT_FALSE(with_env);
  EXPECT_EQ(std::get<CommandError::Checked>(with_env.error().payload).paths,
            (std::vector<std::string>{"D:\\Apps\\Steam", "C:\\Program Files (x86)\\Steam",
                                      "C:\\Program Files\\Steam"}));
}

TEST(LibraryCandidates, WindowsDrivesCThroughZAfterRoots) {
  FakePlatform fake;
  fake.family_ = OsFamily::windows;
  // The letters are out of order on purpose. A and B must be left out and D must come before Z,
  // although the fake reports Z first.
  fake.drives_ = {'A', 'B', 'Z', 'D'};
  const auto libraries = library_candidates(fake, {"C:\\Steam"});
  // One root plus two drives with five guesses each makes 11. Index 0 is the root, 1 to 5 belong
  // to D and 6 to 10 to Z, which is why the checks below look at 1, 6 and 10.
  ASSERT_EQ(libraries.size(), 11u);
  EXPECT_EQ(libraries[0], "C:\\Steam");
  EXPECT_EQ(libraries[1], "D:\\SteamLibrary");
  EXPECT_EQ(libraries[6], "Z:\\SteamLibrary");
  EXPECT_EQ(libraries[10], "Z:\\Games\\SteamLibrary");
}

// ---- Linux candidates and the whole search on disk ----

TEST(FindSteamRoots, LinuxRegistryValueFirstThenUsualPlaces) {
  SteamSandbox box;
  // The value contains a space and names a folder that need not exist: this step just lists
  // candidates, and whether they are there is settled later in the search.
  write_file(box.home / ".steam/registry.vdf",
             "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" {\n"
             "  \"SteamPath\" \"/opt/steam root\" } } } } }");
  const std::string h = box.home.string();
  EXPECT_EQ(find_steam_roots(box.platform),
            (std::vector<std::string>{"/opt/steam root", h + "/.local/share/Steam", h + "/.steam/steam",
                                      h + "/.steam/root", h + "/.steam/debian-installation",
                                      h + "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
                                      h + "/.var/app/com.valvesoftware.Steam/data/Steam",
                                      h + "/snap/steam/common/.local/share/Steam"}));

  // An absolute XDG_DATA_HOME takes over the slot of ~/.local/share, which is index 1 here because
  // the registry value still holds index 0.
  box.platform.env_["XDG_DATA_HOME"] = "/xdg";
  EXPECT_EQ(find_steam_roots(box.platform)[1], "/xdg/Steam");
  box.platform.env_["XDG_DATA_HOME"] = "relative";  // invalid, so the default applies
  EXPECT_EQ(find_steam_roots(box.platform)[1], h + "/.local/share/Steam");
  write_file(box.home / ".steam/registry.vdf", "\"Registry\" {");  // malformed: skipped
  // With the registry file unreadable no placeholder is left behind, so the default place moves up
  // from index 1 to index 0.
  EXPECT_EQ(find_steam_roots(box.platform)[0], h + "/.local/share/Steam");
}

// The layout of a Linux player: Steam in ~/.local/share/Steam reached also
// through the ~/.steam/steam link, and a second library, named with a space
// and a non-ASCII letter, that holds the game and its Proton prefix.
struct LinuxLayout : SteamSandbox {
  // Builds the tree from the Steam root outwards. The base class has already set up home, root and
  // ctx by the time this body runs, so the paths can be derived from them.
  LinuxLayout() {
    fs::create_directories(steam_root() / "steamapps");
    fs::create_directories(home / ".steam");
    // The .steam folder has to exist before this line, since creating a link does not create its
    // parent. The link gives the search a second way to reach the same Steam root.
    fs::create_directory_symlink(steam_root(), home / ".steam/steam");
    library = root / "Spiele Bibliothek ü";
    game = library / "steamapps/common/Quorvale";
    write_game_folder(game);
    write_manifest(library, "\"installdir\" \"Quorvale\"\n\"StateFlags\" \"4\"\n\"buildid\" \"9876\"");
    // The prefix folder is made so that discovery has one to report; a layout without compatdata
    // yields no proton_prefix.
    fs::create_directories(library / "steamapps/compatdata" / std::to_string(kTestAppId) / "pfx");
    // Listed twice, in both forms and both files; registry.vdf is not UTF-8 and is skipped.
    write_file(home / ".steam/registry.vdf",
               "Registry { HKCU { Software { Valve { Steam { SteamPath \"/caf\xE9\" } } } } }");
    write_file(steam_root() / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" \"" +
                                                                  steam_root().string() +
                                                                  "\" }\n"
                                                                  "  \"1\" { \"path\" \"" +
                                                                  library.string() + "\" } }");
    // The trailing slash makes this spelling of the library differ from the one in the other file.
    // The search must still see one library, and it reports the path without the slash.
    write_file(steam_root() / "config/libraryfolders.vdf",
               "\"LibraryFolders\" { \"1\" \"" + library.string() + "/\" }");
  }

  fs::path library;
  fs::path game;
};

TEST(FindGameInstall, LinuxLibraryFromLibraryFolders) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  LinuxLayout box;
  auto found = find_game_install(box.ctx);
  ASSERT_TRUE(found) << found.error().message("h");
  EXPECT_EQ(found->game_dir, box.game.string());
  EXPECT_EQ(found->exe_path, (box.game / "Quorvale.exe").string());
  EXPECT_EQ(found->library_path, box.library.string());
  // The unreadable registry file adds no candidate, so ~/.local/share/Steam comes first. Its
  // spelling is the one reported, not that of the ~/.steam/steam link found after it.
  EXPECT_EQ(found->steam_root, box.steam_root().string());
  EXPECT_EQ(found->build_id, "9876");
  EXPECT_TRUE(found->fully_installed);
  EXPECT_EQ(found->source, GameSource::app_manifest);
  EXPECT_EQ(found->proton_prefix, (box.library / "steamapps/compatdata" / std::to_string(kTestAppId) / "pfx").string());

  // The symlinked root and the twice-listed library are searched once each.
  const Discovery discovery = discover_game(box.ctx);
  EXPECT_EQ(discovery.libraries, (std::vector<std::string>{box.steam_root().string(), box.library.string()}));

  // The dumped texts are compared, and ordered_json keeps insertion order, so this pins the order
  // of the keys as well as their values.
  EXPECT_EQ(found->to_json().dump(), nlohmann::ordered_json({{"game_dir", box.game.string()},
                                                             {"exe_path", (box.game / "Quorvale.exe").string()},
                                                             {"library_path", box.library.string()},
                                                             {"steam_root", box.steam_root().string()},
                                                             {"build_id", "9876"},
                                                             {"fully_installed", true},
                                                             {"source", "app_manifest"},
                                                             {"proton_prefix", *found->proton_prefix}})
                                         .dump());
}

TEST(FindGameInstall, LibraryListEndingInANulStillCounts) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  LinuxLayout box;
  // Only the library file in steamapps names the game's library, and it ends
  // in a NUL byte as some Steam versions leave it.
  fs::remove(box.steam_root() / "config/libraryfolders.vdf");
  // The NUL is added as a one-character string because a "\0" at the end of a literal would be
  // lost in the conversion to std::string. It comes after the closing brace, so the complete list
  // before it must still be used.
  write_file(box.steam_root() / "steamapps/libraryfolders.vdf",
             std::string("\"libraryfolders\" { \"1\" { \"path\" \"") + box.library.string() + "\" } }\n" +
                 std::string(1, '\0'));
  auto found = find_game_install(box.ctx);
  ASSERT_TRUE(found) << found.error().message("h");
  EXPECT_EQ(found->library_path, box.library.string());
}

TEST(FindGameInstall, UnusableManifestFallsBackToCommonFolder) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  const std::string manifests[] = {
      "\"installdir\" \"..\\\\Quorvale\"\n\"StateFlags\" \"2\"\n\"buildid\" \"1\"",
      "\"installdir\" \".\"\n\"buildid\" \"1\"",
      "\"installdir\" {",  // does not parse
  };
  // Each round builds a new layout and overwrites its good manifest, so no state carries over from
  // one bad manifest to the next.
  for (const std::string& manifest : manifests) {
    LinuxLayout box;
    SteamSandbox::write_manifest(box.library, manifest);
    auto found = find_game_install(box.ctx);
    ASSERT_TRUE(found) << manifest;
    EXPECT_EQ(found->source, GameSource::common_folder) << manifest;
    // Nothing may be taken over from a manifest whose folder name was refused. The first two cases
    // give build id 1 and the first also has flags 2, yet the result shows no build id and counts
    // as fully installed.
    EXPECT_EQ(found->build_id, std::nullopt) << manifest;
    EXPECT_TRUE(found->fully_installed) << manifest;
  }
  LinuxLayout latin1;
  // The folder name in this file is fine and the bad byte sits in the build id. The file as a
  // whole is still refused because it is not valid UTF-8, so the search falls back to the common
  // folder.
  write_file(steam_tree_paths(latin1.library, kTestAppId).app_manifest,
             "AppState { installdir Quorvale buildid \"caf\xE9\" }");
  EXPECT_EQ(find_game_install(latin1.ctx)->source, GameSource::common_folder);
}

TEST(FindGameInstall, ManifestFolderWinsOverCommonFolderAndPartialInstallIsReported) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  LinuxLayout box;
  // Both game folders are now complete, so the result depends on the order of preference and not
  // on which one happens to be valid.
  write_game_folder(box.library / "steamapps/common/Quorvale Playtest");
  // 1026 is 1024 + 2, without the bit of value 4. The game is still returned, with fully_installed
  // false, so that the caller can tell the user.
  SteamSandbox::write_manifest(box.library, "installdir \"Quorvale Playtest\"\nStateFlags 1026");
  auto found = find_game_install(box.ctx);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->game_dir, (box.library / "steamapps/common/Quorvale Playtest").string());
  EXPECT_EQ(found->source, GameSource::app_manifest);
  EXPECT_FALSE(found->fully_installed);
}

TEST(FindGameInstall, SteamButNoValidGameCountsLibraries) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  LinuxLayout box;
  // The manifest and the folder name stay correct, but without this file the folder is not
  // accepted as a game. Neither the manifest route nor the common folder route may then return it.
  fs::remove(box.game / "GameAssembly.dll");
  auto error = find_game_install(box.ctx);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().kind, ErrorKind::game_not_found);
  // The count is of distinct libraries: the Steam root and the second library, although links and
  // list files name them more often.
  EXPECT_EQ(error.error().message("h"), "Quorvale is not installed in any Steam library (checked 2 libraries)");
}

TEST(FindGameInstall, LinuxWithoutSteam) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  SteamSandbox box;
  auto error = find_game_install(box.ctx);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().kind, ErrorKind::steam_not_found);
  // Seven is the usual Linux list without a registry value, since this sandbox has no
  // registry.vdf. The error carries the places themselves so that the message can show them.
  EXPECT_EQ(std::get<CommandError::Checked>(error.error().payload).paths.size(), 7u);
  EXPECT_EQ(std::get<CommandError::Checked>(error.error().payload).paths.front(),
            (box.home / ".local/share/Steam").string());
}

TEST(FindGameInstall, SteamappsCapitalisedAndNoPrefix) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  SteamSandbox box;
  // On a case-sensitive file system this is a different folder from "steamapps". The reported game
  // path must keep the spelling found on disk. There is no library list either, so the Steam root
  // has to count as a library by itself.
  fs::create_directories(box.steam_root() / "SteamApps");
  write_game_folder(box.steam_root() / "SteamApps/common/Quorvale");
  auto found = find_game_install(box.ctx);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->game_dir, (box.steam_root() / "SteamApps/common/Quorvale").string());
  EXPECT_EQ(found->proton_prefix, std::nullopt);
  EXPECT_EQ(found->library_path, box.steam_root().string());
}

// ---- resolve_game_path ----

TEST(ResolveGamePath, ExeFolderLibraryAndParentGiveTheSameGame) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  LinuxLayout box;
  const std::string inputs[] = {
      (box.game / "Quorvale.exe").string(),        box.game.string(), box.game.string() + "/", box.library.string(),
      (box.library / "steamapps/common").string(),
  };
  // Whichever level the user picks, the search must reach the library that holds the game, or the
  // manifest's build id and source would be lost.
  for (const std::string& input : inputs) {
    auto found = resolve_game_path(box.ctx, input);
    ASSERT_TRUE(found) << input;
    EXPECT_EQ(found->game_dir, box.game.string()) << input;
    EXPECT_EQ(found->source, GameSource::app_manifest) << input;
    EXPECT_EQ(found->library_path, box.library.string()) << input;
    EXPECT_EQ(found->build_id, "9876") << input;
    // The library was reached from the given path and not through a Steam root, so none is
    // reported, even though this layout has one.
    EXPECT_EQ(found->steam_root, std::nullopt) << input;
  }
}

TEST(ResolveGamePath, CopyOutsideAnyLibraryIsManual) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  SteamSandbox box;
  const fs::path copy = box.root / "Backup Copy/Quorvale";
  write_game_folder(copy);
  auto found = resolve_game_path(box.ctx, copy.string());
  ASSERT_TRUE(found);
  // No library above the folder means no manifest to consult. The optional fields stay empty, and
  // the install counts as complete because nothing says otherwise.
  EXPECT_EQ(found->source, GameSource::manual);
  EXPECT_EQ(found->library_path, std::nullopt);
  EXPECT_EQ(found->build_id, std::nullopt);
  EXPECT_TRUE(found->fully_installed);
  EXPECT_EQ(found->exe_path, (copy / "Quorvale.exe").string());
}

TEST(ResolveGamePath, TextWithANulNamesNoFolder) {
  // The system would stop reading at the NUL and find the real game folder.
  SteamSandbox box;
  const fs::path game = box.root / "Quorvale";
  write_game_folder(game);
  // The literal needs its length, 11, which is the NUL plus the ten characters of "/elsewhere";
  // without it the text would end before the NUL and name the real folder.
  const std::string text = game.string() + std::string("\0/elsewhere", 11);
  auto error = resolve_game_path(box.ctx, text);
  ASSERT_FALSE(error);
  EXPECT_EQ(std::get<CommandError::NotGameDir>(error.error().payload).reason, "folder does not exist");
}

// Each folder lacks one particular thing, so the reason shows which check failed. The "lib" case
// contains a game folder with no GameAssembly.dll, but the message must speak about the folder the
// user typed, which has no Quorvale.exe of its own.
TEST(ResolveGamePath, ReportsOnlyTheProblemOfTheFolderGiven) {
  SteamSandbox box;
  const fs::path mono = box.root / "mono";
  testing::write_file(mono / "Quorvale.exe", "MZ");
  fs::create_directories(mono / "Quorvale_Data");
  const fs::path no_data = box.root / "no data";
  testing::write_file(no_data / "Quorvale.exe", "MZ");
  testing::write_file(no_data / "GameAssembly.dll", "MZ");
  const fs::path lib_with_broken_game = box.root / "lib";
  testing::write_file(lib_with_broken_game / "steamapps/common/Quorvale/Quorvale.exe", "MZ");

  const std::pair<fs::path, std::string> cases[] = {
      {mono, "GameAssembly.dll not found (not an IL2CPP build)"},
      {no_data, "Quorvale_Data folder not found"},
      {box.root / "missing", "folder does not exist"},
      {box.root, "Quorvale.exe not found"},
      {lib_with_broken_game, "Quorvale.exe not found"},
  };
  for (const auto& [folder, reason] : cases) {
    auto error = resolve_game_path(box.ctx, folder.string());
    ASSERT_FALSE(error) << folder;
    EXPECT_EQ(error.error().message("h"), folder.string() + " is not a Quorvale install: " + reason);
  }
}

}  // namespace
// A backslash ends the tilde on Windows but is an ordinary character in a POSIX name, so "~\Games"
// stays as it is there. On Windows the rest of the path is also turned to backslashes. "~bob" is
// left alone, and a tilde further inside a path has no special meaning.
TEST(ExpandHome, OnlyALeadingTildeBeforeASeparatorIsTheHomeFolder) {
  struct Case {
    OsFamily family;
    std::string_view path;
    std::string expanded;
  };
  const std::optional<fs::path> posix_home = fs::path("/home/ann");
  const std::optional<fs::path> windows_home = fs::path("C:\\Users\\Ann");
  const Case cases[] = {
      {OsFamily::posix, "~", "/home/ann"},
      {OsFamily::posix, "~/Games/Quorvale", "/home/ann/Games/Quorvale"},
      {OsFamily::posix, "~/", "/home/ann/"},
      {OsFamily::posix, "~bob/Games", "~bob/Games"},
      {OsFamily::posix, "/srv/~/Games", "/srv/~/Games"},
      {OsFamily::posix, "~\\Games", "~\\Games"},
      {OsFamily::windows, "~\\Games\\Quorvale", "C:\\Users\\Ann\\Games\\Quorvale"},
      {OsFamily::windows, "~/Games", "C:\\Users\\Ann\\Games"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(expand_home(c.family, c.path, c.family == OsFamily::windows ? windows_home : posix_home), c.expanded);
  }
  // With no known home folder the text comes back unchanged. A home of "/" must not produce a
  // doubled slash, hence "/x".
  EXPECT_EQ(expand_home(OsFamily::posix, "~/Games", std::nullopt), "~/Games");
  EXPECT_EQ(expand_home(OsFamily::posix, "~/x", fs::path("/")), "/x");
}

}  // namespace qmm
