// The Windows platform layer against the real system (under Wine in CI),
// with stand-in tools from this executable's folder (handed over as the
// tools folder), and the Windows executable's invoke front end on Windows
// paths. One file, longer than most: the tests share the stand-ins' set-up
// and run together under one Wine prefix.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/archive.h"
#include "backup/backups.h"
#include "backup/saves.h"
#include "base/context.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsops/fsops.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "platform/spawn.h"
#include "platform/windows_text.h"
#include "process/tools.h"
#include "standins/loader_package.h"
#include "steam/discovery.h"
#include "steam/running.h"
#include "testing/steam_tree.h"
#include "testing/temp_dir.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The folder comes from the running executable's own path and not from the current folder, so it
// still holds while a test has changed the current folder.
fs::path this_folder() { return make_os_platform(0, nullptr)->executable_path()->parent_path(); }
// build-win/tests/windows -> build-win
fs::path build_folder() { return this_folder().parent_path().parent_path(); }
// The dev executable, which takes the stand-in tools from QMM_TOOLS_DIR.
fs::path dev_binary() { return build_folder() / "quorvale-mod-manager-dev.exe"; }
fs::path probe() { return this_folder() / "probe.exe"; }

void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(win::widen(name).c_str(), value.empty() ? nullptr : win::widen(value).c_str());
}

// Starts the program without going through the fixture's Platform, so its tools folder plays no
// part. The set-up steps use this for the system's own cmd and reg.
RunResult run(const std::string& program, const std::vector<std::string>& args) {
  return os::spawn_collect(program, args);
}

// A folder below `root` whose path is longer than the classic limit of 260
// characters.
fs::path long_folder(const fs::path& root) {
  fs::path folder = root;
  // Each round adds a separator and 40 characters, and a component that short stays well under the
  // limit for a single name. A root of 50 bytes grows 91, 132 and so on to 296, which is still
  // below 300, so a seventh folder brings it to 337. Only the path is built here; nothing is
  // created on disk. The first folder's name is 40 times 'a', which the path limit test relies on
  // when it removes the tree.
  for (char c = 'a'; from_fs_path(folder).size() < 300; ++c) folder /= std::string(40, c);
  return folder;
}

