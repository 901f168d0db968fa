/*
 * Checks that the Proton override for winhttp.dll is read from, written to and removed from a
 * prefix's user.reg, using a made-up Steam tree in a temporary folder. Each test lays out the
 * registry file itself, then calls state() or set() and compares the returned state, the bytes on
 * disk and the log lines. The state comes from the game's own prefix, or from Steam's launch
 * options when that prefix lacks the value. An edit is preceded by a copy of the original file, so
 * a failure there leaves user.reg untouched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/paths.h"
#include "proton/dll_override.h"
#include "steam/steam_sandbox.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::kTestAppId;
using testing::read_file;
using testing::SteamSandbox;
using testing::TempDir;
using testing::write_file;

// Nine lines, the last one blank. The tests count on both: they insert text before that final line
// feed, and an appended line is number 10 in the error messages.
const std::string kUserReg =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
    "[Software\\\\Wine\\\\DllOverrides] 1700000000\n#time=1da0a0a0a0a0a0a\n\"d3d11\"=\"native\"\n\n";

class ProtonOverrideTest : public ::testing::Test {
 protected:
  // Only the paths are worked out here. The prefix is not created, so a test that writes nothing
  // starts as a game that has never run under Proton.
  void SetUp() override {
    tree = box.add_steam_game();
    prefix = box.steam_root() / "steamapps/compatdata" / std::to_string(kTestAppId) / "pfx";
    user_reg = prefix / "user.reg";
    ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
  }

  std::optional<ProtonOverride> state() { return proton_override_state(ctx, tree.game, "winhttp.dll"); }
  std::optional<ProtonOverride> set() { return set_proton_override(ctx, tree.game, "winhttp.dll"); }

  ProtonOverride missing(std::string reason) const {
    return {OverrideState::missing, std::move(reason), display_path(user_reg)};
  }
  ProtonOverride set_in_prefix() const { return {OverrideState::set_in_prefix, std::nullopt, display_path(user_reg)}; }

  SteamSandbox box;
  // The context uses box.platform, so box must be declared before it.
  Context ctx{Settings{"h", kTestAppId, 15569, "1.3.8", "id"}, box.platform};
  testing::SteamTree tree;
  fs::path prefix;
  fs::path user_reg;
  std::vector<std::string> log;
};

TEST_F(ProtonOverrideTest, NoPrefixYetIsLeftAlone) {
  const ProtonOverride none{OverrideState::no_prefix, std::nullopt, std::nullopt};
  EXPECT_EQ(state(), none);
  EXPECT_EQ(set(), none);
  // The parent is the app's own folder under compatdata; not even that may be created.
  EXPECT_FALSE(fs::exists(prefix.parent_path()));
  // A prefix folder without its registry file is not made into one either.
  fs::create_directories(prefix);
  EXPECT_EQ(set(), none);
  EXPECT_FALSE(fs::exists(user_reg));
  EXPECT_TRUE(log.empty());
}

TEST_F(ProtonOverrideTest, SetsTheValueOnceAndKeepsTheOriginal) {
  write_file(user_reg, kUserReg);
  EXPECT_EQ(state(), missing("not set yet"));
  EXPECT_EQ(set(), set_in_prefix());
  // Dropping the last line feed removes the blank line, so the new value is expected straight
  // after "d3d11", with the blank line following it.
  EXPECT_EQ(read_file(user_reg), kUserReg.substr(0, kUserReg.size() - 1) + "\"winhttp\"=\"native,builtin\"\n\n");
  EXPECT_EQ(read_file(prefix / "user.reg.halcyron-original"), kUserReg);
  EXPECT_EQ(log,
            std::vector<std::string>{"Set the Proton override winhttp=native,builtin in " + display_path(user_reg)});
  EXPECT_EQ(state(), set_in_prefix());

  // Set already: nothing is written again, and the copy stays the first one.
  const std::string now = read_file(user_reg);
  write_file(user_reg, now);
  log.clear();
  EXPECT_EQ(set(), set_in_prefix());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(read_file(prefix / "user.reg.halcyron-original"), kUserReg);
  std::size_t temporaries = 0;
  // Any file ending in .tmp would be a leftover from a write that was not finished or not tidied
  // up.
  for (const auto& entry : fs::directory_iterator(prefix)) temporaries += entry.path().extension() == ".tmp";
  EXPECT_EQ(temporaries, 0u);
}

TEST_F(ProtonOverrideTest, APlayersOtherValueIsReplacedAndSaid) {
  // The file now has the DllOverrides key twice. The value stands in the second section, and it
  // must be found and replaced there.
  write_file(user_reg, kUserReg + "[Software\\\\Wine\\\\DllOverrides] 1\n\"winhttp\"=\"builtin\"\n");
  EXPECT_EQ(state(), missing("set to \"builtin\" instead"));
  EXPECT_EQ(set(), set_in_prefix());
  EXPECT_EQ(log, std::vector<std::string>{"Replaced the Proton override winhttp=\"builtin\" with native,builtin in " +
                                          display_path(user_reg)});
  // A player's own native-first value already does the job.
  write_file(user_reg, kUserReg + "[Software\\\\Wine\\\\DllOverrides] 1\n\"WinHttp\"=\"n\"\n");
  // "n" is short for native, and the name differs only in case, so this counts as set and the file
  // stays as it is.
  EXPECT_EQ(set(), set_in_prefix());
  EXPECT_EQ(read_file(user_reg), kUserReg + "[Software\\\\Wine\\\\DllOverrides] 1\n\"WinHttp\"=\"n\"\n");
}

TEST_F(ProtonOverrideTest, WhatIsNotARegistryIsNeverWritten) {
  const std::string shown = display_path(user_reg);
  TempDir outside;
  // This is a valid registry, so the link case below can fail only because it is a link, not
  // because of what it points to.
  write_file(outside / "user.reg", kUserReg);
  struct Case {
    const char* what;
    std::function<void()> lay_out;
    std::string reason;
  };
  // The first case cuts 8 characters, which leaves the text ending in "d3d11"="n with no line
  // feed.
  const Case cases[] = {
      {"truncated", [&] { write_file(user_reg, kUserReg.substr(0, kUserReg.size() - 8)); },
       "reading " + shown + ": not a Wine registry file (cut off: its last line has no line end)"},
      {"a key line without its bracket", [&] { write_file(user_reg, kUserReg + "[Software\\\\Wine\n"); },
       "reading " + shown + ": not a Wine registry file (line 10: key line without its closing bracket)"},
      {"not text",
       [&] {
         // The literal is split because the \x escape would otherwise take the E as a further hex
         // digit. The length of 7 (1 + 3 + 3) keeps the NUL bytes in the string.
         write_file(user_reg, std::string("\x7f"
                                          "ELF\0\0\0",
                                          7));
       },
       "reading " + shown + ": not a Wine registry file (not text (it holds NUL bytes))"},
      {"a link out of the prefix", [&] { fs::create_symlink(outside / "user.reg", user_reg); },
       "reading " + shown + ": it is a link, and links in the prefix are not followed"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(user_reg.c_str(), 0600), 0); }, "reading " + shown + ": not a regular file"},
      {"a folder", [&] { fs::create_directories(user_reg / "x"); }, "reading " + shown + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty prefix, since making a link or a FIFO fails when the name is taken.
    fs::remove_all(prefix);
    fs::create_directories(prefix);
    c.lay_out();
    const auto before = fs::symlink_status(user_reg).type();
    // Only a regular file is read here: opening a FIFO with no writer would block the test.
    const std::string bytes = before == fs::file_type::regular ? read_file(user_reg) : "";
    log.clear();
    EXPECT_EQ(state(), missing(c.reason));
    EXPECT_EQ(set(), missing(c.reason));
    EXPECT_EQ(log, std::vector<std::string>{"Could not set the Proton override: " + c.reason});
    // symlink_status looks at the entry itself, so a link that had been replaced by a plain file
    // would show up here.
    EXPECT_EQ(fs::symlink_status(user_reg).type(), before);
    if (before == fs::file_type::regular) {
      EXPECT_EQ(read_file(user_reg), bytes);
    }
    // The checks come before the copy, so a refused file leaves no copy behind either.
    EXPECT_FALSE(fs::exists(prefix / "user.reg.halcyron-original"));
  }
  EXPECT_EQ(read_file(outside / "user.reg"), kUserReg);
}

// Root writes to any folder its mode forbids, so root's test makes it
// immutable instead.
bool make_read_only(const fs::path& folder) {
  // Returns false when the folder could not be made read-only, and the caller then skips its test.
  // For an ordinary user the mode is enough.
  if (chmod(folder.c_str(), 0555) != 0) return false;
  if (geteuid() != 0) return true;
  return std::system(("chattr +i '" + folder.string() + "' 2>/dev/null").c_str()) == 0;
}
void make_writable(const fs::path& folder) {
  // The immutable flag has to go first, because the mode of an immutable folder can't be changed.
  if (geteuid() == 0) (void)std::system(("chattr -i '" + folder.string() + "' 2>/dev/null").c_str());
  chmod(folder.c_str(), 0755);
}

TEST_F(ProtonOverrideTest, AReadOnlyPrefixSaysWhy) {
  write_file(user_reg, kUserReg);
  if (!make_read_only(prefix)) GTEST_SKIP() << "no way to make a folder read-only here";
  auto result = set();
  // The folder is made writable before the first assertion. A failed ASSERT returns at once and
  // would leave a folder that can't be deleted.
  make_writable(prefix);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, OverrideState::missing);
  ASSERT_TRUE(result->reason);
  // The copy of the original is written first, and fails first.
  EXPECT_TRUE(result->reason->starts_with("creating " + display_path(prefix / "user.reg.halcyron-original.")))
      << *result->reason;
  // Error 13 is a folder closed by its mode; error 1 is what root gets from an immutable one.
  EXPECT_TRUE(result->reason->ends_with(" (os error 1)") || result->reason->ends_with(" (os error 13)"))
      << *result->reason;
  EXPECT_EQ(read_file(user_reg), kUserReg);
}

TEST_F(ProtonOverrideTest, EveryPrefixIsSetTheGamesOwnFirst) {
  const fs::path other_library = box.root / "other-library";
  write_file(tree.library_file, "\"libraryfolders\"\n{\n \"0\" { \"path\" \"" + box.steam_root().string() +
                                    "\" }\n \"1\" { \"path\" \"" + other_library.string() + "\" }\n}\n");
  const fs::path old_reg = other_library / "steamapps/compatdata" / std::to_string(kTestAppId) / "pfx/user.reg";
  // This header is not Wine's, so the second prefix is certain to be refused while the first
  // succeeds.
  write_file(old_reg, "REGEDIT4\n");
  write_file(user_reg, kUserReg);
  // The order matters, because the returned state is that of the first entry.
  EXPECT_EQ(prefix_registries(ctx, tree.game), (std::vector<fs::path>{user_reg, old_reg}));
  // The old prefix's failure is a progress line; the state is the game's prefix's.
  EXPECT_EQ(set(), set_in_prefix());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].starts_with("Could not set the Proton override: reading " + display_path(old_reg)));
}

TEST_F(ProtonOverrideTest, UninstallRemovesOnlyItsOwnValue) {
  write_file(user_reg, kUserReg);
  ASSERT_EQ(set(), set_in_prefix());
  log.clear();
  remove_proton_override(ctx, tree.game, "winhttp.dll");
  // The file is byte for byte what it was before set(), blank line included.
  EXPECT_EQ(read_file(user_reg), kUserReg);
  EXPECT_EQ(log, std::vector<std::string>{"Removed the Proton override winhttp from " + display_path(user_reg)});

  // "n,b" also puts native first, but it is not the exact text that set() writes, so it is taken
  // as the player's and kept.
  const std::string players = kUserReg + "[Software\\\\Wine\\\\DllOverrides] 1\n\"winhttp\"=\"n,b\"\n";
  write_file(user_reg, players);
  log.clear();
  remove_proton_override(ctx, tree.game, "winhttp.dll");
  EXPECT_EQ(read_file(user_reg), players);
  EXPECT_TRUE(log.empty());
}

TEST_F(ProtonOverrideTest, TheLaunchOptionCountsWhenThePrefixLacksIt) {
  // The quotes around winhttp=n,b are escaped twice, once for C++ and once for the VDF string that
  // holds them.
  write_file(box.steam_root() / "userdata/1001/config/localconfig.vdf",
             "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"" +
                 std::to_string(kTestAppId) +
                 "\" { \"LaunchOptions\" \"WINEDLLOVERRIDES=\\\"winhttp=n,b\\\" %command%\" } } } } } }\n");
  EXPECT_EQ(state(), (ProtonOverride{OverrideState::set_by_launch_option, std::nullopt, std::nullopt}));
  write_file(user_reg, kUserReg);
  // The state is the same as without a registry file, but the path is now filled in because the
  // file exists.
  EXPECT_EQ(state(), (ProtonOverride{OverrideState::set_by_launch_option, std::nullopt, display_path(user_reg)}));
  // A launch option doesn't stop set() from writing the registry, and the registry value is then
  // the one reported.
  EXPECT_EQ(set(), set_in_prefix());
}

TEST_F(ProtonOverrideTest, NothingOnWindows) {
  write_file(user_reg, kUserReg);
  box.platform.family_ = OsFamily::windows;
  // On Windows there is no answer at all, even with a registry file in place.
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_EQ(set(), std::nullopt);
  EXPECT_EQ(read_file(user_reg), kUserReg);
}

}  // namespace
}  // namespace qmm
