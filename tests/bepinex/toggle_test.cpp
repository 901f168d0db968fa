// Switching, re-capping and removing an install on disk, and the update check.
#include <gtest/gtest.h>

#include <map>

#if !QMM_TEST_HOST_WINDOWS
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/paths.h"
#include "bepinex/cfg.h"
#include "bepinex/toggle.h"
#include "bepinex/update_check.h"
#include "mod_fixture.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::ModFolder;
using testing::read_file;
using testing::write_file;

// Each test gets its own game folder in f, and every message logged through f.ctx lands in log. A
// test that builds another ModFolder, as the table test below does, logs nothing here, because the
// sink is set on f.ctx alone.
class Toggle : public ::testing::Test {
 protected:
  void SetUp() override {
    f.ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
  }
  // The two names of the one proxy file. Which of them exists tells enabled from disabled, so the
  // tests set the state by writing or removing these files.
  fs::path on() const { return f.game / "winhttp.dll"; }
  fs::path off() const { return f.game / "winhttp.dll.disabled"; }
  ModFolder f;
  std::vector<std::string> log;
};

TEST_F(Toggle, ProxyFormsInEachDirection) {
  struct Case {
    bool start_on, start_off, enable;
    bool end_on, end_off;
    std::string content;  // of the remaining proxy file
  };
  // No case switches on from "disabled", so none makes an automatic backup
  // (that path runs through invoke with real saves).
  const Case cases[] = {
      {true, false, false, false, true, "on"},  // enabled -> disabled
      {true, true, false, false, true, "off"},  // both: the proxy itself is deleted
      {true, true, true, true, false, "on"},    // both: the disabled form is deleted
      {true, false, true, true, false, "on"},   // already on: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start_on << c.start_off << c.enable);
    ModFolder g;
    g.install();
    fs::remove(g.game / "winhttp.dll");
    if (c.start_on) write_file(g.game / "winhttp.dll", "on");
    if (c.start_off) write_file(g.game / "winhttp.dll.disabled", "off");
    auto status = toggle_mod_active(g.ctx, g.game, c.enable);
    ASSERT_TRUE(status) << status.error().message("");
    EXPECT_EQ(status->state, c.enable ? ModState::enabled : ModState::disabled);
    EXPECT_EQ(fs::exists(g.game / "winhttp.dll"), c.end_on);
    EXPECT_EQ(fs::exists(g.game / "winhttp.dll.disabled"), c.end_off);
    EXPECT_EQ(read_file(g.game / (c.end_on ? "winhttp.dll" : "winhttp.dll.disabled")), c.content);
  }
}

TEST_F(Toggle, RefusalsByState) {
  // vanilla
  for (const bool enable : {true, false})
    EXPECT_EQ(toggle_mod_active(f.ctx, f.game, enable).error().kind, ErrorKind::not_installed);
  EXPECT_EQ(uninstall_mod(f.ctx, f.game).error().kind, ErrorKind::not_installed);
  EXPECT_EQ(set_mod_caps(f.ctx, f.game, {}).error().kind, ErrorKind::not_installed);
  // foreign: set_mod_caps does not look for loader files
  write_file(f.game / "doorstop_config.ini", "theirs");
  EXPECT_EQ(toggle_mod_active(f.ctx, f.game, false).error().kind, ErrorKind::foreign_loader);
  EXPECT_EQ(uninstall_mod(f.ctx, f.game).error().kind, ErrorKind::foreign_loader);
  EXPECT_EQ(set_mod_caps(f.ctx, f.game, {}).error().kind, ErrorKind::not_installed);
  EXPECT_TRUE(fs::exists(f.game / "doorstop_config.ini"));
  // neither proxy form
  f.install();
  fs::remove(on());
  auto missing = toggle_mod_active(f.ctx, f.game, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(""), "mod install is damaged: winhttp.dll not found. Reinstall to repair");
  // damaged manifest
  write_file(on(), "on");
  write_file(manifest_path(f.game), "[]");
  EXPECT_EQ(toggle_mod_active(f.ctx, f.game, false).error().kind, ErrorKind::broken);
  EXPECT_EQ(set_mod_caps(f.ctx, f.game, {}).error().kind, ErrorKind::broken);
  EXPECT_EQ(uninstall_mod(f.ctx, f.game).error().kind, ErrorKind::broken);
  EXPECT_TRUE(fs::exists(on()));
}