// A junction made by cmd's mklink, or nothing when this system cannot make one.
bool make_junction(const fs::path& junction, const fs::path& target) {
  // mklink is built into cmd and is no program of its own, hence the detour through "cmd /C".
  auto made = run("cmd", {"/C", "mklink", "/J", from_fs_path(junction), from_fs_path(target)});
  const DWORD attributes = GetFileAttributesW(junction.c_str());
  // The invalid value has all its bits set, so it would pass the reparse point test by itself and
  // must be ruled out first. The attributes are those of the junction, since GetFileAttributesW
  // does not follow it to the target.
  return made && made->exit_code == 0 && attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

class WindowsPlatformTest : public ::testing::Test {
 protected:
  // Must stay declared above ctx: members are initialised in the order of declaration, and ctx is
  // built from *platform.
  std::unique_ptr<Platform> platform = make_os_platform(0, nullptr, {.tools_folder = this_folder()});
  Context ctx{Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, *platform};
};

TEST_F(WindowsPlatformTest, ArgumentsReachARealChildExactly) {
  const std::vector<std::string> args = {"a b",   "",       "x\"y",  "tail\\", R"(C:\dir with space\)",
                                         "Åsa ✓", "\\\\\"", "%PATH%"};
  std::vector<std::string> probe_args{"args"};
  probe_args.insert(probe_args.end(), args.begin(), args.end());
  auto result = platform->run_hidden(from_fs_path(probe()), probe_args);
  ASSERT_TRUE(result) << result.error().describe();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(result->out, expected);
  EXPECT_EQ(result->exit_code, 0);
}

TEST_F(WindowsPlatformTest, CollectsBothOutputsAndTheExitCode) {
  // The empty OUT still counts as an argument: were it dropped on the way, the probe would see
  // three instead of four and exit with 2.
  auto result = platform->run_hidden(from_fs_path(probe()), {"exit", "3", "", "oops"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->out, "");
  EXPECT_EQ(result->err, "oops");
  // A failure to start becomes -1 here, which cannot be mistaken for the expected 7.
  EXPECT_EQ(platform->run_and_wait(from_fs_path(probe()), {"exit", "7", "x", "y"}).value_or(-1), 7);
}

TEST_F(WindowsPlatformTest, AMissingToolIsAStartFailureWithTheWindowsCode) {
  auto result = platform->run_hidden("qmm-no-such-tool", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ERROR_FILE_NOT_FOUND);
  // ERROR_FILE_NOT_FOUND is 2, so the code and the text have to agree on the same number.
  EXPECT_TRUE(result.error().describe().ends_with("(os error 2)")) << result.error().describe();
}

TEST_F(WindowsPlatformTest, WaitsForTheChildNotForTheGrandchildHoldingThePipes) {
  // The grandchild sleeps 20 seconds with our pipes open; the run ends with
  // the child and keeps what it wrote.
  const auto start = std::chrono::steady_clock::now();
  auto result = platform->run_hidden(from_fs_path(probe()), {"leave-child"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 4);
  // The child writes this just before it exits, so whatever is still in the pipe when it ends must
  // be read, even though the pipe does not reach its end.
  EXPECT_EQ(result->out, "started\n");
  // A run that waited for the pipes to close would last about as long as the grandchild's 20
  // seconds. The bound of 15 lies clearly below that and leaves room for a slow start under Wine.
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(WindowsPlatformTest, ToolsComeFromTheSystemFoldersOrTheTestsFolderNeverFromBesideUs) {
  // A tasklist.exe planted in the current folder never runs; the stand-in in
  // the tools folder does.
  TempDir planted;
  // The planted file is the probe under another name. Started without arguments it prints nothing
  // and exits with 2, so its run could not produce the marker expected below.
  fs::copy_file(probe(), planted / "tasklist.exe");
  const fs::path before = fs::current_path();
  fs::current_path(planted.path());
  set_env("QMM_STANDIN_TASKLIST", "\"marker\"");
  auto with_folder = platform->run_hidden("tasklist", {});
  // Without a tools folder (the release executable), the stand-in beside
  // this program is not taken either: the system's own tasklist answers.
  auto without_folder = make_os_platform(0, nullptr)->run_hidden("tasklist", {});
  // Restored before the first assertion: a failing ASSERT leaves the test at once, and Windows
  // will not remove the planted folder while it is the current one.
  fs::current_path(before);
  set_env("QMM_STANDIN_TASKLIST", "");
  ASSERT_TRUE(with_folder);
  EXPECT_EQ(with_folder->out, "\"marker\"\r\n");
  // Both a system without a tasklist and one whose tasklist answers are accepted. The message is
  // evaluated only on failure, and the check can fail only when there is a result, so reading it
  // there is valid.
  EXPECT_TRUE(!without_folder || without_folder->out.find("marker") == std::string::npos) << without_folder->out;
  // While this variable exists, cmd leaves the current folder out of its search for programs.
  EXPECT_EQ(platform->env("NoDefaultCurrentDirectoryInExePath"), "1");
  // A tool the tools folder lacks still comes from the system folder.
  auto cmd = platform->run_hidden("cmd", {"/C", "exit 5"});
  ASSERT_TRUE(cmd) << cmd.error().describe();
  EXPECT_EQ(cmd->exit_code, 5);
}

TEST_F(WindowsPlatformTest, RunningCheckReadsTasklist) {
  struct Case {
    std::string line;
    bool running;
  };
  // The first line shows that case does not matter. The last shows that a longer name beginning
  // with the game's image name counts as running as well.
  for (const Case& c : {Case{R"("QUORVALE.EXE","4242","Console","1","812,044 K")", true},
                        Case{"", false},  // the stand-in's "No tasks are running" notice
                        Case{R"("Quorvale.exe.bak","7","Console","1","1 K")", true}}) {
    set_env("QMM_STANDIN_TASKLIST", c.line);
    EXPECT_EQ(is_game_running(ctx), c.running) << c.line;
  }
  set_env("QMM_STANDIN_TASKLIST", "");
}

TEST_F(WindowsPlatformTest, CurlIsGivenOnlyPlainNamesInAFolderOfAnyName) {
  // A user folder in a script the system's code page may not cover: curl
  // runs in it and is named only the file.
  TempDir dir;
  const fs::path folder = dir / "游戏 Åsa";
  fs::create_directories(folder);
  // The ten bytes match the size of 10 handed to curl_download below; change one and the other has
  // to follow.
  write_file(dir / "service" / "downloads" / "HalcyronClient.dll", "0123456789");
  set_env("QMM_STANDIN_CURL_ROOT", from_fs_path(dir / "service"));
  set_env("QMM_STANDIN_LOG", from_fs_path(dir / "curl.log"));
  Status got = curl_download(ctx, {"https://h/downloads/HalcyronClient.dll"}, folder / "HalcyronClient-1.2.0.dll.part",
                             10, "HalcyronClient v1.2.0");
  // Cleared before the assertions, so that a failure does not leave the variables set for later
  // tests.
  set_env("QMM_STANDIN_CURL_ROOT", "");
  set_env("QMM_STANDIN_LOG", "");
  ASSERT_TRUE(got) << got.error().message("h");
  EXPECT_EQ(read_file(folder / "HalcyronClient-1.2.0.dll.part"), "0123456789");
  const std::string logged = read_file(dir / "curl.log");
  // The log holds one argument per line, so a name between two line ends is a whole argument, with
  // no folder in front of it.
  EXPECT_NE(logged.find("\nHalcyronClient-1.2.0.dll.part\n"), std::string::npos) << logged;
  // A byte of 0x80 or above would mean that part of the folder's name had reached the command
  // line.
  EXPECT_TRUE(std::all_of(logged.begin(), logged.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      << logged;
}

TEST_F(WindowsPlatformTest, EnvironmentAndKnownFolders) {
  set_env("QMM_TEST_VALUE", "Åsa ✓");
  EXPECT_EQ(platform->env("QMM_TEST_VALUE"), "Åsa ✓");
  set_env("QMM_TEST_VALUE", "");
  // A removed variable reads as no value, not as an empty string.
  EXPECT_EQ(platform->env("QMM_TEST_VALUE"), std::nullopt);
  ASSERT_TRUE(platform->roaming_app_data());
  EXPECT_TRUE(fs::is_directory(*platform->roaming_app_data()));
  ASSERT_TRUE(platform->home_dir());
  EXPECT_TRUE(fs::is_directory(*platform->home_dir()));
  EXPECT_TRUE(platform->desktop_dir());
  EXPECT_EQ(platform->executable_path()->filename(), "windows_test.exe");
  EXPECT_TRUE(platform->drive_present('C'));
  // Drive Q has to be absent on the machine that runs this, just as C has to be present.
  EXPECT_FALSE(platform->drive_present('Q'));
}

// Steam found through its registry value, written by reg.exe, in a folder
// with non-ASCII characters in its name, and a game on a guessed drive
// library.
class RegistryDiscoveryTest : public WindowsPlatformTest {
 protected:
  // These are real places at the root of C:, not a temporary folder, because the guessed library
  // is looked for at a fixed path. They are emptied first in case an earlier run ended before its
  // TearDown; whatever they held is gone afterwards.
  void SetUp() override {
    steam = to_fs_path("C:\\Steam Åsa ✓");
    drive_library = to_fs_path("C:\\SteamLibrary");
    (void)remove_tree(steam);
    (void)remove_tree(drive_library);
  }
  // Runs even when an ASSERT ends the test early. Deleting the key takes every value below it, so
  // values a test adds under this key need no clean-up of their own. Results are ignored, as a
  // test need not have created everything.
  void TearDown() override {
    (void)run("reg", {"delete", R"(HKCU\Software\Valve\Steam)", "/f"});
    (void)remove_tree(steam);
    (void)remove_tree(drive_library);
  }
  fs::path steam, drive_library;
};

TEST_F(RegistryDiscoveryTest, RegistryValueTypesAndSteamInANonAsciiFolder) {
  const std::string key = R"(HKCU\Software\Valve\Steam)";
  // Stored the way Steam stores it: lower case with forward slashes.
  auto added = run("reg", {"add", key, "/v", "SteamPath", "/t", "REG_SZ", "/d", "c:/steam åsa ✓", "/f"});
  // The message takes reg's own error output if it started, and the start failure otherwise.
  ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->err : added.error().describe());
  // In the raw string \0 is a backslash and a zero, which reg reads as its separator between the
  // strings of a REG_MULTI_SZ. The value therefore holds "a" and "b", which registry_string joins
  // with a line feed.
  ASSERT_TRUE(run("reg", {"add", key, "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", R"(a\0b)", "/f"}));
  ASSERT_TRUE(run("reg", {"add", key, "/v", "Number", "/t", "REG_DWORD", "/d", "7", "/f"}));

  // The text is returned as stored. Case and slashes are put right only later, in
  // find_game_install.
  EXPECT_EQ(platform->registry_string(RegistryRoot::current_user, R"(Software\Valve\Steam)", "SteamPath"),
            "c:/steam åsa ✓");
  EXPECT_EQ(platform->registry_string(RegistryRoot::current_user, R"(Software\Valve\Steam)", "Multi"), "a\nb");
  // A number is not turned into text: a value of another type gives the same answer as a missing
  // one.
  EXPECT_EQ(platform->registry_string(RegistryRoot::current_user, R"(Software\Valve\Steam)", "Number"), std::nullopt);
  EXPECT_EQ(platform->registry_string(RegistryRoot::current_user, R"(Software\Valve\Steam)", "Missing"), std::nullopt);

  const SteamTree tree = steam_tree_paths(steam, 480);
  write_game_folder(tree.game);
  // "installdir" supplies the last part of game_dir and "buildid" the build_id checked below.
  write_file(tree.app_manifest,
             "\"AppState\"\n{\n \"StateFlags\" \"4\"\n \"installdir\" \"Quorvale\"\n \"buildid\" \"77\"\n}\n");
  auto found = find_game_install(ctx);
  ASSERT_TRUE(found) << found.error().message("h");
  // Canonical: the folder's own spelling, back slashes, no \\?\ prefix.
  EXPECT_EQ(found->steam_root, "C:\\Steam Åsa ✓");
  EXPECT_EQ(found->game_dir, "C:\\Steam Åsa ✓\\steamapps\\common\\Quorvale");
  EXPECT_EQ(found->build_id, "77");
  EXPECT_EQ(found->source, GameSource::app_manifest);
  EXPECT_EQ(found->proton_prefix, std::nullopt);
}

TEST_F(RegistryDiscoveryTest, GameOnAGuessedDriveLibrary) {
  // A Steam root must exist; the library itself is listed nowhere.
  fs::create_directories(steam);
  // Without /t, reg stores a REG_SZ. This time the value has back slashes and the folder's own
  // spelling.
  ASSERT_TRUE(run("reg", {"add", R"(HKCU\Software\Valve\Steam)", "/v", "SteamPath", "/d", from_fs_path(steam), "/f"}));
  // Only the game folder is written, without an app manifest, so the find has to come from the
  // folder itself and is reported as common_folder.
  write_game_folder(steam_tree_paths(drive_library, 480).game);
  auto found = find_game_install(ctx);
  ASSERT_TRUE(found) << found.error().message("h");
  EXPECT_EQ(found->game_dir, "C:\\SteamLibrary\\steamapps\\common\\Quorvale");
  EXPECT_EQ(found->library_path, "C:\\SteamLibrary");
  EXPECT_EQ(found->source, GameSource::common_folder);
}

TEST_F(WindowsPlatformTest, Utf8PathsRoundTripThroughUtf16) {
  const std::string name = "Åsa ✓ 𝄞";
  const fs::path path = to_fs_path(name);
  EXPECT_EQ(path.native(), L"Åsa ✓ 𝄞");
  EXPECT_EQ(from_fs_path(path), name);
  EXPECT_EQ(win::narrow(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}),
            "a\xEF\xBF\xBD"
            "b");
}

// Known answers, and a file larger than one read, through BCrypt.
TEST_F(WindowsPlatformTest, Sha256FromTheSystemLibrary) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TempDir dir;
  // 204807 bytes is an odd number, so with a read buffer of any even size the last read is a
  // partial one.
  const std::string big(200 * 1024 + 7, 'x');
  write_file(dir / "big", big);
  // The hash in memory serves as the reference, since the known answers above vouch for it.
  EXPECT_EQ(sha256_file(dir / "big"), sha256_hex(big));
  // A file that cannot be read gives no value, rather than the hash of empty input.
  EXPECT_FALSE(sha256_file(dir / "missing").has_value());
}

TEST_F(WindowsPlatformTest, WriteAtomicReplacesAFileAnotherProcessHasOpen) {
  TempDir dir;
  const fs::path target = dir / "quorvale-installer.json";
  write_file(target, "old");
  // A reader that does not share deletion blocks the replacement until it
  // closes the file a moment later.
  HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread closer([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    CloseHandle(reader);
  });
  Status written = write_atomic(target, "new content");
  closer.join();
  ASSERT_TRUE(written) << written.error().message("h");
  EXPECT_EQ(read_file(target), "new content");
  const auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries);
  for (const auto& entry : *entries) EXPECT_EQ(entry.name, "quorvale-installer.json");
}

TEST_F(WindowsPlatformTest, WriteAtomicFailureNamesTheWindowsError) {
  TempDir dir;
  Status written = write_atomic(dir / "missing" / "x.json", "data");
  ASSERT_FALSE(written);
  const std::string message = written.error().message("h");
  // The temporary file is the writer's own: "x.json.<8 hex>.tmp".
  EXPECT_TRUE(message.starts_with("creating " + from_fs_path(dir / "missing" / "x.json."))) << message;
  EXPECT_NE(message.find(".tmp: "), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("(os error 3)")) << message;  // ERROR_PATH_NOT_FOUND
}

TEST_F(WindowsPlatformTest, MoveMergeReplacesFilesAndKeepsOthers) {
  TempDir dir;
  write_file(dir / "dest" / "BepInEx" / "core" / "a.dll", "old a");
  write_file(dir / "dest" / "BepInEx" / "mine.txt", "player's");
  write_file(dir / "stage" / "BepInEx" / "core" / "a.dll", "new a");
  write_file(dir / "stage" / "BepInEx" / "core" / "b.dll", "new b");
  // a.dll is on both sides and the staged one wins, b.dll is new, and mine.txt is only in the
  // destination and stays.
  ASSERT_TRUE(move_merge(dir / "stage", dir / "dest"));
  EXPECT_EQ(read_file(dir / "dest" / "BepInEx" / "core" / "a.dll"), "new a");
  EXPECT_EQ(read_file(dir / "dest" / "BepInEx" / "core" / "b.dll"), "new b");
  EXPECT_EQ(read_file(dir / "dest" / "BepInEx" / "mine.txt"), "player's");
  EXPECT_FALSE(fs::exists(dir / "stage"));
}

TEST_F(WindowsPlatformTest, RemovingAJunctionLeavesItsTargetAlone) {
  TempDir dir;
  write_file(dir / "target" / "keep.txt", "keep");
  // mklink creates the junction but not the folders above it.
  fs::create_directories(dir / "owned");
  if (!make_junction(dir / "owned" / "link", dir / "target")) GTEST_SKIP() << "this system cannot make junctions";
  // The junction has to be removed as an entry of its own; a walk that went into it would delete
  // keep.txt.
  ASSERT_TRUE(remove_tree(dir / "owned"));
  EXPECT_FALSE(fs::exists(dir / "owned"));
  EXPECT_EQ(read_file(dir / "target" / "keep.txt"), "keep");
}

// The operation lock file as Windows may leave it: read-only, or a junction.
// A read-only one still serves; one that cannot serve is made anew, and a
// junction's target is never touched.
TEST_F(WindowsPlatformTest, AReadOnlyLockFileStillLocks) {
  TempDir dir;
  const fs::path lock_file = dir / "operation.lock";
  AppState first, second;
  write_file(lock_file, "");
  SetFileAttributesW(lock_file.c_str(), FILE_ATTRIBUTE_READONLY);
  {
    auto held = first.try_lock_operation(lock_file);
    ASSERT_TRUE(held) << held.error().message("h");
    ASSERT_TRUE(*held);
    auto refused = second.try_lock_operation(lock_file);
    ASSERT_TRUE(refused) << refused.error().message("h");
    EXPECT_FALSE(*refused);
  }
  SetFileAttributesW(lock_file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsPlatformTest, AJunctionNamedLikeTheLockFileIsReplacedNotFollowed) {
  TempDir dir;
  const fs::path lock_file = dir / "operation.lock";
  AppState first;
  write_file(dir / "target" / "keep.txt", "keep");
  if (!make_junction(lock_file, dir / "target")) GTEST_SKIP() << "this system cannot make junctions";
  auto held = first.try_lock_operation(lock_file);
  ASSERT_TRUE(held) << held.error().message("h");
  EXPECT_TRUE(*held);
  EXPECT_EQ(entry_kind(lock_file).value(), EntryKind::file);
  EXPECT_EQ(read_file(dir / "target" / "keep.txt"), "keep");
}

// Junctions where the companion writes or reads in the game folder: never
// followed out of it.
TEST_F(WindowsPlatformTest, JunctionsInTheGameFolderAreNotFollowed) {
  TempDir dir;
  const fs::path game = dir / "game", outside = dir / "outside";
  write_file(outside / "LogOutput.log", "someone else's");
  fs::create_directories(game);
  if (!make_junction(game / "BepInEx", outside)) GTEST_SKIP() << "this system cannot make junctions";
  const Status refused = guard_links_below(game, game / "BepInEx" / "config" / "x.cfg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message("h"),
            "writing into " + from_fs_path(game / "BepInEx") + ": it is a link to another place; nothing was changed");
  auto read = File::open_regular_below(game, fs::path("BepInEx") / "LogOutput.log");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ERROR_CANT_ACCESS_FILE);
  EXPECT_TRUE(File::open_regular_below(dir.path(), fs::path("outside") / "LogOutput.log"));
}

TEST_F(WindowsPlatformTest, WalksWorkBeyondTheClassicPathLimit) {
  TempDir dir;
  const fs::path deep = long_folder(dir.path());
  write_file(deep / "stage" / "BepInEx" / "core" / "a.dll", "new a");
  write_file(deep / "saves" / "Characters" / "Aria.jrf", "aria");
  auto listed = list_folder(deep / "stage" / "BepInEx");
  ASSERT_TRUE(listed) << listed.error().describe();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, fs::path("core"));
  EXPECT_EQ((*listed)[0].kind, EntryKind::folder);

  ASSERT_TRUE(move_merge(deep / "stage", deep / "game"));
  EXPECT_EQ(read_file(deep / "game" / "BepInEx" / "core" / "a.dll"), "new a");
  auto collected = collect_save_files(deep / "saves");
  ASSERT_TRUE(collected) << collected.error().message("h");
  const auto& files = collected->files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].relative_path, "Characters/Aria.jrf");
  EXPECT_EQ(files[0].size, 4u);
  EXPECT_EQ(scan_saves(deep / "saves").size(), 1u);
  ASSERT_TRUE(remove_tree(dir / std::string(40, 'a')));
  EXPECT_FALSE(fs::exists(dir / std::string(40, 'a')));
}

