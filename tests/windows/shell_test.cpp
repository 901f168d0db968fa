// The Windows executable as a player starts it: the page in an app window of
// the browser registered as Edge (a stand-in here), else the default
// browser; the companion ends by itself once the page is gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/windows_text.h"
#include "testing/temp_dir.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;

const std::string kIdentifier = "rizev.quorvale.installer";
const std::string kEdgeKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe)";
// The machine's http handler, which HKEY_CLASSES_ROOT shows.
const std::string kHttpCommand = R"(Software\Classes\http\shell\open\command)";

fs::path this_folder() { return make_os_platform(0, nullptr)->executable_path()->parent_path(); }
// Two levels up from the test's own folder, so build/tests/windows leads to build.
fs::path release_binary() { return this_folder().parent_path().parent_path() / "QuorvaleModManager.exe"; }
fs::path standin_browser() { return this_folder() / "standin_browser.exe"; }

// An empty value removes the variable, because SetEnvironmentVariableW deletes it when given a
// null pointer. Child processes inherit the environment as it is when they start, so values must
// be set before start_companion.
void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(win::widen(name).c_str(), value.empty() ? nullptr : win::widen(value).c_str());
}

// OpenMutexW does not create a missing mutex, so asking leaves no mark behind. The handle is
// closed at once because an open one would itself keep the mutex alive.
bool mark_held() {
  HANDLE mark = OpenMutexW(SYNCHRONIZE, FALSE, win::widen("Local\\" + kIdentifier).c_str());
  if (mark == nullptr) return false;
  CloseHandle(mark);
  return true;
}

class WindowShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_env("LOCALAPPDATA", from_fs_path(box / "Local"));
    set_env("QMM_STANDIN_BROWSER_LOG", from_fs_path(log_file()));
    set_env("QMM_STANDIN_MARK", kIdentifier);
    // Read before a test replaces the handler: the registry is machine-wide and outlives this
    // process, so TearDown needs the old command to put back.
    saved_http = make_os_platform(0, nullptr)->registry_string(RegistryRoot::local_machine, kHttpCommand, "");
  }
  // The result of the delete is ignored because just the Edge test adds that key; after the others
  // there is nothing to remove. A key left behind would give the default-browser tests an Edge to
  // find.
  void TearDown() override {
    (void)os::spawn_collect("reg", {"delete", kEdgeKey, "/f"});
    if (saved_http) set_http_handler(*saved_http);
    set_env("QMM_STANDIN_BROWSER_LOG", "");
    set_env("QMM_STANDIN_MARK", "");
  }

  fs::path log_file() const { return box / "browser.log"; }
  // A log that was not written gives an empty list, so callers check the size before they index.
  std::vector<std::string> browser_log() const {
    std::ifstream in(log_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // A failed ASSERT leaves this helper but not the calling test, which runs on with the failure
  // recorded.
  static void set_http_handler(const std::string& command) {
    auto set = os::spawn_collect("reg", {"add", "HKLM\\" + kHttpCommand, "/ve", "/d", command, "/f"});
    ASSERT_TRUE(set && set->exit_code == 0);
  }
  // The old log goes first, so a second run in the same test cannot pass on lines from the first.
  // A companion that does not start yields exit code -1, which fails the callers' exit code checks
  // too.
  RunOutput start_companion(const std::vector<std::string>& args) {
    fs::remove(log_file());
    auto result = os::spawn_collect(from_fs_path(release_binary()), args);
    EXPECT_TRUE(result) << (result ? "" : result.error().describe());
    return result.value_or(RunOutput{.exit_code = -1});
  }

  TempDir box;
  std::optional<std::string> saved_http;
};

// What the stand-in saw of a working page, after its arguments.
std::vector<std::string> page_checks(bool play) {
  return {"mark held",    "page 200",
          "settings 200", "session 200",
          "events open",  std::string("launch_args {\"kind\":\"value\",\"payload\":") + (play ? "true" : "false") + "}",
          "done"};
}

TEST_F(WindowShellTest, ShowsThePageInAnEdgeAppWindowAndEndsWhenItIsGone) {
  auto registered = os::spawn_collect("reg", {"add", kEdgeKey, "/ve", "/d", from_fs_path(standin_browser()), "/f"});
  ASSERT_TRUE(registered && registered->exit_code == 0);
  const std::string profile = from_fs_path(box / "Local" / kIdentifier / "browser");
  for (const bool play : {false, true}) {
    // The Start-menu entry starts it bare, the Play shortcut with --play.
    const RunOutput run = start_companion(play ? std::vector<std::string>{"--play"} : std::vector<std::string>{});
    EXPECT_EQ(run.exit_code, 0) << run.err;  // ended by itself once the page closed
    const auto log = browser_log();
    // Guards log[0] to log[4] and the begin() + 5 below. A good run has 12 lines: five arguments,
    // then the seven of page_checks.
    ASSERT_GE(log.size(), 5u) << run.err;
    EXPECT_TRUE(log[0].starts_with("arg --app=http://127.0.0.1:")) << log[0];
    EXPECT_NE(log[0].find("/index.html#qmm-ticket="), std::string::npos) << log[0];
    EXPECT_EQ(log[1], "arg --user-data-dir=" + profile);
    EXPECT_EQ(log[2], "arg --window-size=440,680");
    EXPECT_EQ(log[3], "arg --no-first-run");
    EXPECT_EQ(log[4], "arg --no-default-browser-check");
    EXPECT_EQ(std::vector<std::string>(log.begin() + 5, log.end()), page_checks(play));
    EXPECT_TRUE(fs::is_directory(to_fs_path(profile)));
  }
  EXPECT_FALSE(mark_held());
}

TEST_F(WindowShellTest, WithoutEdgeOrChromeTheDefaultBrowserShowsThePage) {
  // Windows puts the address in place of %1. The quotes keep a path with spaces in one piece.
  set_http_handler("\"" + from_fs_path(standin_browser()) + "\" \"%1\"");
  const RunOutput run = start_companion({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto log = browser_log();
  ASSERT_GE(log.size(), 1u) << run.err;
  EXPECT_TRUE(log[0].starts_with("arg http://127.0.0.1:")) << log[0];
  EXPECT_NE(log[0].find("#qmm-ticket="), std::string::npos) << log[0];
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), page_checks(false));
}

TEST_F(WindowShellTest, NoBrowserAtAllEndsWithTheFailureText) {
  // Nothing creates missing.exe in the fresh folder, so a handler is registered but cannot be
  // started.
  set_http_handler("\"" + from_fs_path(box / "missing.exe") + "\" \"%1\"");
  const RunOutput run = start_companion({});
  EXPECT_EQ(run.exit_code, 1);
  // Started with pipes it says so there; a player gets a message box.
  EXPECT_NE(run.err.find("error while running Halcyron.example.net installer\nNo browser could be started"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(mark_held());
}

TEST(WindowsExecutable, IsAProgramWithoutAConsoleWindow) {
  std::ifstream in(release_binary(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string image = bytes.str();
  // Makes sure the four bytes at 0x3c exist before they are read.
  ASSERT_GT(image.size(), 0x200u);
  std::uint32_t header = 0;
  // The DOS header stores the offset of the PE signature here. memcpy reads it from the character
  // buffer without alignment concerns.
  std::memcpy(&header, image.data() + 0x3c, sizeof header);
  // PE signature, file header (20 bytes), then Subsystem at offset 68 of the
  // optional header.
  std::uint16_t subsystem = 0;
  // The sum is 92 bytes past the signature's start: with header at 0x80, the field is read at
  // 0xDC. Offset 68 holds for both 32-bit and 64-bit optional headers.
  std::memcpy(&subsystem, image.data() + header + 4 + 20 + 68, sizeof subsystem);
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace qmm::testing
