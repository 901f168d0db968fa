/*
 * Checks the edits made to BepInEx .cfg files, first on text alone through set_cfg_values and
 * loader_console_disabled, then through the functions that read and write the files below a game
 * folder. The tables compare the whole resulting text, so a comment, blank line, line end or
 * byte-order mark changed elsewhere fails as well. The file tests also check that a file which is
 * not UTF-8, or cannot be replaced, gives an io error and keeps its bytes.
 */
#include <gtest/gtest.h>

#if !QMM_TEST_HOST_WINDOWS
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/paths.h"
#include "bepinex/cfg.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Both settings share a section, so one call can replace one line and insert another. Where both
// are missing, they are added in this order.
const std::vector<CfgSetting> kCaps = {{"Progression", "MaxLevelCap", "70"},
                                       {"Progression", "MaxSkillPointsCap", "150"}};

// Sections and keys match whatever their case. A matching line is rewritten whole as "Key = value"
// in the caller's spelling, a missing key goes behind the last line of its section that is not
// blank, and a missing section is added at the end of the text.
TEST(SetCfgValues, EditsOnlyTheLinesItIsAbout) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<CfgSetting> settings;
    std::string expected;
  };
  // Some rows traced: "maxlevelcap=1" becomes "MaxLevelCap = 70" while its spaced header stays as
  // typed. With x = 1 and x = 2 in one section, setting X to 9 changes the first and leaves the
  // second. A last line without a line feed gains one. In the CRLF row the new section B, its
  // blank lines and its setting all end in CRLF, taken from the text around them.
  const Case cases[] = {
      {"empty text", "", kCaps, "[Progression]\n\nMaxLevelCap = 70\nMaxSkillPointsCap = 150\n"},
      {"plugin's own file: replace one, insert the other before the blank lines",
       "## header\n\n[Progression]\n\n## Highest level\n# Setting type: Int32\nMaxLevelCap = 100\n\n\n[Connect]\nHost "
       "= x\n",
       kCaps,
       "## header\n\n[Progression]\n\n## Highest level\n# Setting type: Int32\nMaxLevelCap = 70\nMaxSkillPointsCap = "
       "150\n\n\n[Connect]\nHost = x\n"},
      {"lower-case key and section, spaced header",
       "  [progression]  \nmaxlevelcap=1\n",
       {kCaps[0]},
       "  [progression]  \nMaxLevelCap = 70\n"},
      {"commented-out setting is not replaced",
       "[Progression]\n# MaxLevelCap = 100\n",
       {kCaps[0]},
       "[Progression]\n# MaxLevelCap = 100\nMaxLevelCap = 70\n"},
      {"key only matches inside its own section",
       "[Other]\nMaxLevelCap = 1\n[Progression]\n",
       {kCaps[0]},
       "[Other]\nMaxLevelCap = 1\n[Progression]\nMaxLevelCap = 70\n"},
      {"empty section: inserted right after the header",
       "[Progression]\n\n\n[Next]\n",
       {kCaps[0]},
       "[Progression]\nMaxLevelCap = 70\n\n\n[Next]\n"},
      {"no final line feed", "[Progression]\nMaxLevelCap = 1", {kCaps[0]}, "[Progression]\nMaxLevelCap = 70\n"},
      {"CRLF stays CRLF, added lines too",
       "[A]\r\nx = 1\r\n",
       {{"A", "x", "2"}, {"B", "y", "3"}},
       "[A]\r\nx = 2\r\n\r\n[B]\r\n\r\ny = 3\r\n"},
      {"byte-order mark: the section behind it is found, the mark stays",
       "\xEF\xBB\xBF[Progression]\nMaxLevelCap = 1\n",
       {kCaps[0]},
       "\xEF\xBB\xBF[Progression]\nMaxLevelCap = 70\n"},
      {"byte-order mark and CRLF", "\xEF\xBB\xBF[Progression]\r\nMaxLevelCap = 1\r\n", kCaps,
       "\xEF\xBB\xBF[Progression]\r\nMaxLevelCap = 70\r\nMaxSkillPointsCap = 150\r\n"},
      {"byte-order mark alone", "\xEF\xBB\xBF", {kCaps[0]}, "\xEF\xBB\xBF[Progression]\n\nMaxLevelCap = 70\n"},
      {"missing section appended after a blank line already there",
       "[A]\nx = 1\n\n",
       {{"B", "y", "3"}},
       "[A]\nx = 1\n\n[B]\n\ny = 3\n"},
      {"first matching line only, lines without = passed over",
       "[A]\nnoise\nx = 1\nx = 2\n",
       {{"A", "X", "9"}},
       "[A]\nnoise\nX = 9\nx = 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set_cfg_values(c.text, c.settings), c.expected);
  }
}