TEST_F(WindowsPlatformTest, JunctionsInTheSaveFolderAreNeitherFollowedNorArchived) {
  TempDir dir;
  const fs::path saves = dir / "Quorvale";
  write_file(saves / "Characters" / "Aria.jrf", "aria");
  write_file(dir / "elsewhere" / "Stranger.jrf", "not a save of this folder");
  if (!make_junction(saves / "Outside", dir / "elsewhere")) GTEST_SKIP() << "this system cannot make junctions";
  // A junction to an ancestor would make an endless tree if followed.
  ASSERT_TRUE(make_junction(saves / "Characters" / "Loop", dir.path()));

  auto listed = list_folder(saves);
  ASSERT_TRUE(listed);
  for (const FolderEntry& entry : *listed)
    EXPECT_EQ(entry.kind, entry.name == fs::path("Outside") ? EntryKind::link : EntryKind::folder);
  EXPECT_EQ(entry_kind(saves / "Outside").value_or(EntryKind::missing), EntryKind::link);

  auto collected = collect_save_files(saves);
  ASSERT_TRUE(collected) << collected.error().message("h");
  ASSERT_EQ(collected->files.size(), 1u);
  EXPECT_EQ(collected->files[0].relative_path, "Characters/Aria.jrf");
  const auto found = scan_saves(saves);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Aria");
}

