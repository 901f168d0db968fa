// Installing into a game folder on disk: caps, conflicts, the manifest of a
// reinstall, package refusals and what an interrupted commit leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <future>
#include <map>
#include <mutex>

#include "system/resource_folder.h"
#include "bepinex/cfg.h"
#include "bepinex/install.h"
#include "bepinex/toggle.h"
#include "commands/runner.h"
#include "fsops/fsops.h"
#include "mod_fixture.h"
#include "steam/steam_sandbox.h"
#include "standins/loader_package.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::loader_package_files;
using testing::ModFolder;
using testing::PackageFile;
using testing::zip_bytes;

// Every file and folder below `folder` (links as their target text), with content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder, so two snapshots taken at different times compare with
  // a plain ==. The recursive iterator does not follow folder links by default, so a link is one
  // entry and nothing behind it is listed.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), folder).generic_string();
    // The link test has to come first: is_directory follows links, so a link to a folder would
    // otherwise be recorded as "/" and a change of its target would go unnoticed.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = testing::read_file(it->path());
    }
  }
  return out;
}

// An explicit argument beats the JSON value, which beats the defaults of 100 and 200, and each cap
// is settled separately. With level 50 and level_cap 80 the result is 50 for the level and the
// default 200 for the points.
TEST(ResolveCaps, KeyFormsPrecedenceAndRanges) {
  using nlohmann::json;
  // An empty expected value means the row must be refused, and error then holds the whole message,
  // not a part of it.
  struct Case {
    std::optional<std::uint32_t> level, sp;
    std::optional<json> caps;
    std::optional<Caps> expected;
    std::string error;
  };
  // A JSON value of the wrong kind (text, a negative number, a fraction, an array in place of the
  // object) counts as absent and gives the default, while a whole number outside the range is an
  // error. So -30 yields 100, but 4294967396 fails. Where both arguments are out of range, as in
  // 101 and 5, the level is the one reported.
  const Case cases[] = {
      {{}, {}, {}, Caps{100, 200}, ""},
      {50, {}, json{{"level_cap", 80}}, Caps{50, 200}, ""},
      {{}, {}, json{{"levelCap", 30}, {"spCap", 90}}, Caps{30, 90}, ""},
      // The snake_case key wins even when it holds the wrong kind; no fallback.
      {{}, {}, json{{"level_cap", "30"}, {"levelCap", 40}}, Caps{100, 200}, ""},
      {{}, {}, json{{"level_cap", -30}, {"sp_cap", 1.5}}, Caps{100, 200}, ""},
      {{}, {}, json::array({30, 90}), Caps{100, 200}, ""},
      {{}, 84, {}, Caps{100, 84}, ""},
      {25, 200, {}, Caps{25, 200}, ""},
      {24, {}, {}, {}, "invalid input: level cap must be 25..=100, got 24"},
      {101, 5, {}, {}, "invalid input: level cap must be 25..=100, got 101"},
      {{}, 201, {}, {}, "invalid input: skill point cap must be 84..=200, got 201"},
      // Checked at full size, not cut to 32 bits (4294967396 would wrap to 100).
      {{}, {}, json{{"level_cap", 4294967396ull}}, {}, "invalid input: level cap must be 25..=100, got 4294967396"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps ? c.caps->dump() : "no caps");
    auto caps = resolve_caps(c.level, c.sp, c.caps);
    if (c.expected) {
      ASSERT_TRUE(caps) << caps.error().message("");
      EXPECT_EQ(*caps, *c.expected);
    } else {
      ASSERT_FALSE(caps);
      EXPECT_EQ(caps.error().kind, ErrorKind::invalid_input);
      EXPECT_EQ(caps.error().message(""), c.error);
    }
  }
}