TEST_F(Toggle, SetCapsWritesTheConfigButTheStatusKeepsTheInstallCaps) {
  f.install();
  auto status = set_mod_caps(f.ctx, f.game, Caps{70, 120});
  ASSERT_TRUE(status) << status.error().message("");
  // The 100 was recorded at install time. The new 70 goes to the plugin's config file only, so a
  // caller cannot read the current cap from this status.
  EXPECT_EQ(status->level_cap, 100u);
  const std::string config = read_file(plugin_config_path(f.game));
  EXPECT_NE(config.find("MaxLevelCap = 70"), std::string::npos);
  EXPECT_NE(config.find("MaxSkillPointsCap = 120"), std::string::npos);
  EXPECT_EQ(log.back(), "Caps set: level 70, skill points 120");
}

TEST_F(Toggle, UninstallRemovesOnlyWhatTheManifestOwns) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  f.install();
  write_file(off(), "stale disabled proxy");
  fs::remove(f.game / ".doorstop_version");  // deleted by hand: no error, no line
  // An owned entry that is a link to a folder outside: the link goes, the target stays.
  const fs::path outside = f.tmp.path() / "outside";
  write_file(outside / "keep.txt", "keep");
  // The real folder has to go before the link is made, since a link cannot be created over an
  // existing path.
  fs::remove_all(f.game / "dotnet");
  fs::create_directory_symlink(outside, f.game / "dotnet");
  write_file(f.game / ".quorvale-staging-20240101-000000/BepInEx/core/x.dll", "left by a crash");
  write_file(f.game / "ReShade.ini", "the player's own");

  auto status = uninstall_mod(f.ctx, f.game);
  ASSERT_TRUE(status) << status.error().message("");
  EXPECT_EQ(status->state, ModState::vanilla);
  // The whole log is compared, so it also shows what is silent: the two proxy forms, the leftover
  // staging folder and the entry already missing get no line of their own.
  EXPECT_EQ(log, (std::vector<std::string>{"Removed doorstop_config.ini", "Removed dotnet", "Removed BepInEx",
                                           "Uninstalled; game folder is vanilla"}));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(on()));
  EXPECT_FALSE(fs::exists(off()));
  EXPECT_FALSE(fs::exists(f.game / ".quorvale-staging-20240101-000000"));
  EXPECT_EQ(read_file(f.game / "ReShade.ini"), "the player's own");
  EXPECT_TRUE(fs::exists(f.game / "Quorvale_Data"));
}

// The manifest lives in the loader folder and is removed after everything
// it lists: an uninstall stopped at any step (a kill, a file that cannot be
// deleted) leaves a folder the status calls broken or vanilla, never
// foreign, and the next uninstall finishes the job.
TEST(Uninstall, StoppedAtAnyStepIsFinishedByTheNext) {
  int stop_at = 1;
  for (;; ++stop_at) {
    SCOPED_TRACE(::testing::Message() << "stop at " << stop_at);
    ModFolder f;
    f.install();
    write_file(f.game / "BepInEx/a-first.txt", "sorts before the manifest");
    write_file(f.game / "BepInEx/zz-last/x.txt", "sorts after it");
    std::string stopped;
    int seen = 0;
    f.ctx.set_commit_step_hook([&](std::string_view step) -> Status {
      if (++seen != stop_at) return {};
      stopped = step;
      return fail(CommandError::io_text("stop", "stopped"));
    });
    auto first = uninstall_mod(f.ctx, f.game);
    f.ctx.set_commit_step_hook({});
    if (first) break;
    SCOPED_TRACE(stopped);
    auto status = mod_status(f.ctx, f.game);
    ASSERT_TRUE(status);
    EXPECT_NE(status->state, ModState::foreign) << status->to_json().dump();
    if (status->state != ModState::vanilla) EXPECT_TRUE(fs::exists(manifest_path(f.game)));
    auto second = uninstall_mod(f.ctx, f.game);
    ASSERT_TRUE(second) << second.error().message("");
    EXPECT_EQ(second->state, ModState::vanilla);
    EXPECT_FALSE(fs::exists(f.game / "BepInEx"));
  }
  EXPECT_GT(stop_at, 8);  // both proxies, three entries, four loader parts, the manifest, the folder
}