TEST_F(WindowsPlatformTest, CanonicalPathsHaveNoVerbatimPrefix) {
  TempDir dir;
  fs::create_directories(dir / "Mixed Case");
  // Windows finds the folder in either spelling; the canonical text must bring back the one on
  // disk.
  const std::string lower = from_fs_path(dir / "mixed case");
  auto canonical = canonical_text(OsFamily::windows, lower);
  ASSERT_TRUE(canonical);
  EXPECT_FALSE(canonical->starts_with("\\\\?\\")) << *canonical;
  EXPECT_TRUE(canonical->ends_with("\\Mixed Case")) << *canonical;
  // A network path keeps its prefix, because cutting off the first four characters would leave
  // "UNC\server\share", a relative path to somewhere else.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share"), "\\\\?\\UNC\\server\\share");
}

TEST_F(WindowsPlatformTest, NamesThatAreNotUnicodeConvertWithoutLoss) {
  // NTFS allows an unpaired surrogate in a name; it travels as the three
  // bytes UTF-8 would give it and comes back as the same name.
  const fs::path odd(std::wstring(L"Ann\xD800.jrf"));
  const std::string text = from_fs_path(odd);
  EXPECT_EQ(text, "Ann\xED\xA0\x80.jrf");
  EXPECT_EQ(to_fs_path(text).native(), odd.native());
  EXPECT_EQ(utf8_lossy(text), "Ann\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.jrf");
  // Paired surrogates are one character, as always.
  EXPECT_EQ(from_fs_path(fs::path(std::wstring(L"\xD83D\xDE00"))), "\xF0\x9F\x98\x80");
  EXPECT_EQ(to_fs_path("\xF0\x9F\x98\x80").native(), std::wstring(L"\xD83D\xDE00"));

  // A save folder holding such a name still lists and backs up.
  TempDir dir;
  const fs::path saves = dir / "Quorvale";
  write_file(saves / "Bo.jrf", "bo");
  HANDLE made =
      CreateFileW((saves / odd).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system refuses unpaired surrogates";
  CloseHandle(made);
  EXPECT_EQ(scan_saves(saves).size(), 2u);
}

TEST_F(WindowsPlatformTest, AFileAnotherProcessHoldsOpenIsAnAccessProblem) {
  // The game holding its proxy DLL open: removing it is a sharing violation,
  // which must carry the same "close the game" hint as a denied access.
  TempDir dir;
  const fs::path locked = dir / "winhttp.dll";
  write_file(locked, "proxy");
  // Share mode 0 refuses every other open of the file, including the one that fs::remove needs for
  // deletion.
  HANDLE held = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::error_code ec;
  fs::remove(locked, ec);
  // Closed before the assertions, so that the temporary folder can be removed even when one of
  // them fails.
  CloseHandle(held);
  ASSERT_TRUE(ec);
  EXPECT_TRUE(CommandError::io("removing winhttp.dll", ec).access_denied) << ec.value() << " " << ec.message();
  EXPECT_TRUE(OsError::from_error_code(std::error_code(ERROR_SHARING_VIOLATION, std::system_category())).access_denied);
  EXPECT_TRUE(OsError::from_error_code(std::error_code(ERROR_LOCK_VIOLATION, std::system_category())).access_denied);
  // The counter-check: an ordinary error must not carry the hint.
  EXPECT_FALSE(OsError::from_error_code(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())).access_denied);
}

