/*
 * Checks whether Steam launch options make Wine load the game's own copy of a DLL first. The first
 * test gives option strings straight to the parser; the second writes localconfig.vdf files for
 * several accounts and asks through a Context, where one matching account is enough for a yes.
 */
#include <gtest/gtest.h>

#include "base/paths.h"
#include "proton/launch_options.h"
#include "steam/steam_sandbox.h"
#include "testing/host.h"

namespace qmm {
namespace {

using testing::kTestAppId;
using testing::kWindowsHost;
using testing::SteamSandbox;
using testing::write_file;

TEST(LaunchOptions, TellsWhetherTheProxyIsNativeFirst) {
  struct Case {
    const char* options;
    bool native_first;
  };
  // Only a WINEDLLOVERRIDES assignment before %command% counts. Entries are split at semicolons
  // and may name several DLLs: in "d3d11,winhttp=n,b;dxgi=b" the first entry gives both d3d11 and
  // winhttp the order n,b. Case and a .dll ending are ignored, but "winhttpx" is another name. An
  // empty order is not native first.
  const Case cases[] = {
      {"WINEDLLOVERRIDES=\"winhttp=n,b\" %command%", true},
      {"WINEDLLOVERRIDES=\"winhttp=native,builtin\" %command%", true},
      {"WINEDLLOVERRIDES='WINHTTP.dll=n' %command% -windowed", true},
      {"WINEDLLOVERRIDES=\"d3d11,winhttp=n,b;dxgi=b\" %command%", true},
      {"WINEDLLOVERRIDES=dxgi=n;winhttp=n,b %command%", true},
      {"gamemoderun env WINEDLLOVERRIDES=\"winhttp=n,b\" mangohud %command%", true},
      {"\"WINEDLLOVERRIDES=winhttp=n,b\" %command%", true},
      {"WINEDLLOVERRIDES=\"winhttp=b,n\" %command%", false},
      {"WINEDLLOVERRIDES=\"winhttp=\" %command%", false},
      {"WINEDLLOVERRIDES=\"winhttp=n,b;winhttp=b\" %command%", false},  // the later entry wins
      {"WINEDLLOVERRIDES=\"version=n,b\" %command%", false},
      {"WINEDLLOVERRIDES=\"winhttpx=n,b\" %command%", false},
      {"MY_WINEDLLOVERRIDES=\"winhttp=n,b\" %command%", false},
      {"%command% WINEDLLOVERRIDES=\"winhttp=n,b\"", false},  // an argument of the game
      {"WINEDLLOVERRIDES=\"winhttp=n,b\"", false},            // no %command%: arguments too
      {"PROTON_LOG=1 %command%", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(launch_options_prefer_native(c.options, "winhttp.dll"), c.native_first);
  }
}

TEST(LaunchOptions, ReadsEveryAccountsLocalConfig) {
  if (kWindowsHost) GTEST_SKIP() << "Steam's Linux layout";
  SteamSandbox box;
  box.add_steam_game();
  Context ctx(Settings{"h", kTestAppId, 15569, "1.3.8", "id"}, box.platform);
  // Each file also gives app 7 an override for "version", so reading the wrong app's options would
  // turn the "version" checks true.
  const auto localconfig = [&](const std::string& account, const std::string& apps, const std::string& options) {
    write_file(box.steam_root() / "userdata" / account / "config/localconfig.vdf",
               "\"UserLocalConfigStore\"\n{\n \"Software\" { \"valve\" { \"Steam\" { \"" + apps + "\" {\n  \"" +
                   std::to_string(kTestAppId) + "\" { \"LaunchOptions\" \"" + options +
                   "\" }\n  \"7\" { \"LaunchOptions\" "
                   "\"WINEDLLOVERRIDES=\\\"version=n,b\\\" %command%\" }\n } } } }\n}\n");
  };
  EXPECT_FALSE(steam_launch_options_prefer_native(ctx, "winhttp"));  // no userdata at all

  localconfig("1001", "apps", "PROTON_LOG=1 %command%");
  // This account's file breaks off in the middle. It must count as having no options and must not
  // hide the other accounts.
  write_file(box.steam_root() / "userdata/1002/config/localconfig.vdf", "\"UserLocalConfigStore\" { \"Software\"");
  EXPECT_FALSE(steam_launch_options_prefer_native(ctx, "winhttp"));
  EXPECT_FALSE(steam_launch_options_prefer_native(ctx, "version"));  // another app's options

  // The section is spelled "Apps" here and "apps" above; both have to be found.
  localconfig("1003", "Apps", "WINEDLLOVERRIDES=\\\"winhttp=n,b\\\" %command%");
  EXPECT_TRUE(steam_launch_options_prefer_native(ctx, "winhttp"));
  EXPECT_FALSE(steam_launch_options_prefer_native(ctx, "version"));
}

}  // namespace
}  // namespace qmm
