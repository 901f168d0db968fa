#include <gtest/gtest.h>

#include "base/paths.h"
#include "bepinex/mod_fixture.h"
#include "launch/launch.h"
#include "launch/links.h"
#include "testing/host.h"
#include "system/system_rules.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::ModFolder;
using testing::read_file;
using testing::write_file;

TEST(ValidateHost, NamesAddressesAndQuotedRefusals) {
  struct Case {
    std::string host;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"play.example-server.net", ""},
      {"10.0.0.7", ""},
      {"[2001:db8::1]", ""},
      {std::string(253, 'a'), ""},
      {std::string(254, 'a'), "invalid input: invalid host: \"" + std::string(254, 'a') + "\""},
      {"", "invalid input: invalid host: \"\""},
      {"my server", "invalid input: invalid host: \"my server\""},
      {"s\xC3\xA9rver", "invalid input: invalid host: \"s\xC3\xA9rver\""},
      {"a\"b\\c\td\x01", "invalid input: invalid host: \"a\\\"b\\\\c\\td\\u{1}\""},
      {"evil.net;rm", "invalid input: invalid host: \"evil.net;rm\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto checked = validate_host(c.host);
    EXPECT_EQ(checked ? "" : checked.error().message("h"), c.message);
  }
}

TEST(ServiceLinks, OnlyTheServiceHostOverHttpsWithPlainCharacters) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // Comparing the first characters is not enough: halcyron.example.netx begins with the allowed
  // address too, so what follows the host counts as well. An @ turns the part before it into a
  // user name and leads to another host. Percent signs, ampersands, spaces and newlines are
  // refused even on the right host.
  const Case cases[] = {
      {"https://halcyron.example.net", true},
      {"https://halcyron.example.net/discord", true},
      {"https://halcyron.example.net/a_b-c.d?x=1#top", true},
      {"http://halcyron.example.net/", false},
      {"https://other.example.net/", false},
      {"https://halcyron.example.net.evil.com/", false},
      {"https://halcyron.example.netx", false},
      {"https://HALCYRON.example.net/", false},
      {"https://halcyron.example.net/a b", false},
      {"https://halcyron.example.net/%2e", false},
      {"https://halcyron.example.net/?a=1&b=2", false},
      {"https://halcyron.example.net@evil.com/", false},
      {"https://halcyron.example.net/\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = check_service_link("halcyron.example.net", c.url);
    EXPECT_EQ(checked.has_value(), c.allowed);
    if (!checked) {
      EXPECT_EQ(checked.error().message("h"), "invalid input: not a halcyron.example.net link: " + c.url);
    }
  }
}

TEST(ShellOpener, CmdStartOnWindowsXdgOpenElsewhere) {
  // start is built into cmd and is no program of its own, so cmd has to run it.
  const OpenerCall windows = windows_rules().opener("steam://rungameid/480");
  EXPECT_EQ(windows.program, "cmd");
  EXPECT_EQ(windows.args, (std::vector<std::string>{"/C", "start", "", "steam://rungameid/480"}));
  const OpenerCall posix = linux_rules().opener("steam://rungameid/480");
  EXPECT_EQ(posix.program, "xdg-open");
  EXPECT_EQ(posix.args, (std::vector<std::string>{"steam://rungameid/480"}));
}