// The hint only extends the context text. The cause stays as it was, and errors of another cause
// or another payload type come back unchanged.
TEST(WriteAccessHint, OnlyAccessDeniedIoErrorsGetIt) {
  const fs::path game = "/games/Quorvale";
  const auto denied =
      CommandError::io("creating /games/Quorvale/x", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(std::get<CommandError::Failure>(with_write_access_hint(denied, game).payload).context,
            "creating /games/Quorvale/x (no write access to /games/Quorvale; close the game, or run the installer as "
            "administrator)");
  EXPECT_EQ(std::get<CommandError::Failure>(with_write_access_hint(denied, game).payload).cause,
            std::get<CommandError::Failure>(denied.payload).cause);
  const auto missing = CommandError::io("creating x", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(std::get<CommandError::Failure>(with_write_access_hint(missing, game).payload).context, "creating x");
  // A conflict carries names instead of an I/O failure, so the helper must look at the payload
  // type before it touches a context. std::get here would throw if the type had changed.
  const auto conflict = CommandError::conflict({"x"});
  EXPECT_EQ(std::get<CommandError::Names>(with_write_access_hint(conflict, game).payload).names,
            std::get<CommandError::Names>(conflict.payload).names);
}

// Success means that no file has the name afterwards, so callers need not check for existence
// first. A folder of that name is an error and stays where it is.
TEST(RemoveFileIfPresent, AbsentIsFineAFolderIsNot) {
  ModFolder f;
  EXPECT_TRUE(remove_file_if_present(f.game / "nothing.dll"));
  testing::write_file(f.game / "x.dll", "x");
  EXPECT_TRUE(remove_file_if_present(f.game / "x.dll"));
  EXPECT_FALSE(fs::exists(f.game / "x.dll"));
  // The folder is left empty on purpose: std::filesystem::remove deletes an empty folder without
  // complaint, so only an empty one shows that folders are really refused.
  fs::create_directories(f.game / "dir.dll");
  auto removed = remove_file_if_present(f.game / "dir.dll");
  ASSERT_FALSE(removed);
  EXPECT_EQ(std::get<CommandError::Failure>(removed.error().payload).context,
            "removing " + (f.game / "dir.dll").string());
  EXPECT_TRUE(fs::is_directory(f.game / "dir.dll"));
}

// The new package's top-level names come first, without the proxy, which has its own field.
// Earlier entries follow if they are not there yet, compared without regard to case. Here bepinex
// matches BepInEx, VERSION.dll matches the new proxy, and only dotnet and extra are added.
TEST(BuildInstallManifest, KeepsEarlierEntriesButNeverTheNewProxy) {
  Payload payload{.proxy = "version.dll", .files = {}, .top_level = {".doorstop_version", "BepInEx", "version.dll"}};
  InstallManifest earlier = ModFolder::manifest("winhttp.dll");
  earlier.entries = {"bepinex", "dotnet", "VERSION.dll", "extra"};
  const InstallManifest m = build_install_manifest(payload, earlier, "1.3.8", "1.4.0", 42, Caps{60, 100});
  EXPECT_EQ(m.proxy, "version.dll");
  EXPECT_EQ(m.entries, (std::vector<std::string>{".doorstop_version", "BepInEx", "dotnet", "extra"}));
  EXPECT_EQ(m.plugin_version, "1.4.0");
  EXPECT_EQ(m.installed_unix, 42u);
  EXPECT_EQ(m.level_cap, 60u);
  EXPECT_EQ(m.sp_cap, 100u);
}

// A name is a conflict when something in the game folder occupies it and the manifest does not own
// it. Without a manifest nothing is owned, so each occupied name is reported.
TEST(FindConflicts, UnownedNamesInOrderWithTheDisabledProxy) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  ModFolder f;
  Payload payload{.proxy = "winhttp.dll", .files = {}, .top_level = {"BepInEx", "doorstop_config.ini", "winhttp.dll"}};
  testing::write_file(f.game / "doorstop_config.ini", "theirs");
  // The proxy has two possible names, active and disabled. Only the disabled one exists here, so
  // that is the one expected in the list, in the proxy's place.
  testing::write_file(f.game / "winhttp.dll.disabled", "theirs");
  fs::create_symlink(f.game / "nowhere", f.game / "BepInEx");  // a dangling link still occupies the name
  EXPECT_EQ(find_conflicts(f.game, std::nullopt, payload),
            (std::vector<std::string>{"BepInEx", "doorstop_config.ini", "winhttp.dll.disabled"}));
  // Ownership ignores case, as Windows file names do. WINHTTP.dll in the proxy field covers
  // winhttp.dll.disabled and the entry bepinex covers BepInEx, which leaves doorstop_config.ini as
  // the only conflict.
  InstallManifest owner = ModFolder::manifest("WINHTTP.dll");
  owner.entries = {"bepinex"};
  EXPECT_EQ(find_conflicts(f.game, owner, payload), (std::vector<std::string>{"doorstop_config.ini"}));
}

// A game folder, a package and a plugin, with the progress lines collected.
struct InstallCase {
  InstallCase() {
    // A Steam install of the game whose Proton prefix holds the save folder,
    // so the automatic backup finds where saves would be.
    const fs::path home = fs::canonical(f.tmp.path()) / "home";
    const testing::SteamTree tree = testing::write_steam_tree(home / ".local/share/Steam", 480);
    saves = testing::SteamSandbox::host_save_folder(f.platform, home, tree);
    fs::create_directories(saves);
    // Home, user name and data folder all come from the test's platform object, so path lookups
    // made through it land in the temporary tree and not in the account running the tests.
    f.platform.home_ = home;
    f.platform.env_["USER"] = "qmm-test-nobody";
    f.platform.roaming_ = f.tmp.path() / "data";
    // The sink captures this, so an InstallCase has to stay at the address where it was
    // constructed; a copied or moved one would still log into the first.
    f.ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
    // A valid package and plugin are in place from the start. A test that needs another package
    // calls use_package again before installing, which writes to the same path.
    use_package(loader_package_files());
    testing::write_file(plugin(), "the plugin");
  }

  fs::path package() const { return f.tmp.path() / "payload/package.zip"; }
  // The source file name carries a version, but the installed copy is always looked for as
  // HalcyronClient.dll. The version itself is handed over separately in request().
  fs::path plugin() const { return f.tmp.path() / "payload/HalcyronClient-1.4.0.dll"; }
  void use_package(const std::vector<PackageFile>& files) const { testing::write_file(package(), zip_bytes(files)); }
  InstallRequest request(Caps caps = {}) const { return {caps, {package(), plugin(), "1.4.0"}}; }
  Result<ModStatus> install_mod_now() { return install_mod(f.ctx, f.game, request()); }

  // Staging folders are recognised by their prefix because the rest of the name varies from run to
  // run. Only the top level of the game folder is searched.
  bool staging_left() const {
    for (const auto& entry : fs::directory_iterator(f.game))
      if (entry.path().filename().string().starts_with(".quorvale-staging-")) return true;
    return false;
  }

  // f comes first so that its temporary folder, platform and context exist before the constructor
  // body uses them.
  ModFolder f;
  fs::path saves;
  std::vector<std::string> log;
};

// The setup lives in InstallCase and not in the fixture, so that tests with several rows or rounds
// can build a fresh game folder for each one inside a single TEST_F.
class Install : public ::testing::Test, public InstallCase {};

TEST_F(Install, VanillaToEnabledWithCapsPluginAndLogLines) {
  auto files = loader_package_files();
  // The package brings its own file at the plugin's destination. The plugin named in the request
  // has to win, so it must not be overwritten by the package's copy.
  files.push_back({"BepInEx/plugins/HalcyronClient/HalcyronClient.dll", "packaged, must be replaced"});
  use_package(files);
  auto status = install_mod(f.ctx, f.game, request({70, 150}));
  ASSERT_TRUE(status) << status.error().message("");
  EXPECT_EQ(status->state, ModState::enabled);
  EXPECT_EQ(status->level_cap, 70u);
  EXPECT_EQ(testing::read_file(f.game / "BepInEx/plugins/HalcyronClient/HalcyronClient.dll"), "the plugin");
  EXPECT_EQ(testing::read_file(f.game / "winhttp.dll"), "MZ stand-in Doorstop proxy");
  const std::string config = testing::read_file(plugin_config_path(f.game));
  EXPECT_NE(config.find("MaxLevelCap = 70"), std::string::npos) << config;
  EXPECT_NE(config.find("MaxSkillPointsCap = 150"), std::string::npos) << config;
  EXPECT_NE(testing::read_file(loader_config_path(f.game)).find("Enabled = false"), std::string::npos);
  EXPECT_FALSE(staging_left());

  auto manifest = read_install_manifest(f.game);
  ASSERT_TRUE(manifest && *manifest);
  EXPECT_EQ((*manifest)->entries, testing::loader_package_entries());
  // The time comes from the platform object and not from the system clock, which makes an exact
  // comparison possible.
  EXPECT_EQ((*manifest)->installed_unix, f.platform.now_);

  const std::string game = f.game.string();
  // The size is asserted first because the index log.size() - 3 would wrap around on a shorter
  // log. Only the first line and the last three are pinned; lines in between may vary.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log.front(), "Installing into " + game);
  EXPECT_EQ(log[log.size() - 3], "Payload OK: 8 files, loader winhttp.dll");
  EXPECT_EQ(log[log.size() - 2], "Staged files");
  EXPECT_EQ(log.back(), "Installed BepInEx + HalcyronClient.dll v1.4.0 (level cap 70, SP cap 150)");
}

TEST_F(Install, AFileGoneRightAfterTheInstallFailsItNamingTheAntivirus) {
  // What an antivirus does: the proxy is taken moments after it appeared.
  Context watched{Settings{"h", 480, 15569, "1.3.8", "id", std::chrono::milliseconds(1500)}, f.platform};
  // Atomic because the remover thread sets it while the test thread reads it.
  std::atomic<bool> taken = false;
  // Polls every 5 ms and stops after one successful removal, so the file vanishes almost as soon
  // as it appears, while install_mod is still running on the test thread.
  std::jthread antivirus([&](std::stop_token stop) {
    while (!stop.stop_requested() && !taken) {
      if (fs::exists(f.game / "winhttp.dll")) taken = fs::remove(f.game / "winhttp.dll");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto installed = install_mod(watched, f.game, request());
  // The stop request ends the loop even if the proxy never showed up; without it the join could
  // wait forever.
  antivirus.request_stop();
  antivirus.join();
  // Makes sure the removal really took place, since the error expected below would otherwise have
  // no cause.
  ASSERT_TRUE(taken);
  ASSERT_FALSE(installed);
  const std::string game = f.game.string();
  EXPECT_EQ(installed.error().message(""),
            "mod install is damaged: winhttp.dll disappeared right after it was installed, most likely removed by an "
            "antivirus; allow the game folder " +
                game + " in it. Reinstall to repair");
  // The manifest still owns everything, so Repair and Uninstall work.
  auto status = mod_status(f.ctx, f.game);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ModState::broken);
  EXPECT_EQ(status->issues, std::vector<std::string>{"winhttp.dll is missing"});
  // Installing over the broken state is the repair. It also puts all files back, which the direct
  // checks below start from.
  ASSERT_TRUE(install_mod_now());

  // Any file it wrote counts, the plugin too.
  auto archive = zip::ZipReader::open(package());
  ASSERT_TRUE(archive);
  auto payload = validate_payload_archive(package(), *archive);
  ASSERT_TRUE(payload);
  // With all files in place the check passes, so the failure after the next removal can only come
  // from the missing plugin.
  EXPECT_TRUE(check_installed_files_kept(f.ctx, f.game, *payload));
  fs::remove(plugin_file_path(f.game));
  auto plugin_gone = check_installed_files_kept(f.ctx, f.game, *payload);
  ASSERT_FALSE(plugin_gone);
  const std::string& reason = std::get<CommandError::Reason>(plugin_gone.error().payload).reason;
  EXPECT_TRUE(reason.starts_with(
      display_path(fs::path("BepInEx") / "plugins" / "HalcyronClient" / "HalcyronClient.dll") + " disappeared"))
      << reason;
}

TEST_F(Install, ReinstallWithAnotherProxyKeepsOldEntriesAndDropsTheOldProxy) {
  f.install("winhttp.dll");
  // Both names of the old proxy exist here, the active and the disabled one, and the switch to
  // version.dll has to clear both.
  testing::write_file(f.game / "winhttp.dll.disabled", "stale");
  InstallManifest old = ModFolder::manifest();
  old.entries.push_back("OldExtra");
  // Rewrites the manifest so that it owns OldExtra, a name the new package does not bring. If the
  // entry were dropped, a later uninstall would no longer know that the file belongs to the mod.
  ASSERT_TRUE(write_install_manifest(f.game, old));
  testing::write_file(f.game / "OldExtra", "placed by an earlier package");

  use_package(loader_package_files("version.dll"));
  auto status = install_mod(f.ctx, f.game, request());
  ASSERT_TRUE(status) << status.error().message("");
  EXPECT_EQ(status->state, ModState::enabled);
  EXPECT_EQ(status->proxy, "version.dll");
  EXPECT_FALSE(fs::exists(f.game / "winhttp.dll"));
  EXPECT_FALSE(fs::exists(f.game / "winhttp.dll.disabled"));
  EXPECT_TRUE(fs::exists(f.game / "version.dll"));
  auto manifest = read_install_manifest(f.game);
  ASSERT_TRUE(manifest && *manifest);
  // Earlier entries are appended after those of the new package, so the carried-over name is the
  // last one.
  EXPECT_EQ((*manifest)->entries.back(), "OldExtra");
}

TEST_F(Install, OverASwitchedOffModLeavesItOn) {
  f.install("winhttp.dll");
  // Being switched off is nothing more than the proxy carrying the .disabled suffix. The install
  // must remove that copy as well as write the active one, or both names would exist side by side.
  fs::rename(f.game / "winhttp.dll", f.game / "winhttp.dll.disabled");
  auto status = install_mod(f.ctx, f.game, request());
  ASSERT_TRUE(status) << status.error().message("");
  EXPECT_EQ(status->state, ModState::enabled);
  EXPECT_FALSE(fs::exists(f.game / "winhttp.dll.disabled"));
}

TEST_F(Install, RefusalsChangeNothing) {
  // arrange prepares one fresh case, and message_part is a piece of the message that sets this
  // refusal apart from others of the same kind.
  struct Case {
    std::string name;
    std::function<void(InstallCase&)> arrange;
    ErrorKind kind;
    std::string message_part;
  };
  // Returns a complete valid package plus the extra files, so the extra file is the only reason
  // for a refusal.
  const auto package_with = [](std::vector<PackageFile> extra, std::string_view proxy = "winhttp.dll") {
    auto files = loader_package_files(proxy);
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
  };
  // In the row with a conflicting install the manifest is cut down to BepInEx, so the other three
  // names on disk count as unowned. The proxy is not listed with them because the manifest's proxy
  // field still covers it.
  const Case cases[] = {
      {"foreign loader", [](InstallCase& t) { testing::write_file(t.f.game / "winhttp.dll", "theirs"); },
       ErrorKind::foreign_loader, "is present in"},
      {"unowned file",
       [&](InstallCase& t) {
         t.use_package(package_with({{"changelog.txt", "ours"}}));
         testing::write_file(t.f.game / "changelog.txt", "theirs");
       },
       ErrorKind::conflict, "does not own: changelog.txt"},
      {"conflict with an install",
       [](InstallCase& t) {
         t.f.install();
         InstallManifest m = ModFolder::manifest();
         m.entries = {"BepInEx"};
         ASSERT_TRUE(write_install_manifest(t.f.game, m));
       },
       ErrorKind::conflict, "own: .doorstop_version, doorstop_config.ini, dotnet"},
      {"game file",
       [&](InstallCase& t) {
         t.use_package(package_with({{"GameAssembly.dll", "evil"}}));
       },
       ErrorKind::payload_invalid, "game file GameAssembly.dll"},
      {"unsafe path",
       [&](InstallCase& t) {
         t.use_package(package_with({{"../outside.dll", "evil"}}));
       },
       ErrorKind::unsafe_archive_path, "../outside.dll"},
      {"two proxies",
       [&](InstallCase& t) {
         t.use_package(package_with({{"version.dll", "second"}}));
       },
       ErrorKind::payload_invalid, "more than one Doorstop proxy"},
      {"no core",
       [](InstallCase& t) {
         t.use_package({{"winhttp.dll", "p"}, {"BepInEx/plugins/x.dll", "x"}});
       },
       ErrorKind::payload_invalid, "BepInEx/core not found"},
      {"not a zip", [](InstallCase& t) { testing::write_file(t.package(), "not a zip"); }, ErrorKind::zip, "reading "},
      {"package missing", [](InstallCase& t) { fs::remove(t.package()); }, ErrorKind::payload_missing, "package.zip"},
      {"damaged manifest",
       [](InstallCase& t) {
         t.f.install();
         testing::write_file(manifest_path(t.f.game), "{");
       },
       ErrorKind::broken, "install manifest unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallCase t;
    c.arrange(t);
    // Taken after arrange, so the foreign files and damaged manifest are part of the baseline. The
    // comparison at the end also catches a staging folder left behind or a proxy that was removed
    // too early.
    const auto before = snapshot(t.f.game);
    auto status = t.install_mod_now();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, c.kind) << status.error().message("h");
    EXPECT_NE(status.error().message("h").find(c.message_part), std::string::npos) << status.error().message("h");
    EXPECT_EQ(snapshot(t.f.game), before);
  }
}

// A commit stopped before any of its steps (as a crash there would) leaves a
// game that starts without the mod, an honest status, and a folder the next
// install or uninstall brings to "enabled" or "vanilla".
// A reinstall where owned entries became links (the loader folder and the
// runtime moved elsewhere and linked back): the links go, never what they
// point at, and the install lands in the game folder itself. A staging
// folder a killed install left goes too.
TEST_F(Install, OwnedEntriesThatBecameLinksAreReplacedNotWrittenThrough) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  f.install("winhttp.dll");
  const fs::path outside = f.tmp.path() / "outside";
  fs::create_directories(outside);
  // The manifest lies inside BepInEx and moves out with it, so the install can learn what it owns
  // only by reading through the link. It must do that before it removes the link.
  fs::rename(f.game / "BepInEx", outside / "BepInEx");
  fs::create_directories(outside / "dotnet");
  // The content differs from the package's file of the same name, so a write through the link
  // would show in the snapshot of the outside folder.
  testing::write_file(outside / "dotnet/coreclr.dll", "the player's copy");
  fs::remove_all(f.game / "dotnet");
  fs::create_directory_symlink(outside / "BepInEx", f.game / "BepInEx");
  fs::create_directory_symlink(outside / "dotnet", f.game / "dotnet");
  testing::write_file(f.game / ".quorvale-staging-20200101-000000/BepInEx/core/x.dll", "left by a kill");
  const auto before = snapshot(outside);

  auto status = install_mod_now();
  ASSERT_TRUE(status) << status.error().message("");
  EXPECT_EQ(status->state, ModState::enabled);
  EXPECT_EQ(snapshot(outside), before);
  EXPECT_FALSE(fs::is_symlink(f.game / "BepInEx"));
  EXPECT_FALSE(fs::is_symlink(f.game / "dotnet"));
  EXPECT_EQ(testing::read_file(f.game / "dotnet/coreclr.dll"), "MZ stand-in runtime");
  // BepInEx is a real folder by now, so this manifest was written into the game folder and is not
  // the old one seen through the link.
  EXPECT_TRUE(fs::exists(manifest_path(f.game)));
  EXPECT_FALSE(staging_left());
}

// A config folder linked elsewhere, which the package does not bring: the
// install owns it, so the link goes and the cfg files are written in the
// game folder itself.
TEST_F(Install, ALinkedConfigFolderIsReplacedNotWrittenThrough) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  f.install("winhttp.dll");
  const fs::path outside = f.tmp.path() / "outside-config";
  // The install sets Enabled = false in the loader config. Starting from true outside means that
  // following the link would change this file and break the comparison below.
  testing::write_file(outside / "BepInEx.cfg", "[Logging.Console]\nEnabled = true\n");
  fs::remove_all(f.game / "BepInEx/config");
  fs::create_directory_symlink(outside, f.game / "BepInEx/config");
  const auto before = snapshot(outside);

  auto status = install_mod_now();
  ASSERT_TRUE(status) << status.error().message("");
  EXPECT_EQ(status->state, ModState::enabled);
  EXPECT_EQ(snapshot(outside), before);
  EXPECT_FALSE(fs::is_symlink(f.game / "BepInEx/config"));
  // is_regular_file follows links, so it proves something only together with the check above that
  // the config folder is no longer a link.
  EXPECT_TRUE(fs::is_regular_file(plugin_config_path(f.game)));
  EXPECT_TRUE(fs::is_regular_file(loader_config_path(f.game)));
}

// A first install stopped at its manifest write (a full disk) leaves only the
// manifest's temporary file in the loader folder. That folder is ours: the
// status is vanilla, and the next install, or an uninstall, clears it.
TEST_F(Install, ALoaderFolderHoldingOnlyOurTemporaryIsOurs) {
  for (const bool then_install : {true, false}) {
    SCOPED_TRACE(then_install ? "install" : "uninstall");
    InstallCase t;
    // The JSON breaks off in the middle of a key. It has to be recognised by its file name, as its
    // content cannot be parsed.
    testing::write_file(t.f.game / "BepInEx/quorvale-installer.json.tmp", "{\"format\": 1, \"insta");
    auto status = mod_status(t.f.ctx, t.f.game);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, ModState::vanilla);
    auto next = then_install ? t.install_mod_now() : uninstall_mod(t.f.ctx, t.f.game);
    ASSERT_TRUE(next) << next.error().message("");
    EXPECT_EQ(next->state, then_install ? ModState::enabled : ModState::vanilla);
    EXPECT_FALSE(fs::exists(t.f.game / "BepInEx/quorvale-installer.json.tmp"));
    // After the install the folder exists with the mod in it; after the uninstall the folder
    // itself must be gone too, not just the temporary file.
    EXPECT_EQ(fs::exists(t.f.game / "BepInEx"), then_install);
  }
  // Anything else in the folder is someone else's loader.
  testing::write_file(f.game / "BepInEx/quorvale-installer.json.tmp", "");
  testing::write_file(f.game / "BepInEx/core/Other.dll", "");
  auto refused = install_mod_now();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::foreign_loader);
}

