// Which browser shows the Windows window and how it is started, from the
// platform's registry and environment answers.
#include <gtest/gtest.h>

#include <set>

#include "app/app_window.h"
#include "base/paths.h"
#include "support/fake_platform.h"

namespace qmm {
namespace {

const std::string kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// Runs the lookup against a pretend disk: the predicate says yes only for paths in present, so the
// result does not depend on the browsers of the test machine. No match becomes the text "default
// browser", which lets the expectations compare plain strings.
std::string found(const testing::FakePlatform& platform, const std::set<std::string>& present) {
  auto browser = find_app_browser(platform, [&](const std::filesystem::path& p) { return present.contains(from_fs_path(p)); });
  return browser ? from_fs_path(*browser) : "default browser";
}

TEST(AppWindow, EdgeFirstThenChromeRegisteredOrInTheUsualFolders) {
  testing::FakePlatform platform;
  platform.env_["ProgramFiles(x86)"] = "C:\\Program Files (x86)";
  platform.env_["ProgramFiles"] = "C:\\Program Files";
  platform.env_["LOCALAPPDATA"] = "C:\\Users\\p\\AppData\\Local";
  const std::string edge_folder = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string chrome_user = "C:\\Users\\p\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe";

  EXPECT_EQ(found(platform, {}), "default browser");
  EXPECT_EQ(found(platform, {chrome_user}), chrome_user);
  // Both programs exist, so this shows the order: Edge in the machine's folder wins over Chrome in
  // the user's own.
  EXPECT_EQ(found(platform, {chrome_user, edge_folder}), edge_folder);

  // Registered paths come first, per user before per machine; quotes go.
  platform.registry_[{RegistryRoot::local_machine, kAppPaths + "msedge.exe", ""}] = "\"D:\\Edge\\msedge.exe\"";
  platform.registry_[{RegistryRoot::current_user, kAppPaths + "msedge.exe", ""}] = "E:\\Mine\\msedge.exe";
  // The per-user entry names a path that is not in present, so the search moves on to the
  // machine's entry, found only once its quotes are stripped. The next line adds the per-user
  // path, and that one wins.
  EXPECT_EQ(found(platform, {edge_folder, "D:\\Edge\\msedge.exe"}), "D:\\Edge\\msedge.exe");
  EXPECT_EQ(found(platform, {edge_folder, "D:\\Edge\\msedge.exe", "E:\\Mine\\msedge.exe"}), "E:\\Mine\\msedge.exe");
  // A registered Edge that is gone: on to the folders, then to Chrome.
  EXPECT_EQ(found(platform, {chrome_user}), chrome_user);
}

TEST(AppWindow, OwnProfileAndAppWindowArguments) {
  testing::FakePlatform platform;
  const Settings settings{.identifier = "rizev.quorvale.installer"};
  // Without LOCALAPPDATA there is no folder to build on, so the answer is empty rather than a
  // relative path.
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
  // Whole vectors are compared, which pins the order and number of switches; the address must keep
  // its fragment.
  EXPECT_EQ(app_window_arguments("http://127.0.0.1:5/#qmm-ticket=t", *profile), expected);
}

}  // namespace
}  // namespace qmm
