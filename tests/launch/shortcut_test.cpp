/*
 * Checks the desktop shortcut that starts the game through this app with --play. The argument test
 * and the generated texts, a PowerShell script and a Linux desktop entry, are compared directly.
 * The PlayShortcut fixture then runs play_shortcut with folders, program path and tools taken from
 * a fake platform. What the player wants is kept as a marker file whose presence means no
 * shortcut, so later calls without a wish follow the earlier choice.
 */
#include <gtest/gtest.h>

#include "testing/host.h"

#include "base/context.h"
#include "launch/shortcut.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::read_file;
using testing::TempDir;

TEST(LaunchArgs, OnlyTheExactWord) {
  struct Case {
    std::vector<std::string> args;
    bool play;
  };
  // The word may stand anywhere among the arguments, but must match whole: other case, a single
  // dash or a space at either end does not count.
  const Case cases[] = {
      {{}, false},        {{"--play"}, true},   {{"--serve", "--play"}, true}, {{"--PLAY"}, false},
      {{"-play"}, false}, {{" --play"}, false}, {{"--play "}, false},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.args_ = c.args;
    EXPECT_EQ(launch_args(platform), c.play) << ::testing::PrintToString(c.args);
  }
}

TEST(ShortcutScript, QuotesDoubledInsideSingleQuotedStrings) {
  // In the next check the literals are split after \x99, because a hex escape takes every hex
  // digit that follows and would swallow the B of "Brien".
  EXPECT_EQ(powershell_single_quoted("C:\\Users\\O'Brien\\q.exe"), "C:\\Users\\O''Brien\\q.exe");
  // PowerShell also ends single-quoted strings at the typographic quotes.
  EXPECT_EQ(powershell_single_quoted("O\xE2\x80\x99"
                                     "Brien"),
            "O\xE2\x80\x99\xE2\x80\x99"
            "Brien");

  // The path as it must appear in the script, with its quote already doubled; the call below gets
  // the plain one. It occurs three times: as target, for the working directory and for the icon.
  const std::string exe = "C:\\Users\\O''Brien\\QuorvaleModManager.exe";
  EXPECT_EQ(shortcut_script(true, "C:\\Users\\O'Brien\\QuorvaleModManager.exe", "halcyron.example.net"),
            "$d=[Environment]::GetFolderPath('Desktop'); $s=(New-Object -ComObject "
            "WScript.Shell).CreateShortcut((Join-Path $d 'Play HALCYRON.lnk')); $s.TargetPath='" +
                exe + "'; $s.Arguments='--play'; $s.WorkingDirectory=(Split-Path '" + exe + "'); $s.IconLocation='" +
                exe +
                ",0'; $s.Description='Play Quorvale on halcyron.example.net (HALCYRON): checks for updates, then "
                "starts the game'; $s.Save()");
  // Removal goes by the link's name, so the program path plays no part. A link that does not exist
  // raises no visible error.
  EXPECT_EQ(shortcut_script(false, "C:\\x.exe", "halcyron.example.net"),
            "$d=[Environment]::GetFolderPath('Desktop'); Remove-Item -LiteralPath (Join-Path $d 'Play HALCYRON.lnk') "
            "-ErrorAction SilentlyContinue");
}

TEST(DesktopEntry, ExecQuotedPathInItsFolder) {
  QMM_SKIP_ON_WINDOWS("the Linux desktop launcher with POSIX permissions");
  EXPECT_EQ(
      desktop_entry("/opt/Halcyron/quorvale-mod-manager", "halcyron.example.net"),
      "[Desktop Entry]\nType=Application\nName=Play HALCYRON\n"
      "Comment=Play Quorvale on halcyron.example.net (HALCYRON): checks for updates, then starts the game\n"
      "Exec=\"/opt/Halcyron/quorvale-mod-manager\" --play\nPath=/opt/Halcyron\nTerminal=false\nCategories=Game;\n");
  // Quotes, $, ` and \ are escaped inside the quotes (a backslash twice more
  // for the value's own escaping); % is doubled so it is no field code.
  const std::string entry = desktop_entry("/home/o'brien/100% \"fun\"/$x`\\/app", "h");
  // A quote gets one backslash for the quoting, which the value's escaping doubles, so two stand
  // before it. A backslash in the path becomes two, then four.
  EXPECT_NE(entry.find("Exec=\"/home/o'brien/100%% \\\\\"fun\\\\\"/\\\\$x\\\\`\\\\\\\\/app\" --play\n"),
            std::string::npos)
      << entry;
  // Path is not quoted, so only the value's own escaping applies: the backslash is doubled, while
  // quotes and % stay as they are.
  EXPECT_NE(entry.find("Path=/home/o'brien/100% \"fun\"/$x`\\\\\n"), std::string::npos) << entry;
}

class PlayShortcut : public ::testing::Test {
 protected:
  PlayShortcut() {
    // Resolves symbolic links in the temporary folder's path, so that paths built from root
    // compare equal to resolved ones. The folder must exist for this.
    root = fs::canonical(tmp.path());
    platform.roaming_ = root / "data";
    platform.exe_ = root / "apps/quorvale-mod-manager";
    platform.desktop_ = root / "Desktop";
    fs::create_directories(root / "Desktop");
  }