TEST_F(Install, EveryInterruptedCommitIsRecoverable) {
  for (const bool over_earlier : {false, true}) {
    // The loop has no upper bound of its own. Each round stops one step later, until stop_at
    // exceeds the number of steps, the hook no longer fails and the install succeeds.
    for (int stop_at = 1;; ++stop_at) {
      SCOPED_TRACE(::testing::Message() << "over earlier " << over_earlier << ", stop at " << stop_at);
      InstallCase t;
      if (over_earlier) t.f.install("winhttp.dll");
      // The reinstall changes the proxy from winhttp.dll to version.dll, so that the removal of
      // the old proxy is among the interrupted steps.
      t.use_package(loader_package_files(over_earlier ? "version.dll" : "winhttp.dll"));
      testing::write_file(t.f.game / "ReShade.ini", "the player's own");
      std::string stopped_step;
      int seen = 0;
      // The hook is called before each step with its name, and a failure returned from it aborts
      // the commit there. With stop_at 3, two steps are carried out and the third is not.
      t.f.ctx.set_commit_step_hook([&](std::string_view step) -> Status {
        if (++seen != stop_at) return {};
        stopped_step = step;
        // Permission denied is used so that the error also passes through the write access hint,
        // which is checked below.
        return fail(CommandError::io("stop", std::make_error_code(std::errc::permission_denied)));
      });
      auto status = t.install_mod_now();
      t.f.ctx.set_commit_step_hook({});
      if (status) {
        // Guards against a hook that is never called: the first round would then succeed and the
        // test would end without having interrupted anything.
        EXPECT_GT(stop_at, 5);  // the commit has at least this many steps
        break;
      }
      SCOPED_TRACE(stopped_step);
      const std::string& context = std::get<CommandError::Failure>(status.error().payload).context;
      EXPECT_NE(context.find("(no write access to " + t.f.game.string()), std::string::npos);
      auto after = mod_status(t.f.ctx, t.f.game);
      ASSERT_TRUE(after);
      if (stop_at == 1) {
        // Nothing changed yet: the earlier state.
        EXPECT_EQ(after->state, over_earlier ? ModState::enabled : ModState::vanilla);
      } else {
        // From the second step on the manifest claims the files while the install is incomplete,
        // which reads as broken. Neither proxy may be present in between, so the old one has to go
        // at the start of the commit and the new one has to come in last.
        EXPECT_EQ(after->state, ModState::broken);
        EXPECT_FALSE(fs::exists(t.f.game / "winhttp.dll"));
        EXPECT_FALSE(fs::exists(t.f.game / "version.dll"));
      }

      // Recovery alternates by step: even stops are repaired by a reinstall, odd ones are
      // uninstalled. Stop 1 without an earlier install is the exception, as the folder is still
      // vanilla and holds nothing to uninstall, so it installs instead.
      if (stop_at % 2 == 0 || (stop_at == 1 && !over_earlier)) {
        auto repaired = t.install_mod_now();
        ASSERT_TRUE(repaired) << repaired.error().message("");
        EXPECT_EQ(repaired->state, ModState::enabled);
      } else {
        auto removed = uninstall_mod(t.f.ctx, t.f.game);
        ASSERT_TRUE(removed) << removed.error().message("");
        EXPECT_EQ(removed->state, ModState::vanilla);
      }
      // The manifest does not own this file, so neither the interrupted commit nor the recovery
      // may touch it.
      EXPECT_EQ(testing::read_file(t.f.game / "ReShade.ini"), "the player's own");
    }
  }
}

}  // namespace
}  // namespace qmm