#if !QMM_TEST_HOST_WINDOWS
// A loader file that cannot be removed (held open on Windows, tested there
// under Wine; a folder that may not be changed here) is named itself.
TEST_F(Toggle, UninstallNamesTheFileThatCannotBeRemoved) {
  if (geteuid() == 0) GTEST_SKIP() << "root removes any file";
  f.install();
  const fs::path core = f.game / "BepInEx/core";
  write_file(core / "held.dll", "MZ");
  ASSERT_EQ(chmod(core.c_str(), 0555), 0);
  auto refused = uninstall_mod(f.ctx, f.game);
  chmod(core.c_str(), 0755);
  ASSERT_FALSE(refused);
  const std::string message = refused.error().message("");
  // Either file of the folder, whichever the listing gives first.
  const auto names_file = [&](const char* name) {
    return message.starts_with("removing " + from_fs_path(core / name) + " (no write access to " +
                               from_fs_path(f.game) + "; close the game, or run the installer as administrator): ");
  };
  EXPECT_TRUE(names_file("BepInEx.Core.dll") || names_file("held.dll")) << message;
  auto status = mod_status(f.ctx, f.game);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ModState::broken);
  auto finished = uninstall_mod(f.ctx, f.game);
  ASSERT_TRUE(finished) << finished.error().message("");
  EXPECT_EQ(finished->state, ModState::vanilla);
}

// Every file below `folder` with its content.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = read_file(entry.path());
  return files;
}

// A linked BepInEx/config, or a linked BepInEx, leads out of the game
// folder: the cfg writers (set_mod_caps, the launch's settings, the loader
// console) refuse before anything is written, and what the link points at
// stays as it was.
TEST(LinkedConfig, CfgWritesNeverGoThroughALinkOutOfTheGameFolder) {
  for (const char* linked : {"BepInEx/config", "BepInEx"}) {
    SCOPED_TRACE(linked);
    ModFolder f;
    f.install();
    write_file(f.game / "BepInEx/config/BepInEx.cfg", "[Logging.Console]\nEnabled = true\n");
    const fs::path outside = f.tmp.path() / "outside";
    fs::rename(f.game / linked, outside);
    fs::create_directory_symlink(outside, f.game / linked);
    const auto before = files_below(outside);

    const std::string refused =
        "writing into " + from_fs_path(f.game / linked) + ": it is a link to another place; nothing was changed";
    auto caps = set_mod_caps(f.ctx, f.game, Caps{70, 120});
    ASSERT_FALSE(caps);
    EXPECT_EQ(caps.error().message(""), refused);
    auto connect = write_plugin_settings(f.game, {{"Connect", "Host", "127.0.0.1"}});
    ASSERT_FALSE(connect);
    EXPECT_EQ(connect.error().message(""), refused);
    auto console = disable_loader_console(f.game);
    ASSERT_FALSE(console);
    EXPECT_EQ(console.error().message(""), refused);
    EXPECT_EQ(files_below(outside), before);
  }
}
#endif