  // want is the player's wish: true or false sets it, nullopt follows what the marker says. If the
  // marker's path cannot be determined, that error is returned before anything is created.
  Result<bool> call(std::optional<bool> want) {
    auto marker = shortcut_marker_path(ctx);
    if (!marker) return fail(std::move(marker.error()));
    return play_shortcut(ctx, *marker, want);
  }

  fs::path marker() const { return root / "data/rizev.quorvale.installer/no-play-shortcut"; }
  fs::path entry() const { return root / "Desktop/Play HALCYRON.desktop"; }

  TempDir tmp;
  fs::path root;
  FakePlatform platform;
  // Built before the constructor's body fills in platform, and tests change platform later still;
  // calls through ctx see those changes.
  Context ctx{Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
};

TEST_F(PlayShortcut, LinuxLauncherFollowsTheWish) {
  QMM_SKIP_ON_WINDOWS("the Linux desktop launcher with POSIX permissions");
  EXPECT_EQ(call(std::nullopt).value(), true);  // first start: no marker
  ASSERT_TRUE(fs::exists(entry()));
  EXPECT_NE(read_file(entry()).find("Exec=\"" + (root / "apps/quorvale-mod-manager").string() + "\" --play"),
            std::string::npos);
  // The entry must be executable by its owner, not merely present.
  EXPECT_NE(fs::status(entry()).permissions() & fs::perms::owner_exec, fs::perms::none);

  EXPECT_EQ(call(false).value(), false);
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(call(std::nullopt).value(), false);  // the opt-out is remembered
  EXPECT_FALSE(fs::exists(entry()));

  // An explicit wish overrides the remembered opt-out and deletes its marker, so later calls
  // without a wish create the shortcut again.
  EXPECT_EQ(call(true).value(), true);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(fs::exists(root / "data/applications/rizev.quorvale.installer.play.desktop"));
}

TEST_F(PlayShortcut, LinuxLauncherInTheMenuAndOnADesktopTheSettingsName) {
  QMM_SKIP_ON_WINDOWS("the Linux desktop launcher with POSIX permissions");
  const fs::path menu_entry = root / "data/applications/rizev.quorvale.installer.play.desktop";
  // Works only because the folder is empty; fs::remove does not delete a folder with content.
  fs::remove(root / "Desktop");
  // A guessed desktop folder is not made; the applications menu still gets it.
  EXPECT_EQ(call(std::nullopt).value(), true);
  EXPECT_FALSE(fs::exists(root / "Desktop"));
  EXPECT_EQ(read_file(menu_entry), desktop_entry(root / "apps/quorvale-mod-manager", "halcyron.example.net"));

  // A desktop folder the player's settings name is made when missing.
  platform.desktop_configured_ = true;
  EXPECT_EQ(call(std::nullopt).value(), true);
  EXPECT_TRUE(fs::exists(entry()));

  EXPECT_EQ(call(false).value(), false);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(menu_entry));

  // Nowhere to put it: false, which the page tells the player.
  platform.desktop_ = "/sys/Desktop";
  fs::remove_all(root / "data/applications");
  testing::write_file(root / "data/applications", "a file where the folder belongs");
  EXPECT_EQ(call(true).value(), false);
}

TEST_F(PlayShortcut, WindowsRunsTheScript) {
  platform.family_ = OsFamily::windows;
  int exit_code = 0;
  std::string script;
  // exit_code and script are captured by reference, so the test can change the outcome between
  // calls and read the script last passed, which is the final argument.
  platform.tools_["powershell"] = [&](const std::string&, const std::vector<std::string>& args) {
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command"}));
    script = args.back();
    return RunResult(RunOutput{.exit_code = exit_code});
  };
  EXPECT_EQ(call(std::nullopt).value(), true);
  EXPECT_NE(script.find("CreateShortcut"), std::string::npos);
  exit_code = 1;
  EXPECT_EQ(call(std::nullopt).value(), false);
  exit_code = 0;
  EXPECT_EQ(call(false).value(), false);  // not wanted: false whatever the removal did
  EXPECT_NE(script.find("Remove-Item"), std::string::npos);
  platform.tools_.clear();
  // The wish is explicit because the call with false above left an opt-out; with nullopt the
  // result would be false for that reason and prove nothing about the tool.
  EXPECT_EQ(call(true).value(), false);  // PowerShell missing
}

TEST_F(PlayShortcut, UnknownFoldersAreIoErrors) {
  // The data folder is still known, so the marker's path resolves and the failure comes from
  // looking up the program.
  platform.exe_.reset();
  EXPECT_EQ(call(std::nullopt).error().message("h"), "finding this app: the system does not name this program's file");
  // Now both are unknown, and the data folder is the one reported, since the marker's path is
  // needed first.
  platform.roaming_.reset();
  auto no_data = call(std::nullopt);
  ASSERT_FALSE(no_data);
  EXPECT_EQ(no_data.error().kind, ErrorKind::io);
  EXPECT_TRUE(no_data.error().message("h").starts_with("app data folder: ")) << no_data.error().message("h");
}

}  // namespace
}  // namespace qmm