namespace qmm {
namespace {

// Two install_mod calls through the command runner: the second body finds the
// lock taken and fails with busy; check_mod_status answers meanwhile.
TEST(InstallCommand, SecondInstallIsBusyAndStatusAnswersMeanwhile) {
  InstallCase t;
  const fs::path app = fs::canonical(t.f.tmp.path()) / "app";
  // Set before resource_dir is called, because the payload has to be placed where the same context
  // will look for it during the command.
  t.f.platform.exe_ = app / "quorvale-mod-manager";
  testing::write_file(*t.f.platform.exe_, "");
  // The bundled payload where this system's build keeps its resources.
  const fs::path payload = resource_dir(t.f.ctx).value() / "payload";
  fs::create_directories(payload);
  fs::copy_file(t.package(), payload / "BepInEx-Unity.IL2CPP-win-x64.zip");
  testing::write_file(payload / "HalcyronClient.dll", "bundled plugin");

  // The mutex guards both flags. paused tells the test that the install has reached the middle of
  // its commit, and release lets it go on.
  std::mutex m;
  std::condition_variable cv;
  bool paused = false, release = false;
  // Blocks the installing thread at a single step and lets the others pass. The wait gives up the
  // mutex, so the test can set release while the install keeps hold of its own lock.
  t.f.ctx.set_commit_step_hook([&](std::string_view step) -> Status {
    if (step != "move BepInEx") return {};
    std::unique_lock<std::mutex> lock(m);
    paused = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return {};
  });

  CommandRunner runner(build_command_table(), t.f.ctx, [](Context&) { return false; });
  const nlohmann::json args{{"gameDir", t.f.game.string()}};
  std::promise<Reply> first;
  // Returns without waiting for the install; the reply arrives through the promise, which can be
  // set only once.
  runner.call("install_mod", args, [&](Reply r) { first.set_value(std::move(r)); });
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a hook that paused before this wait began. The time limit turns an
    // install that never gets there into a failed assertion instead of an endless wait.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return paused; }));
  }
  // The first install is certain to be in the middle of its commit here, so busy does not depend
  // on timing. The status query after it must not need the install lock, or it would be refused as
  // well.
  const Reply second = runner.call_sync("install_mod", args);
  EXPECT_EQ(second.kind, Reply::Kind::error);
  EXPECT_EQ(second.payload["kind"], "busy");
  const Reply status = runner.call_sync("check_mod_status", args);
  ASSERT_EQ(status.kind, Reply::Kind::value);
  EXPECT_EQ(status.payload["state"], "broken");  // owned by the new manifest, nothing moved in yet
  {
    std::lock_guard<std::mutex> lock(m);
    // Changed under the mutex so that the hook cannot miss the notification between testing the
    // flag and going to sleep.
    release = true;
  }
  cv.notify_all();
  const Reply done = first.get_future().get();
  ASSERT_EQ(done.kind, Reply::Kind::value) << done.payload.dump();
  EXPECT_EQ(done.payload["state"], "enabled");
  // The command puts together its own request from the bundled payload, so the version is not the
  // 1.4.0 that InstallCase::request passes.
  EXPECT_EQ(done.payload["plugin_version"], "1.0.0");
}

}  // namespace
}  // namespace qmm