// The Windows executable's invoke front end, copied with a local payload into
// a sandbox folder on a Windows path; the stand-in tools stay in this test's
// folder, named by QMM_TOOLS_DIR.
class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = box / "app";
    fs::create_directories(app);
    fs::copy_file(dev_binary(), app / "QuorvaleModManager.exe");
    // The variables are set in this process and reach the copied executable because each invoke
    // starts it as a child.
    set_env("QMM_TOOLS_DIR", from_fs_path(this_folder()));
    write_file(app / "payload" / "BepInEx-Unity.IL2CPP-win-x64.zip", zip_bytes(loader_package_files("winhttp.dll")));
    write_file(app / "payload" / "HalcyronClient.dll", "plugin bytes");
    game = steam_tree_paths(box.path() / "Steam Åsa ✓", 480).game;
    write_game_folder(game);
    saves = saves_in_profile(box.path());
    write_file(saves / "Characters" / "Aria.jrf", "a character");
    // Points the child at the profile inside the sandbox, so it finds the saves written above and
    // leaves the real user's alone.
    set_env("LOCALAPPDATA", from_fs_path(box / "AppData" / "Local"));
    set_env("QMM_STANDIN_CURL_ROOT", from_fs_path(box / "service"));
  }
  void TearDown() override {
    set_env("QMM_STANDIN_CURL_ROOT", "");
    set_env("QMM_TOOLS_DIR", "");
    // Backups of this run in the shared Roaming folder.
    for (const auto& name : made_backups) (void)remove_tree(name);
  }

  struct Reply {
    // Stays -1 when the program could not be started, which no test expects as an exit code.
    int exit_code = -1;
    Json json;
    std::string out;
  };
  Reply invoke(const std::string& command, const Json& args) {
    // The JSON travels as a single argument, so its quotes and the back slashes in paths depend on
    // the quoting tested above.
    auto result = run(from_fs_path(app / "QuorvaleModManager.exe"), {"invoke", command, args.dump()});
    Reply reply;
    if (!result) {
      // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
      // and the empty reply handed back.
      ADD_FAILURE() << result.error().describe();
      return reply;
    }
    reply.exit_code = result->exit_code;
    reply.out = result->out;
    // With exceptions switched off, output that is not JSON gives a discarded value, and the
    // caller can still show the raw text in its message.
    reply.json = Json::parse(result->out, nullptr, false);
    return reply;
  }
  Json game_args() const { return {{"gameDir", from_fs_path(game)}}; }

  TempDir box;
  fs::path app, game, saves;
  // Backups land outside the sandbox, so a test has to add the path of each one it causes, or it
  // stays behind after TearDown.
  std::vector<fs::path> made_backups;
};

