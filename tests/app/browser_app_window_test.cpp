// Which browser shows the app window (the Windows window, the Linux
// window's fallback) and how it is started, from the platform's registry and
// environment answers.
#include <gtest/gtest.h>

#include <set>

#include "app/window/browser_app_window.h"
#include "base/paths.h"
#include "testing/fake_platform.h"

namespace qmm {
namespace {

const std::string kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

std::string found(const testing::FakePlatform& platform, const std::set<std::string>& present) {
  auto browser =
      find_app_browser(platform, [&](const std::filesystem::path& p) { return present.contains(from_fs_path(p)); });
  return browser ? from_fs_path(*browser) : "default browser";
}

TEST(AppWindow, EdgeFirstThenChromeRegisteredOrInTheUsualFolders) {
  testing::FakePlatform platform;
  platform.family_ = OsFamily::windows;
  platform.env_["ProgramFiles(x86)"] = "C:\\Program Files (x86)";
  platform.env_["ProgramFiles"] = "C:\\Program Files";
  platform.env_["LOCALAPPDATA"] = "C:\\Users\\p\\AppData\\Local";
  const std::string edge_folder = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string chrome_user = "C:\\Users\\p\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe";

  EXPECT_EQ(found(platform, {}), "default browser");
  EXPECT_EQ(found(platform, {chrome_user}), chrome_user);
  EXPECT_EQ(found(platform, {chrome_user, edge_folder}), edge_folder);

  // Registered paths come first, per user before per machine; quotes go.
  platform.registry_[{RegistryRoot::local_machine, kAppPaths + "msedge.exe", ""}] = "\"D:\\Edge\\msedge.exe\"";
  platform.registry_[{RegistryRoot::current_user, kAppPaths + "msedge.exe", ""}] = "E:\\Mine\\msedge.exe";
  EXPECT_EQ(found(platform, {edge_folder, "D:\\Edge\\msedge.exe"}), "D:\\Edge\\msedge.exe");
  EXPECT_EQ(found(platform, {edge_folder, "D:\\Edge\\msedge.exe", "E:\\Mine\\msedge.exe"}), "E:\\Mine\\msedge.exe");
  // A registered Edge that is gone: on to the folders, then to Chrome.
  EXPECT_EQ(found(platform, {chrome_user}), chrome_user);
}

TEST(AppWindow, LinuxChromiumFamilyOnPathThenFlatpaks) {
  testing::FakePlatform platform;
  platform.env_["PATH"] = "/home/p/bin::relative:/usr/bin";
  platform.home_ = "/home/p";
  EXPECT_EQ(found(platform, {}), "default browser");
  // Chromium before Chrome before Brave before Edge, whatever the folder;
  // PATH's order within one name; empty and relative entries never count.
  EXPECT_EQ(found(platform, {"/usr/bin/microsoft-edge", "/usr/bin/brave-browser"}), "/usr/bin/brave-browser");
  EXPECT_EQ(found(platform, {"/usr/bin/google-chrome", "/home/p/bin/chromium", "/usr/bin/chromium"}),
            "/home/p/bin/chromium");
  EXPECT_EQ(found(platform, {"relative/chromium", "/usr/bin/microsoft-edge"}), "/usr/bin/microsoft-edge");
  // Flatpaks only after every native browser, the player's own first.
  const std::string user_flatpak = "/home/p/.local/share/flatpak/exports/bin/org.chromium.Chromium";
  const std::string system_flatpak = "/var/lib/flatpak/exports/bin/org.chromium.Chromium";
  EXPECT_EQ(found(platform, {system_flatpak, user_flatpak, "/usr/bin/microsoft-edge-stable"}),
            "/usr/bin/microsoft-edge-stable");
  EXPECT_EQ(found(platform, {system_flatpak, user_flatpak}), user_flatpak);
  EXPECT_EQ(found(platform, {"/var/lib/flatpak/exports/bin/com.brave.Browser", system_flatpak}), system_flatpak);
  platform.env_["XDG_DATA_HOME"] = "/data";
  EXPECT_EQ(found(platform, {user_flatpak, "/data/flatpak/exports/bin/com.google.Chrome"}),
            "/data/flatpak/exports/bin/com.google.Chrome");
}

TEST(AppWindow, OwnProfileAndAppWindowArguments) {
  testing::FakePlatform platform;
  platform.family_ = OsFamily::windows;
  const Settings settings{.identifier = "rizev.quorvale.installer"};
  EXPECT_EQ(browser_profile_dir(platform, settings), std::nullopt);
  platform.env_["LOCALAPPDATA"] = "/local";
  const auto profile = browser_profile_dir(platform, settings);
  ASSERT_TRUE(profile);
  EXPECT_EQ(*profile, std::filesystem::path("/local") / "rizev.quorvale.installer" / "browser");

  const std::vector<std::string> expected = {
      "--app=http://127.0.0.1:5/#qmm-ticket=t",
      "--user-data-dir=" + from_fs_path(*profile),
      "--window-size=440,680",
      "--no-first-run",
      "--no-default-browser-check",
  };
  EXPECT_EQ(app_window_arguments("http://127.0.0.1:5/#qmm-ticket=t", *profile), expected);

  // Linux: below the companion's data folder.
  platform.family_ = OsFamily::posix;
  platform.roaming_ = "/data";
  EXPECT_EQ(browser_profile_dir(platform, settings),
            std::filesystem::path("/data") / "rizev.quorvale.installer" / "browser");
}

}  // namespace
}  // namespace qmm
