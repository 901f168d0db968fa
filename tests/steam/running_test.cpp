/*
 * Checks how a running game is detected on each platform. On Windows is_game_running runs tasklist
 * and looks for the image name in its output; on Linux it looks through the process table and
 * starts no tool. The two matching rules are tested alone on fixed input first, then through a
 * FakePlatform that supplies the tool result or the process list.
 */
#include <gtest/gtest.h>

#include "steam/discovery.h"
#include "steam/running.h"
#include "system/system_rules.h"
#include "testing/fake_platform.h"

namespace qmm {
namespace {

using testing::FakePlatform;

// A row counts by its image name, in any letter case. The third case has bytes that are not valid
// UTF-8 in another column, which must not stop the match.
TEST(TasklistShowsImage, FoldsCaseAndIgnoresTheNoMatchNotice) {
  const std::pair<std::string_view, bool> cases[] = {
      {"\"Quorvale.exe\",\"4242\",\"Console\",\"1\",\"1,234,567 K\"\r\n", true},
      {"\"QUORVALE.EXE\",\"4242\",\"Console\",\"1\",\"1 K\"\r\n", true},
      {"\"quorvale.exe\",\"1\",\"\xFF\xFE\",\"1\",\"1 K\"", true},
      {"INFO: No tasks are running which match the specified criteria.\r\n", false},
      {"", false},
  };
  for (const auto& [output, running] : cases) EXPECT_EQ(tasklist_shows_image(output, kGameExeName), running) << output;
}

TEST(IsGameRunning, WindowsAsksTasklistAndTreatsFailureAsClosed) {
  FakePlatform fake;
  fake.family_ = OsFamily::windows;
  Context ctx(Settings{"h", 1, 15569, "1.3.8", "id"}, fake);
  EXPECT_FALSE(is_game_running(ctx));  // tasklist cannot be started

  fake.tools_["tasklist"] = [](const std::string&, const std::vector<std::string>&) -> RunResult {
    // The exit code is 1 although the output lists the game. The output decides, so the answer
    // below is still true.
    return RunOutput{1, "\"Quorvale.exe\",\"4242\"\r\n", "ERROR: ignored"};
  };
  EXPECT_TRUE(is_game_running(ctx));
  const auto calls = fake.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().first, "tasklist");
  // The filter limits the rows to the game's image, and /FO CSV with /NH gives quoted rows without
  // a header line.
  EXPECT_EQ(calls.back().second, (std::vector<std::string>{"/FI", "IMAGENAME eq Quorvale.exe", "/FO", "CSV", "/NH"}));
}

// Either the process name or the last component of the program path has to equal the image name,
// ignoring case and accepting both separators. The whole component must match, so "myQuorvale.exe"
// and "Quorvale.exe.sh" do not.
TEST(ProcessesShowImage, NameOrProgramIsTheImage) {
  const std::pair<ProcessEntry, bool> cases[] = {
      {{"Quorvale.exe", ""}, true},
      {{"QUORVALE.EXE", ""}, true},
      {{"wine64-preload", "Z:\\home\\ann\\Steam Library\\steamapps\\common\\Quorvale\\Quorvale.exe"}, true},
      {{"reaper", "/home/ann/Steam Library/steamapps/common/Quorvale/quorvale.EXE"}, true},
      {{"Quorvale.exe", "C:\\Games\\Quorvale.exe"}, true},
      // Programs that only name the game among their arguments are not the game.
      {{"vim", "vim"}, false},
      {{"python3", "/usr/bin/python3"}, false},
      {{"nautilus", "nautilus"}, false},
      {{"Quorvale.ex", "Quorvale"}, false},
      {{"bash", "/home/ann/myQuorvale.exe"}, false},
      {{"sh", "/home/ann/Quorvale.exe.sh"}, false},
  };
  for (const auto& [process, running] : cases) {
    // An unrelated process comes first so that a check which stopped at the first entry would
    // fail.
    EXPECT_EQ(processes_show_image({{"systemd", "/sbin/init"}, process}, kGameExeName), running) << process.program;
  }
  EXPECT_FALSE(processes_show_image({}, kGameExeName));
}

TEST(IsGameRunning, LinuxReadsTheProcessTable) {
  FakePlatform fake;
  Context ctx(Settings{"h", 1, 15569, "1.3.8", "id"}, fake);
  fake.processes_ = {{"bash", "bash"}};
  EXPECT_FALSE(is_game_running(ctx));
  fake.processes_.push_back({"Quorvale.exe", "Z:\\x\\Quorvale.exe"});
  EXPECT_TRUE(is_game_running(ctx));
  EXPECT_TRUE(fake.calls().empty());  // no tool is run on Linux
}

}  // namespace
}  // namespace qmm