TEST_F(InvokeTest, InstallAndUninstallTheMod) {
  auto status = invoke("check_mod_status", game_args());
  ASSERT_EQ(status.exit_code, 0) << status.out;
  EXPECT_EQ(status.json["state"], "vanilla");
  EXPECT_TRUE(status.out.ends_with("}\n")) << "stdout in text mode";
  // In text mode the C runtime would write each line feed as "\r\n".
  EXPECT_EQ(status.out.find('\r'), std::string::npos);

  auto installed = invoke("install_mod", game_args());
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  EXPECT_EQ(installed.json["state"], "enabled");
  EXPECT_TRUE(fs::is_regular_file(game / "winhttp.dll"));
  EXPECT_EQ(read_file(game / "BepInEx" / "plugins" / "HalcyronClient" / "HalcyronClient.dll"), "plugin bytes");
  // The install made an automatic backup of the saves first.
  auto backups = invoke("list_backups", Json::object());
  ASSERT_EQ(backups.exit_code, 0) << backups.out;
  for (const auto& b : backups.json) made_backups.push_back(to_fs_path(b["path"].get<std::string>()));

  // Set around this one call only: while it is there each invoke sees the game as running, and the
  // second uninstall below has to get through.
  set_env("QMM_STANDIN_TASKLIST", R"("Quorvale.exe","4242","Console","1","1 K")");
  auto refused = invoke("uninstall_mod", game_args());
  set_env("QMM_STANDIN_TASKLIST", "");
  EXPECT_EQ(refused.exit_code, 1);
  // A refusal is reported as JSON on stdout as well, next to exit code 1.
  EXPECT_EQ(refused.json["kind"], "game_running");

  auto removed = invoke("uninstall_mod", game_args());
  ASSERT_EQ(removed.exit_code, 0) << removed.out;
  EXPECT_EQ(invoke("check_mod_status", game_args()).json["state"], "vanilla");
  EXPECT_FALSE(fs::exists(game / "winhttp.dll"));
  EXPECT_FALSE(fs::exists(game / "BepInEx"));
  // The removal takes away what the install brought and leaves the game's own files.
  EXPECT_TRUE(fs::is_regular_file(game / "Quorvale.exe"));
}