TEST_F(Toggle, UninstallLeavingUnlistedLoaderFilesEndsForeign) {
  f.install();
  InstallManifest m = ModFolder::manifest();
  // The manifest now lists less than was installed. Uninstall goes by the list, so
  // doorstop_config.ini stays, and with the manifest gone it counts as someone else's loader. The
  // call still succeeds; the leftover shows only in the state.
  m.entries = {"BepInEx"};
  ASSERT_TRUE(write_install_manifest(f.game, m));
  auto status = uninstall_mod(f.ctx, f.game);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ModState::foreign);
  EXPECT_TRUE(fs::exists(f.game / "doorstop_config.ini"));
}

// Any difference from the published version counts, not just a higher one: 1.1.0 installed against
// 1.0.0 published is an update. Equal versions still differ when the sizes do, 11 against 10.
// Vanilla and foreign folders are never offered one, as there is no install of ours to update.
TEST(DecideModUpdate, VersionSizeAndDigestRules) {
  const auto status = [](ModState state, std::optional<std::string> version, std::optional<std::uint64_t> size) {
    ModStatus s;
    s.state = state;
    s.plugin_version = std::move(version);
    s.plugin_size = size;
    return s;
  };
  const LatestClient latest{"1.0.0", 10, std::nullopt};
  // Same version and size as latest, so in the last two cases the digest alone decides.
  const LatestClient hashed{"1.0.0", 10, std::string(64, 'a')};
  struct Case {
    std::string name;
    ModStatus s;
    std::optional<LatestClient> latest;
    std::optional<std::string> digest;
    bool reachable, update;
  };
  const Case cases[] = {
      {"unreachable", status(ModState::enabled, "1.0.0", 99), std::nullopt, {}, false, false},
      {"same", status(ModState::enabled, "1.0.0", 10), latest, {}, true, false},
      {"other size", status(ModState::disabled, "1.0.0", 11), latest, {}, true, true},
      {"newer installed", status(ModState::enabled, "1.1.0", 10), latest, {}, true, true},
      {"plugin deleted", status(ModState::broken, "1.0.0", std::nullopt), latest, {}, true, true},
      {"damaged manifest", status(ModState::broken, std::nullopt, 10), latest, {}, true, true},
      {"vanilla", status(ModState::vanilla, std::nullopt, std::nullopt), latest, {}, true, false},
      {"foreign", status(ModState::foreign, std::nullopt, 10), latest, {}, true, false},
      {"digest matches", status(ModState::enabled, "1.0.0", 10), hashed, std::string(64, 'a'), true, false},
      {"digest differs", status(ModState::enabled, "1.0.0", 10), hashed, std::string(64, 'b'), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModUpdate u = decide_mod_update(c.s, c.latest, c.digest);
    // The installed version is passed on even when the service gave no answer.
    EXPECT_EQ(u.installed_version, c.s.plugin_version);
    EXPECT_EQ(u.latest_version.has_value(), c.reachable);
    EXPECT_EQ(u.reachable, c.reachable);
    EXPECT_EQ(u.update_available, c.update);
  }
}

TEST(CheckModUpdate, NotAGameFolderAsksNoService) {
  ModFolder f;
  fs::remove(f.game / "Quorvale.exe");
  auto update = check_mod_update(f.ctx, f.game);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().kind, ErrorKind::invalid_game_dir);
  // The folder is checked before anything is asked of the platform.
  EXPECT_TRUE(f.platform.calls().empty());
}

TEST(CheckModUpdate, UnreachableServiceIsAnAnswer) {
  ModFolder f;
  f.install();
  auto update = check_mod_update(f.ctx, f.game);  // no curl in the fake platform
  ASSERT_TRUE(update);
  // An unreachable service yields a successful result with latest_version present as null, not an
  // error. The text comparison fixes the key order too.
  EXPECT_EQ(update->to_json().dump(),
            R"({"installed_version":"1.2.0","latest_version":null,"reachable":false,"update_available":false})");
}

}  // namespace
}  // namespace qmm
