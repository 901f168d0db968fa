/*
 * Pins down how the install manifest looks on disk, which manifests are refused, and which state a
 * game folder is reported in. The name checks come first, since a manifest listing a game file or
 * a name with a path in it is refused by the parser. The manifest tests then write, read and parse
 * the format, and the status tests arrange real files in a temporary game folder and compare what
 * mod_status reports with the expected state and issues. Tests that touch the disk build their own
 * ModFolder, so none depends on what another left behind.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bepinex/manifest.h"
#include "bepinex/mod_fixture.h"
#include "base/paths.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::ModFolder;
using testing::read_file;
using testing::write_file;

TEST(NameChecks, GameFilesAndSafeTopLevelNames) {
  // None of these names holds a separator or a colon, so being a game file, in whatever letter
  // case, is by itself enough to fail the second check.
  for (const char* name : {"Quorvale.exe", "quorvale.EXE", "QUORVALE_DATA", "plugins", "d3d12", "steam_appid.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_game_file(name));
    EXPECT_FALSE(is_safe_top_level_name(name));
  }
  // Only A-Z fold: a non-ASCII look-alike is another name.
  EXPECT_FALSE(is_game_file("Quorvale.exe "));
  // The last letter is U+017F, which full Unicode case folding turns into "s"; a locale-aware or
  // Unicode comparison would wrongly match "plugins" here.
  EXPECT_FALSE(is_game_file("Pluginſ"));
  // Refused for their shape alone: the empty name, the two special dot names, either kind of
  // slash, and a colon anywhere.
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "C:", "x:y"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_safe_top_level_name(name));
  }
  // The explicit length keeps the NUL inside the view. Built from the bare literal, the view would
  // end after "a" and test an ordinary name instead.
  EXPECT_FALSE(is_safe_top_level_name(std::string_view("a\0b", 3)));
  // Only one or two dots are special, so three dots pass, as does a leading dot.
  for (const char* name : {"BepInEx", ".doorstop_version", "version.dll", "...", "dotnet"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_safe_top_level_name(name));
  }
}

TEST(Manifest, WrittenInMemberOrderAndReadBackUnchanged) {
  ModFolder folder;
  const InstallManifest m = ModFolder::manifest("version.dll");
  ASSERT_TRUE(write_install_manifest(folder.game, m));
  // Comparing the whole text fixes the member order, the two-space indent and the lack of a final
  // newline, so a change to any of them fails here.
  EXPECT_EQ(read_file(folder.game / "BepInEx/quorvale-installer.json"),
            "{\n"
            "  \"format\": 1,\n"
            "  \"installer_version\": \"1.3.8\",\n"
            "  \"plugin_version\": \"1.2.0\",\n"
            "  \"proxy\": \"version.dll\",\n"
            "  \"entries\": [\n"
            "    \"BepInEx\",\n"
            "    \"doorstop_config.ini\",\n"
            "    \".doorstop_version\",\n"
            "    \"dotnet\"\n"
            "  ],\n"
            "  \"installed_unix\": 1700000000,\n"
            "  \"level_cap\": 100,\n"
            "  \"sp_cap\": 200\n"
            "}");
  auto back = read_install_manifest(folder.game);
  // The result has two layers: the outer one tells whether reading worked, the inner one whether
  // there was a manifest at all. Both must hold before the double dereference below.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, m);
  EXPECT_FALSE(fs::exists(folder.game / "BepInEx/quorvale-installer.json.tmp"));
}

TEST(Manifest, AbsentIsNothingAndOtherReadFailuresAreIo) {
  ModFolder folder;
  auto none = read_install_manifest(folder.game);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A folder at the manifest's path exists but cannot be read as a file, which separates a read
  // failure from absence without touching permissions.
  fs::create_directories(folder.game / "BepInEx/quorvale-installer.json");
  auto failed = read_install_manifest(folder.game);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::io);
  // A folder cannot be read as a file: POSIX says what it is, Windows denies access.
  EXPECT_EQ(failed.error().message(""),
            "reading " + from_fs_path(folder.game / "BepInEx" / "quorvale-installer.json") +
                (testing::kWindowsHost ? ": Access denied (os error 5)" : ": Is a directory (os error 21)"));
}

TEST(Manifest, DamagedManifestsAreBrokenWithTheirReason) {
  const std::string good_tail = R"("installed_unix": 1, "level_cap": 100, "sp_cap": 200})";
  // The arguments are pasted in as raw JSON, quotes included, so a case can pass a value of the
  // wrong type, such as [1] for the entries. The tail supplies the last three members and the
  // closing brace.
  const auto with = [&](std::string format, std::string proxy, std::string entries) {
    return R"({"format": )" + format + R"(, "installer_version": "1.3.8", "plugin_version": "1", "proxy": )" + proxy +
           R"(, "entries": )" + entries + ", " + good_tail;
  };
  struct Case {
    std::string text;
    std::string reason;  // exact, or a prefix when it ends in "("
  };
  // The missing-field position counts the raw string's own indent: on its second line, 11 spaces
  // and the two members fill 48 columns, so the closing brace is column 49, and re-indenting that
  // line changes the expected text. The insert(1, ...) calls place a member just after the opening
  // brace, which gives an otherwise valid text a second `format`.
  const Case cases[] = {
      {with("2", R"("version.dll")", "[]"), "unknown install manifest format 2"},
      {with("1", R"("Quorvale.exe")", "[]"), "install manifest lists unsafe paths"},
      {with("1", R"("version.dll")", R"(["BepInEx", "Quorvale_Data"])"), "install manifest lists unsafe paths"},
      {with("1", R"("version.dll")", R"(["quorvale.exe"])"), "install manifest lists unsafe paths"},
      {with("1", R"("version.dll")", R"(["a\\b"])"), "install manifest lists unsafe paths"},
      {with("1", R"("version.dll")", R"(["a/b"])"), "install manifest lists unsafe paths"},
      {with("1", R"("version.dll")", R"([".."])"), "install manifest lists unsafe paths"},
      {with("1", R"("version.dll")", R"([""])"), "install manifest lists unsafe paths"},
      {with("1", R"("../version.dll")", "[]"), "install manifest lists unsafe paths"},
      {R"({"format": 1, "installer_version": "1.3.8", "plugin_version": "1", "proxy": "version.dll", "entries": [],
           "installed_unix": 1, "level_cap": 100})",
       "install manifest unreadable (missing field `sp_cap` at line 2 column 49)"},
      {with("1", R"("version.dll")", "[]").insert(1, R"("format": 1, )"),
       "install manifest unreadable (duplicate field `format`"},
      {"not json", "install manifest unreadable ("},
      {with("1", R"("version.dll")", "[]") + " trailing", "install manifest unreadable ("},
      {with("1", R"("version.dll")", "[1]"), "install manifest unreadable (invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_install_manifest(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ErrorKind::broken);
    // std::get throws if the error carries another kind of payload, so this line also checks that
    // a reason is attached.
    const std::string& reason = std::get<CommandError::Reason>(parsed.error().payload).reason;
    // Three endings mark a prefix: an open parenthesis, `format` in backquotes, and "type". What
    // follows them is parser detail that these cases leave open; the other reasons must match to
    // the last character.
    if (c.reason.ends_with("(") || c.reason.ends_with("`format`") || c.reason.ends_with("type"))
      EXPECT_TRUE(reason.starts_with(c.reason)) << reason;
    else
      EXPECT_EQ(reason, c.reason);
  }
  // Trailing white space is allowed; unknown members are ignored.
  EXPECT_TRUE(
      parse_install_manifest(with("1", R"("version.dll")", R"(["dotnet"])").insert(1, R"("extra": [1], )") + " \n\t"));
}

// One folder arrangement and the full answer expected for it. The issues are compared as a vector,
// so their order and number count as well as their wording.
struct StatusCase {
  std::string name;
  // Receives a fresh folder that holds just the game's own files.
  std::function<void(ModFolder&)> arrange;
  ModState state;
  std::vector<std::string> issues;
};

TEST(ModStatus, StatesFromWhatIsOnDisk) {
  // remove_all takes files and whole folders alike and does not complain about a missing path, so
  // a misspelt path here would go unnoticed until the expected issues differ.
  const auto rm = [](ModFolder& f, const char* rel) { fs::remove_all(f.game / rel); };
  const std::vector<StatusCase> cases = {
      {"vanilla", [](ModFolder&) {}, ModState::vanilla, {}},
      {"foreign in probe order",
       [](ModFolder& f) {
         // The files are made in a different order from the one in the expected issue, which shows
         // that the listing follows the probe order and not the order of creation.
         write_file(f.game / "BepInEx/core/BepInEx.Core.dll", "");
         write_file(f.game / "dotnet/x", "");
         write_file(f.game / "winhttp.dll.disabled", "");
       },
       ModState::foreign,
       {"unmanaged loader files: winhttp.dll.disabled, BepInEx, dotnet"}},
      {"disabled proxy and an empty loader folder",
       [](ModFolder& f) {
         // Here the empty folder is still listed beside the disabled proxy, unlike the folder in
         // the next case.
         fs::create_directories(f.game / "BepInEx");
         write_file(f.game / "winhttp.dll.disabled", "");
       },
       ModState::foreign,
       {"unmanaged loader files: winhttp.dll.disabled, BepInEx"}},
      {"a loader folder holding only our own temporary files",
       [](ModFolder& f) {
         // Both shapes of temporary name, with and without a middle part, must be ignored;
         // otherwise a manifest write that was cut short would make a vanilla game look foreign.
         write_file(f.game / "BepInEx/quorvale-installer.json.0a1b2c3d.tmp", "{\"format\"");
         write_file(f.game / "BepInEx/quorvale-installer.json.tmp", "");  // an older companion's
       },
       ModState::vanilla,
       {}},
      {"enabled", [](ModFolder& f) { f.install(); }, ModState::enabled, {}},
      {"enabled with both proxy forms",
       [](ModFolder& f) {
         f.install();
         // The active name wins: a leftover disabled copy neither changes the state nor raises an
         // issue.
         write_file(f.game / "winhttp.dll.disabled", "old");
       },
       ModState::enabled,
       {}},
      {"disabled", [](ModFolder& f) { f.install("winhttp.dll.disabled"); }, ModState::disabled, {}},
      {"proxy under its disabled name only as a folder",
       [&](ModFolder& f) {
         // The manifest still names winhttp.dll, so writing the proxy under an unrelated name
         // leaves neither of its two forms on disk. The folder made next must not pass for the
         // disabled form.
         f.install("unrelated.dll");
         fs::create_directories(f.game / "winhttp.dll.disabled");
       },
       ModState::broken,
       {"winhttp.dll is missing"}},
      {"owned entry missing",
       [&](ModFolder& f) {
         f.install();
         // Both missing entries are reported, in the order in which the manifest lists them.
         rm(f, "doorstop_config.ini");
         rm(f, "dotnet");
       },
       ModState::broken,
       {"doorstop_config.ini is missing", "dotnet is missing"}},
      {"core and plugin missing, proxy too: no proxy issue",
       [&](ModFolder& f) {
         f.install();
         rm(f, "BepInEx/core");
         rm(f, "BepInEx/plugins");
         // BepInEx itself still exists because it holds the manifest, so it is not reported. With
         // other parts already missing, the absent proxy adds no third issue.
         rm(f, "winhttp.dll");
       },
       ModState::broken,
       {"BepInEx/core is missing", "HalcyronClient.dll is missing"}},
      {"plugin path is a folder",
       [&](ModFolder& f) {
         f.install();
         rm(f, "BepInEx/plugins/HalcyronClient/HalcyronClient.dll");
         // The path exists again, but as a folder, so a plain existence test would miss that the
         // plugin is gone.
         fs::create_directories(f.game / "BepInEx/plugins/HalcyronClient/HalcyronClient.dll");
       },
       ModState::broken,
       {"HalcyronClient.dll is missing"}},
      {"damaged manifest",
       [](ModFolder& f) {
         f.install();
         // The answer names the first missing field and not the unknown format 3, so the members
         // are read before the format number is judged. Column 13 is the closing brace of this
         // text.
         write_file(f.game / "BepInEx/quorvale-installer.json", R"({"format": 3})");
       },
       ModState::broken,
       {"install manifest unreadable (missing field `installer_version` at line 1 column 13)"}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModFolder folder;
    c.arrange(folder);
    auto status = mod_status(folder.ctx, folder.game);
    ASSERT_TRUE(status) << status.error().message("");
    EXPECT_EQ(status->state, c.state);
    EXPECT_EQ(status->issues, c.issues);
    // These four values are expected exactly when a manifest could be read. The state alone cannot
    // tell, since broken covers both a damaged manifest and a good one with missing files; hence
    // the test by name, which must follow any renaming of that case.
    const bool valid_manifest =
        c.state != ModState::vanilla && c.state != ModState::foreign && c.name != "damaged manifest";
    EXPECT_EQ(status->proxy.has_value(), valid_manifest);
    EXPECT_EQ(status->level_cap.has_value(), valid_manifest);
    EXPECT_EQ(status->proton_launch_option.has_value(), valid_manifest);
    EXPECT_EQ(status->proton_override.has_value(), valid_manifest);
  }
}

TEST(ModStatus, PresenceFlagsSizesAndSerialisation) {
  ModFolder folder;
  folder.install();
  // An empty folder is enough for interop_generated to be true.
  fs::create_directories(folder.game / "BepInEx/interop");
  auto status = mod_status(folder.ctx, folder.game);
  ASSERT_TRUE(status);
  // The size 7 is the length of the "plugin!" that install() writes, and the launch option uses
  // the proxy's name without its extension.
  EXPECT_EQ(status->to_json().dump(),
            R"({"state":"enabled","proxy":"winhttp.dll","plugin_version":"1.2.0","plugin_size":7,)"
            R"("bepinex_present":true,"plugin_present":true,"interop_generated":true,"level_cap":100,"sp_cap":200,)"
            R"("issues":[],"proton_launch_option":"WINEDLLOVERRIDES=\"winhttp=n,b\" %command%",)"
            R"("proton_override":{"state":"no_prefix","reason":null,"user_reg":null}})");

  // The flags are filled without a manifest too; a plugin folder is size 0.
  fs::remove(folder.game / "BepInEx/quorvale-installer.json");
  fs::remove(folder.game / "BepInEx/plugins/HalcyronClient/HalcyronClient.dll");
  fs::create_directories(folder.game / "BepInEx/plugins/HalcyronClient/HalcyronClient.dll");
  status = mod_status(folder.ctx, folder.game);
  ASSERT_TRUE(status);
  // The loader files are still there but nothing claims them any more, so the same folder turns
  // from enabled to foreign.
  EXPECT_EQ(status->state, ModState::foreign);
  EXPECT_TRUE(status->bepinex_present);
  EXPECT_FALSE(status->plugin_present);
  EXPECT_EQ(status->plugin_size, 0u);
  EXPECT_EQ(status->to_json()["proxy"], nullptr);
  EXPECT_EQ(status->to_json()["proton_override"], nullptr);

  EXPECT_EQ(proton_launch_option_for("version.dll"), "WINEDLLOVERRIDES=\"version=n,b\" %command%");
}

TEST(ModStatus, FailsForAFolderThatIsNotTheGameOrAnUnreadableManifest) {
  ModFolder folder;
  // Losing this one file is enough for the folder not to count as the game.
  fs::remove(folder.game / "GameAssembly.dll");
  auto status = mod_status(folder.ctx, folder.game);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ErrorKind::invalid_game_dir);

  ModFolder other;
  other.install();
  fs::remove(other.game / "BepInEx/quorvale-installer.json");
  // An unreadable manifest fails the whole call with an io error, whereas one that reads but does
  // not parse yields a status with the state broken.
  fs::create_directories(other.game / "BepInEx/quorvale-installer.json");
  status = mod_status(other.ctx, other.game);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ErrorKind::io);
}

TEST(ModStatus, ADanglingLinkCountsAsAbsent) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  ModFolder folder;
  fs::create_symlink(folder.game / "nowhere", folder.game / "version.dll");
  // This link leads to a real folder and so counts as present, in contrast to the one above, whose
  // target does not exist. Only dotnet may appear in the issue.
  fs::create_symlink(folder.game / "Quorvale_Data", folder.game / "dotnet");
  auto status = mod_status(folder.ctx, folder.game);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->issues, std::vector<std::string>{"unmanaged loader files: dotnet"});
}

}  // namespace
}  // namespace qmm