// The game (or a scanner) holding a loader file open without sharing: the
// uninstall names that file with the close-the-game hint, the folder is then
// broken, never foreign, and the next uninstall finishes.
TEST_F(InvokeTest, UninstallOverAHeldLoaderFileNamesTheFile) {
  auto installed = invoke("install_mod", game_args());
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  for (const auto& b : invoke("list_backups", Json::object()).json)
    made_backups.push_back(to_fs_path(b["path"].get<std::string>()));
  const fs::path held_file = game / "BepInEx" / "core" / "held.dll";
  write_file(held_file, "MZ");
  HANDLE held = CreateFileW(held_file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto refused = invoke("uninstall_mod", game_args());
  auto status = invoke("check_mod_status", game_args());
  CloseHandle(held);
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  const std::string message = refused.json.value("message", "");
  EXPECT_TRUE(message.starts_with("removing " + from_fs_path(held_file) + " (no write access to " + from_fs_path(game) +
                                  "; close the game, or run the installer as administrator): "))
      << message;
  EXPECT_EQ(status.json["state"], "broken") << status.out;

  auto finished = invoke("uninstall_mod", game_args());
  ASSERT_EQ(finished.exit_code, 0) << finished.out;
  EXPECT_EQ(finished.json["state"], "vanilla");
  EXPECT_FALSE(fs::exists(game / "BepInEx"));
}

TEST_F(InvokeTest, InstallsIntoAGameFolderBeyondTheClassicPathLimit) {
  // Staging folders and the loader's own tree below it pass 260 characters;
  // the install, a reinstall and the removal all work there.
  const fs::path deep = long_folder(box.path()) / "Quorvale";
  // "MZ" is how a Windows executable begins; these two files and the data folder stand for the
  // game.
  write_file(deep / "Quorvale.exe", "MZ");
  write_file(deep / "GameAssembly.dll", "MZ");
  fs::create_directories(deep / "Quorvale_Data");
  const Json args = {{"gameDir", from_fs_path(deep)}};
  // The second round installs over the first and must end in the same state.
  for (int round = 0; round < 2; ++round) {
    auto installed = invoke("install_mod", args);
    ASSERT_EQ(installed.exit_code, 0) << installed.out;
    EXPECT_EQ(installed.json["state"], "enabled");
  }
  EXPECT_EQ(read_file(deep / "BepInEx" / "plugins" / "HalcyronClient" / "HalcyronClient.dll"), "plugin bytes");
  auto backups = invoke("list_backups", Json::object());
  for (const auto& b : backups.json) made_backups.push_back(to_fs_path(b["path"].get<std::string>()));
  auto removed = invoke("uninstall_mod", args);
  ASSERT_EQ(removed.exit_code, 0) << removed.out;
  EXPECT_EQ(invoke("check_mod_status", args).json["state"], "vanilla");
  EXPECT_FALSE(fs::exists(deep / "BepInEx"));
}

TEST_F(InvokeTest, BackupAndRestoreTheSaves) {
  auto made = invoke("create_save_backup", {{"label", "manual"}});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  const std::string path = made.json["path"];
  made_backups.push_back(to_fs_path(path));
  EXPECT_EQ(made.json["file_count"], 1);
  // A colon and a back slash show a full path on a drive, which the restore below takes as its
  // backupName.
  EXPECT_NE(path.find(":\\"), std::string::npos) << path;

  write_file(saves / "Characters" / "Aria.jrf", "changed");
  write_file(saves / "Characters" / "Later.jrf", "later");
  auto restored = invoke("restore_save_backup", {{"backupName", path}});
  ASSERT_EQ(restored.exit_code, 0) << restored.out;
  // The archive was made before Later.jrf existed, so it holds one file.
  EXPECT_EQ(restored.json["restored_files"], 1);
  // The restore may first save the current state as another backup; when it reports one, that
  // needs removing too.
  if (restored.json["pre_restore_backup"].is_object())
    made_backups.push_back(to_fs_path(restored.json["pre_restore_backup"]["path"].get<std::string>()));
  EXPECT_EQ(read_file(saves / "Characters" / "Aria.jrf"), "a character");
}

}  // namespace
}  // namespace qmm::testing