TEST(PluginConfig, CreatedWithThePluginsHeaderAndStableOnRewrite) {
  TempDir dir;
  // Nothing exists below the folder yet, so the call has to create BepInEx/config as well as the
  // file.
  ASSERT_TRUE(write_plugin_config(dir.path(), 100, 200));
  const fs::path file = dir / "BepInEx/config/rizev.quorvale.client.cfg";
  const std::string expected =
      "## Settings file was created by plugin QuorvaleRizev Client Expansion v1.0.0\n"
      "## Plugin GUID: rizev.quorvale.client\n"
      "\n"
      "[Progression]\n"
      "\n"
      "MaxLevelCap = 100\n"
      "MaxSkillPointsCap = 200\n";
  EXPECT_EQ(read_file(file), expected);
  // Writing the same values again must find the lines it wrote before; a second header or a
  // doubled key would show in the comparison.
  ASSERT_TRUE(write_plugin_config(dir.path(), 100, 200));
  EXPECT_EQ(read_file(file), expected);

  // The file exists by now, so its text stays in front unchanged. Both settings fall into the one
  // new section, whose header is written once.
  ASSERT_TRUE(
      write_plugin_settings(dir.path(), {{"Connect", "Host", "play.example.net"}, {"Connect", "Port", "15569"}}));
  EXPECT_EQ(read_file(file), expected + "\n[Connect]\n\nHost = play.example.net\nPort = 15569\n");
}

TEST(PluginConfig, AFileThatIsNotUtf8IsAnErrorAndStaysUntouched) {
  TempDir dir;
  const fs::path file = dir / "BepInEx" / "config" / "rizev.quorvale.client.cfg";
  // FF and FE are invalid in UTF-8. Decoding them to replacement characters and saving the result
  // would destroy the original bytes, so the call has to give up before it writes.
  write_file(file, "[Progression]\nName = \xff\xfe\n");
  auto r = write_plugin_config(dir.path(), 100, 200);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::io);
  // std::get throws if the payload holds another alternative, so this line also checks that the
  // error carries a Failure. Its context names the step and the file.
  const std::string& context = std::get<CommandError::Failure>(r.error().payload).context;
  EXPECT_TRUE(context.starts_with("reading " + from_fs_path(file))) << context;
  EXPECT_EQ(read_file(file), "[Progression]\nName = \xff\xfe\n");
}