// Who gets the Steam link, for a handler the desktop names (or none), an
// opener's exit code, the programs that exist and the Steam root found.
TEST(SteamLink, WithoutAHandlerOrAWorkingOpenerSteamItselfGetsIt) {
  QMM_SKIP_ON_WINDOWS("the Linux Steam roots are POSIX folders found on disk");
  const std::string link = "steam://rungameid/480";
  struct Case {
    std::string name;
    // Nothing and a blank answer differ: without xdg-mime the handler is unknown and the opener is
    // used, while a blank answer means that no handler is set and steam is tried first.
    std::optional<std::string> handler;  // xdg-mime's answer; nothing: no xdg-mime
    int opener_exit;
    std::vector<std::string> present;  // programs that start (exit 0)
    std::string root;                  // below the home folder, made
    std::vector<std::string> calls;    // programs run, in order ("ROOT" for the root)
    bool opened;
  };
  const std::string flatpak_root = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  // The calls include programs that could not start, since the fake platform records the attempt.
  // In the Flatpak case steam and the root's steam.sh are tried in vain before flatpak takes the
  // link. With no handler set the opener comes last, and its failure is then the answer.
  const Case cases[] = {
      {"a handler and a working opener",
       "steam.desktop\n",
       0,
       {},
       ".local/share/Steam",
       {"xdg-mime", "xdg-open"},
       true},
      {"no handler: the steam command", "", 0, {"steam"}, "", {"xdg-mime", "steam"}, true},
      {"an opener that fails", "steam.desktop\n", 4, {"steam"}, "", {"xdg-mime", "xdg-open", "steam"}, true},
      {"no steam command: the root's steam.sh",
       "  \n",
       0,
       {"ROOT/steam.sh"},
       ".local/share/Steam",
       {"xdg-mime", "steam", "ROOT/steam.sh"},
       true},
      {"a Flatpak Steam", "", 0, {"flatpak"}, flatpak_root, {"xdg-mime", "steam", "ROOT/steam.sh", "flatpak"}, true},
      {"nothing takes it: the opener's answer",
       "",
       4,
       {},
       ".local/share/Steam",
       {"xdg-mime", "steam", "ROOT/steam.sh", "xdg-open"},
       false},
      {"no xdg-mime: the opener as before", std::nullopt, 0, {}, "", {"xdg-mime", "xdg-open"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    // Links in the temporary path are resolved here, and both named and the keys in tools_ rely on
    // this exact spelling.
    const std::string root = c.root.empty() ? "" : from_fs_path(fs::canonical(home.path()) / c.root);
    if (!c.root.empty()) fs::create_directories(home / c.root);
    testing::FakePlatform platform;
    platform.home_ = home.path();
    const auto named = [&](std::string program) {
      // An empty root would match every program and turn steam into ROOTsteam, hence the first
      // check. Otherwise the root's path is cut off and /steam.sh is kept, giving ROOT/steam.sh.
      if (!root.empty() && program.starts_with(root)) program = "ROOT" + program.substr(root.size());
      return program;
    };
    // A program without an entry in tools_ counts as one that cannot be run.
    if (c.handler)
      platform.tools_["xdg-mime"] = [&](const std::string&, const std::vector<std::string>& args) {
        EXPECT_EQ(args, (std::vector<std::string>{"query", "default", "x-scheme-handler/steam"}));
        return RunResult(RunOutput{.out = *c.handler});
      };
    platform.tools_["xdg-open"] = [&](const std::string&, const std::vector<std::string>&) {
      return RunResult(RunOutput{.exit_code = c.opener_exit});
    };
    for (const std::string& program : c.present) {
      const std::string real = program.starts_with("ROOT") ? root + program.substr(4) : program;
      // program is copied because the lambda runs after this loop has ended. flatpak needs the
      // app's id before the link; the others get the link alone.
      platform.tools_[real] = [&, program](const std::string&, const std::vector<std::string>& args) {
        const std::vector<std::string> expected = program == "flatpak"
                                                      ? std::vector<std::string>{"run", "com.valvesoftware.Steam", link}
                                                      : std::vector<std::string>{link};
        EXPECT_EQ(args, expected);
        return RunResult(RunOutput{});
      };
    }
    Context ctx(Settings{.steam_app_id = 480}, platform);
    const Status opened = open_steam_link(ctx, link);
    EXPECT_EQ(opened.has_value(), c.opened);
    if (!opened)
      EXPECT_EQ(opened.error().message("h"),
                "could not launch the game: Steam did not accept steam://rungameid/480 (is Steam installed?)");
    std::vector<std::string> calls;
    for (const auto& [program, args] : platform.calls()) calls.push_back(named(program));
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(SteamLink, WindowsHasOnlyItsOpener) {
  testing::FakePlatform platform;
  platform.family_ = OsFamily::windows;
  platform.tools_["cmd"] = [](const std::string&, const std::vector<std::string>&) {
    return RunResult(RunOutput{.exit_code = 1});
  };
  Context ctx(Settings{}, platform);
  EXPECT_FALSE(open_steam_link(ctx, "steam://rungameid/480"));
  // A failed opener on Windows is the end of it: no other program is tried, unlike on Linux.
  ASSERT_EQ(platform.calls().size(), 1u);
  EXPECT_EQ(platform.calls()[0].first, "cmd");
}

// Runs launches against a ModFolder and keeps the messages they log. The opener succeeds unless a
// test replaces it, and tests that need the mod call mod.install() first.
class Launch : public ::testing::Test {
 protected:
  Launch() {
    mod.ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
    mod.platform.tools_["xdg-open"] = [](const std::string&, const std::vector<std::string>&) {
      return RunResult(RunOutput{});
    };
  }

  Result<LaunchRecord> launch(std::string host = "play.example-server.net", std::uint16_t port = 7777) {
    return launch_game_direct_connect(mod.ctx, LaunchTarget{mod.game, std::move(host), port});
  }

  std::size_t opener_calls() const {
    std::size_t count = 0;
    for (const auto& [program, args] : mod.platform.calls()) count += program == "xdg-open";
    return count;
  }

  ModFolder mod;
  std::vector<std::string> log;
};

TEST_F(Launch, EnabledModGetsTheServerAndNoConsole) {
  mod.install();
  auto record = launch();
  ASSERT_TRUE(record) << record.error().message("h");
  EXPECT_EQ(record->to_json().dump(), R"({"url":"steam://rungameid/480","connect_target_written":true})");
  EXPECT_EQ(mod.platform.calls().back(),
            (std::pair<std::string, std::vector<std::string>>{"xdg-open", {"steam://rungameid/480"}}));
  const std::string cfg = read_file(mod.game / "BepInEx/config/rizev.quorvale.client.cfg");
  // Only this section is looked for, so the file may hold others; BepInEx.cfg below is compared
  // whole.
  EXPECT_NE(cfg.find("[Connect]\n\nHost = play.example-server.net\nPort = 7777\n"), std::string::npos) << cfg;
  EXPECT_EQ(read_file(mod.game / "BepInEx/config/BepInEx.cfg"), "[Logging.Console]\n\nEnabled = false\n");
  EXPECT_EQ(log, (std::vector<std::string>{"Turned off the BepInEx console window",
                                           "Launching via Steam, target play.example-server.net:7777"}));

  // The console is already off: the file is not rewritten and not reported.
  log.clear();
  ASSERT_TRUE(launch());
  EXPECT_EQ(log, (std::vector<std::string>{"Launching via Steam, target play.example-server.net:7777"}));
}

TEST_F(Launch, DisabledModStartsAsItIsAndAcceptsPortZero) {
  mod.install();
  // The renamed DLL is what marks the mod as disabled. No target is written then, so port 0 is let
  // through; the next test has the mod enabled and gets it refused.
  fs::rename(mod.game / "winhttp.dll", mod.game / "winhttp.dll.disabled");
  auto record = launch("halcyron.example.net", 0);
  ASSERT_TRUE(record) << record.error().message("h");
  EXPECT_FALSE(record->connect_target_written);
  EXPECT_FALSE(fs::exists(mod.game / "BepInEx/config"));
  EXPECT_EQ(opener_calls(), 1u);
}

TEST_F(Launch, RefusalsComeBeforeAnythingIsOpened) {
  mod.install();
  EXPECT_EQ(launch("halcyron.example.net", 0).error().message("h"), "invalid input: port must be 1-65535");
  EXPECT_EQ(launch("bad host", 7777).error().message("h"), "invalid input: invalid host: \"bad host\"");
  // Set after the first two refusals, so those are due to the port and the host alone.
  mod.platform.processes_ = {{"Quorvale.exe", "Z:\\games\\Quorvale\\Quorvale.exe"}};
  EXPECT_EQ(launch().error().kind, ErrorKind::game_running);
  EXPECT_EQ(opener_calls(), 0u);
  EXPECT_FALSE(fs::exists(mod.game / "BepInEx/config/rizev.quorvale.client.cfg"));
  // The process list still names a running game, yet the wrong folder is what gets reported.
  auto elsewhere = launch_game_direct_connect(mod.ctx, LaunchTarget{mod.tmp / "nothing", "h", 1});
  EXPECT_EQ(elsewhere.error().kind, ErrorKind::invalid_game_dir);
}

TEST_F(Launch, OpenerFailures) {
  mod.platform.tools_["xdg-open"] = [](const std::string&, const std::vector<std::string>&) {
    return RunResult(RunOutput{.exit_code = 3});
  };
  // An opener that ran but returned 3 and one that could not be started give different messages.
  // The mod is not installed here, and the launch still gets as far as the opener.
  EXPECT_EQ(launch().error().message("h"),
            "could not launch the game: Steam did not accept steam://rungameid/480 (is Steam installed?)");
  mod.platform.tools_.clear();
  EXPECT_EQ(launch().error().message("h"),
            "could not launch the game: could not run xdg-open: No such file or directory (os error 2)");
  // The launch message is logged once the opener has succeeded, so two failures leave nothing.
  EXPECT_TRUE(log.empty());
}

TEST(PrepareLaunch, DefaultsAndTheEmptyFolder) {
  ModFolder mod;
  // Spaces around the folder are trimmed, and host and port fall back to their defaults.
  auto target = prepare_launch(mod.ctx, "  " + mod.game.string() + " ", std::nullopt, std::nullopt);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->game_dir, mod.game);
  EXPECT_EQ(target->host, "halcyron.example.net");
  EXPECT_EQ(target->port, 15569);
  // A blank folder is an error of its own and does not start the search that leaving the folder
  // out does.
  EXPECT_EQ(prepare_launch(mod.ctx, "   ", "h", 1).error().message("h"), "invalid input: game folder is empty");
  // No folder given and no Steam: discovery's error.
  EXPECT_EQ(prepare_launch(mod.ctx, std::nullopt, "h", 1).error().kind, ErrorKind::steam_not_found);
}

}  // namespace
}  // namespace qmm