// The key Enabled also occurs in other sections, so the edit must stay inside the console section:
// Logging.Disk keeps its true. Where the section is missing it is added at the end, so
// "[General]\nx = 1" first gains its line feed, then a blank line, then the new section.
TEST(LoaderConsole, OnlyTheFirstConsoleSectionIsSwitchedOff) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing there", "", "[Logging.Console]\n\nEnabled = false\n"},
      {"other sections only", "[General]\nx = 1", "[General]\nx = 1\n\n[Logging.Console]\n\nEnabled = false\n"},
      {"enabled true, then another section with Enabled",
       "[Logging.Console]\n# comment\nenabled=true\n\n[Logging.Disk]\nEnabled = true\n",
       "[Logging.Console]\n# comment\nEnabled = false\n\n[Logging.Disk]\nEnabled = true\n"},
      {"no Enabled line: added right before the next header", "[logging.console]\nLogLevels = All\n[Next]\n",
       "[logging.console]\nLogLevels = All\nEnabled = false\n[Next]\n"},
      {"section at the end without Enabled", "[Logging.Console]\nLogLevels = All",
       "[Logging.Console]\nLogLevels = All\nEnabled = false\n"},
      {"byte-order mark and CRLF kept, no second section", "\xEF\xBB\xBF[Logging.Console]\r\nEnabled = true\r\n",
       "\xEF\xBB\xBF[Logging.Console]\r\nEnabled = false\r\n"},
      {"second console section left alone", "[Logging.Console]\nEnabled = true\n[Logging.Console]\nEnabled = true\n",
       "[Logging.Console]\nEnabled = false\n[Logging.Console]\nEnabled = true\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loader_console_disabled(c.text), c.expected);
  }
}

// The value returned says whether the file was changed. The steps share one file and take it
// through four states: missing, already off, switched on, and not valid UTF-8.
TEST(LoaderConsole, WritesOnlyWhenSomethingChanges) {
  TempDir dir;
  const fs::path file = dir / "BepInEx/config/BepInEx.cfg";
  auto changed = disable_loader_console(dir.path());
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(read_file(file), "[Logging.Console]\n\nEnabled = false\n");

  // Already off, with CRLF line ends: not rewritten (the CRLF stay).
  const std::string crlf = "[Logging.Console]\r\nEnabled = false\r\n\r\n[Logging.Disk]\r\nEnabled = true\r\n";
  write_file(file, crlf);
  changed = disable_loader_console(dir.path());
  ASSERT_TRUE(changed);
  // False alone would not prove that the file was left alone, so its bytes are compared as well.
  EXPECT_FALSE(*changed);
  EXPECT_EQ(read_file(file), crlf);

  write_file(file, "[Logging.Console]\r\nEnabled = true\r\n");
  changed = disable_loader_console(dir.path());
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(read_file(file), "[Logging.Console]\r\nEnabled = false\r\n");  // the file's own line ends
  EXPECT_FALSE(fs::exists(dir / "BepInEx/config/BepInEx.cfg.tmp"));

  // C3 opens a two-byte sequence and 28 cannot continue it. The file is refused although the bad
  // bytes stand in a comment, as the text is judged as a whole.
  const std::string not_utf8 = "[Logging.Console]\nEnabled = true\n# \xc3\x28\n";
  write_file(file, not_utf8);
  changed = disable_loader_console(dir.path());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, ErrorKind::io);
  EXPECT_EQ(read_file(file), not_utf8);
}

#if !QMM_TEST_HOST_WINDOWS
TEST(LoaderConsole, AWriteFailureNamesTheTemporaryFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  TempDir dir;
  const fs::path config = dir / "BepInEx/config";
  write_file(config / "BepInEx.cfg", "[Logging.Console]\nEnabled = true\n");
  // Mode 0555 still allows listing and entering the folder, so the old file can be read and the
  // failure falls on the write.
  ASSERT_EQ(chmod(config.c_str(), 0555), 0);  // no temporary file can be made beside it
  auto changed = disable_loader_console(dir.path());
  // Restored before the first assertion on the result, since a failing ASSERT leaves the test at
  // once and the folder would stay write-protected, with its contents impossible to delete.
  chmod(config.c_str(), 0755);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, ErrorKind::io);
  const std::string& context = std::get<CommandError::Failure>(changed.error().payload).context;
  // Only the start and the end of the temporary name are compared; what stands between them is
  // left open.
  EXPECT_TRUE(context.starts_with("writing " + from_fs_path(config / "BepInEx.cfg") + ".") && context.ends_with(".tmp"))
      << context;
  // The new text goes to a temporary file first, so a failure there leaves the old settings whole.
  EXPECT_EQ(read_file(config / "BepInEx.cfg"), "[Logging.Console]\nEnabled = true\n");
}
#endif

}  // namespace
}  // namespace qmm
