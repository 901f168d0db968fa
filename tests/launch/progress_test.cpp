/*
 * Checks how the state of a game launch is read from the files it leaves behind. scan_launch_log
 * comes first, fed with whole strings or with the reader callback of VirtualLog; it yields
 * markers, a version, the newest error lines and the tail. launch_progress then runs on a
 * temporary game folder where a test writes files, sets their modification times and the fake
 * process list, and passes the launch time in Unix seconds. Files older than that time belong to
 * an earlier run and must not count. Once this run has a log, its findings replace what the
 * loader's other files suggest.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "launch/progress.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Lines that look like a log's but hold no marker.
std::string many_lines(int count) {
  std::string text;
  // A line takes 49 bytes plus the digits of its number, so 2000 lines come to 104,890 bytes, more
  // than one 64 KiB piece. "Loading [" is also how the version marker begins, so the scan meets a
  // near match on each line.
  for (int i = 0; i < count; ++i)
    text += "[Message:Unity Log] [frame " + std::to_string(i) + "] Loading [Quorvale]\r\n";
  return text;
}

TEST(ScanLaunchLog, MarkersAndVersion) {
  struct Case {
    const char* what;
    std::string log;
    // nullopt means the version marker was not seen; an empty string means it was seen with
    // nothing after it, as when the log ends right there.
    std::optional<std::string> version;
    bool loader, ready, hall;
  };
  // The version is what follows the marker up to the end of its line, without the surrounding
  // spaces and closing brackets: "  1.1 ]]" gives "1.1". The markers are independent of each
  // other, so the hall can be open in a log that never names the loader. A marker has to match in
  // case and lie on one line.
  const Case cases[] = {
      {"empty", "", std::nullopt, false, false, false},
      {"version with bracket",
       "[Info   :   BepInEx] Loading [QuorvaleRizev Client Expansion 2.4.1]\n[Message:   BepInEx] Chainloader "
       "initialized\n",
       "2.4.1", true, false, false},
      {"CRLF endings", "[Info   :   BepInEx] Loading [QuorvaleRizev Client Expansion 2.4.1]\r\nx\r\n", "2.4.1", false,
       false, false},
      {"later line wins, brackets and spaces trimmed",
       "Loading [QuorvaleRizev Client Expansion 1.0]\nLoading [QuorvaleRizev Client Expansion  1.1 ]]\n"
       "HalcyronClient initialization complete\n[GuildHall] open",
       "1.1", false, true, true},
      {"case matters", "chainloader initialized\n[guildhall] open\n", std::nullopt, false, false, false},
      {"version on the first line of a long log", "Loading [QuorvaleRizev Client Expansion 3.0]\n" + many_lines(2000),
       "3.0", false, false, false},
      {"marker ends the log", many_lines(3) + "[GuildHall] open Loading [QuorvaleRizev Client Expansion ", "", false,
       false, true},
      {"markers split by a line feed", "Chainloader\ninitialized\nLoading [QuorvaleRizev Client\nExpansion 1.0]",
       std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same four expectations.
    SCOPED_TRACE(c.what);
    const LogFindings found = scan_launch_log(c.log);
    EXPECT_EQ(found.mod_version, c.version);
    EXPECT_EQ(found.loader, c.loader);
    EXPECT_EQ(found.mod_ready, c.ready);
    EXPECT_EQ(found.guild_hall, c.hall);
  }
}

// The log is read in pieces of 64 KiB, forwards for the markers and
// backwards for the lines: a marker, a line feed or a CRLF pair may straddle
// any boundary.
TEST(ScanLaunchLog, MarkersAndLinesAcrossReadBoundaries) {
  // 69 bytes with its CRLF, so the loop below runs shift from 0 to 71.
  const std::string version_line = "[Info   :   BepInEx] Loading [QuorvaleRizev Client Expansion 2.0.1]\r\n";
  for (std::size_t shift = 0; shift <= version_line.size() + 2; ++shift) {
    SCOPED_TRACE(shift);
    // The first 64 KiB end shift bytes after this run. Shift 0 puts the boundary before the CRLF,
    // 1 between its two bytes, 2 at the start of the version line and 71 just past that line's
    // end.
    std::string log(65536 - shift, 'x');
    // The error line also carries the loader marker, so one line is needed by both the forward and
    // the backward read.
    log += "\r\n" + version_line + "[Error  : Halcyron] Chainloader initialized\r\n";
    // The same shift moves the boundary of the backward read through the
    // error and version lines.
    log += std::string(65536 - 30 - shift, 'y') + "\r\n[GuildHall] open\r\nlast";
    // Counted from the end, the 24 bytes after the run of y and the run itself make 65530 - shift,
    // so a 64 KiB piece reaches 6 + shift bytes into the lines before it. The error line has 45
    // bytes; from shift 40 on the boundary lies in the version line.
    const LogFindings found = scan_launch_log(log);
    EXPECT_EQ(found.mod_version, "2.0.1");
    EXPECT_TRUE(found.loader);
    EXPECT_TRUE(found.guild_hall);
    EXPECT_EQ(found.errors, (std::vector<std::string>{"[Error  : Halcyron] Chainloader initialized"}));
    // Six lines: the run of x, the version, the error, the run of y, the hall and "last". A CRLF
    // torn by a boundary would show up here as an extra line or a stray carriage return.
    ASSERT_EQ(found.tail.size(), 6u);
    EXPECT_EQ(found.tail[0], std::string(300, 'x'));
    // Tail lines come without their line ending, hence the two bytes less.
    EXPECT_EQ(found.tail[1], version_line.substr(0, version_line.size() - 2));
    EXPECT_EQ(found.tail[3], std::string(300, 'y'));
    EXPECT_EQ(found.tail[5], "last");
  }
}

TEST(ScanLaunchLog, ErrorLinesNewestFirstAndCut) {
  std::string log;
  for (int i = 1; i <= 7; ++i) log += "[Error  : Halcyron] failure " + std::to_string(i) + "\r\n";
  // An error level alone is not enough: this line names neither the loader nor the mod, so it must
  // not take one of the five places.
  log += "[Error  : Unity] no keyword here\n";
  log += "[Warning: BepInEx] a warning is no error\n";
  log += "[Error  :   BepInEx] " + std::string(1000, 'x') + "\n";
  const LogFindings found = scan_launch_log(log);
  // Eight lines qualify and five are kept. The long one is the newest and is cut to 240 bytes;
  // failures 7, 6, 5 and 4 fill the rest, and 1 to 3 drop out.
  ASSERT_EQ(found.errors.size(), 5u);
  EXPECT_EQ(found.errors[0].size(), 240u);
  EXPECT_EQ(found.errors[1], "[Error  : Halcyron] failure 7");
  EXPECT_EQ(found.errors[4], "[Error  : Halcyron] failure 4");
}

TEST(ScanLaunchLog, TailKeepsTheLastFortyLinesCutInCharacters) {
  std::string log;
  for (int i = 0; i < 50; ++i) log += "line " + std::to_string(i) + "\n";
  log += std::string(400, 'x') + "\n";
  std::string wide;
  for (int i = 0; i < 310; ++i) wide += "é";  // two bytes each
  log += wide;                                // last line without a line feed
  const LogFindings found = scan_launch_log(log);
  ASSERT_EQ(found.tail.size(), 40u);
  EXPECT_EQ(found.tail[0], "line 12");
  EXPECT_EQ(found.tail[38], std::string(300, 'x'));
  // The cut counts characters, not bytes. Cutting at 300 bytes would keep only 150 of these, and
  // with wider characters could split one in the middle.
  EXPECT_EQ(found.tail[39].size(), 600u);  // 300 characters of two bytes
  // A line feed ends a line and does not open another, so the last one adds no empty entry, while
  // an empty line between two others is kept.
  EXPECT_EQ(scan_launch_log("a\n\nb\n").tail, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(scan_launch_log("\n").tail, (std::vector<std::string>{""}));
}

// A log of runs of one byte and pieces of text, served without being held:
// hundreds of megabytes cost the test nothing, and the reader notes the
// largest piece the scan asked for.
class VirtualLog {
 public:
  // A count of 0 marks the part as text. Returning the log itself lets calls be chained in the
  // order the bytes should appear.
  VirtualLog& text(std::string part) {
    parts_.push_back({std::move(part), 0, 0});
    return *this;
  }
  VirtualLog& run(std::uint64_t count, char byte) {
    parts_.push_back({"", count, byte});
    return *this;
  }
  std::uint64_t size() const {
    std::uint64_t total = 0;
    for (const Part& part : parts_) total += part.length();
    return total;
  }
  // The callback holds a pointer to this object, so the VirtualLog must outlive it. It returns the
  // number of bytes filled, which is less than asked for when the read reaches past the end.
  LogReader reader() {
    return [this](std::uint64_t offset, std::span<char> out) {
      largest_read = std::max(largest_read, out.size());
      std::size_t filled = 0;
      std::uint64_t at = 0;
      for (const Part& part : parts_) {
        const std::uint64_t end = at + part.length();
        // Copies the overlap of the request with this part, and a read may span several parts.
        // With "ab" followed by five x, a read of 4 bytes at offset 1 takes 1 byte from the text,
        // then 3 from the run.
        while (filled < out.size() && offset + filled >= at && offset + filled < end) {
          // Position within the part, needed for text only; in a run one byte is like another.
          const std::uint64_t inside = offset + filled - at;
          const std::size_t count =
              static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - filled, end - offset - filled));
          if (part.count > 0)
            std::fill_n(out.begin() + filled, count, part.byte);
          else
            std::copy_n(part.text.begin() + inside, count, out.begin() + filled);
          filled += count;
        }
        // Moves on even when nothing was copied, so that the next part's range starts where this
        // one ends.
        at = end;
      }
      return filled;
    };
  }
  std::size_t largest_read = 0;

 private:
  struct Part {
    std::string text;
    std::uint64_t count;
    char byte;
    // A run of length 0 falls back to its empty text and so has length 0 too.
    std::uint64_t length() const { return count > 0 ? count : text.size(); }
  };
  std::vector<Part> parts_;
};

// A log without line feeds (zero-filled after a crash) or with lines of
// hundreds of megabytes: each line is kept only as far as the record shows
// it, so the scan's buffers stay small whatever the log holds.
TEST(ScanLaunchLog, EndlessLinesAreReadInBoundedPieces) {
  constexpr std::uint64_t kHuge = 300ull << 20;
  constexpr std::uint64_t kLong = 40ull << 20;  // error lines are looked for all the way back in a log this size
  // The largest single read allowed: one 64 KiB piece and one byte more.
  constexpr std::size_t kBound = (64u << 10) + 1;
  {
    SCOPED_TRACE("NUL bytes only");
    VirtualLog log;
    log.run(kHuge, '\0');
    const LogFindings found = scan_launch_log(log.reader(), log.size());
    EXPECT_LE(log.largest_read, kBound);
    // NUL bytes are ordinary content here: the whole log is one line, cut to 300 characters like
    // any other.
    EXPECT_EQ(found.tail, (std::vector<std::string>{std::string(300, '\0')}));
    EXPECT_TRUE(found.errors.empty());
    EXPECT_FALSE(found.mod_version);
  }
  {
    SCOPED_TRACE("long error line between short ones, version after a long run on its line");
    VirtualLog log;
    // The 100,000 bytes before the marker push it beyond the first 64 KiB of its line, and far
    // beyond the 300 characters the tail keeps. The version must therefore come from the full
    // line.
    log.text("first\r\n" + std::string(100'000, 'v') + " Loading [QuorvaleRizev Client Expansion 2.0]\r\n")
        .text("[Error  :   BepInEx] ")
        .run(kLong, 'x')
        .text("\r\nlast");
    const LogFindings found = scan_launch_log(log.reader(), log.size());
    EXPECT_LE(log.largest_read, kBound);
    EXPECT_EQ(found.mod_version, "2.0");
    ASSERT_EQ(found.tail.size(), 4u);
    EXPECT_EQ(found.tail[0], "first");
    EXPECT_EQ(found.tail[1], std::string(300, 'v'));
    // The prefix has 21 characters, so 279 x fill the tail's limit of 300, and 219 fill the 240 of
    // an error line.
    EXPECT_EQ(found.tail[2], "[Error  :   BepInEx] " + std::string(279, 'x'));
    EXPECT_EQ(found.tail[3], "last");
    EXPECT_EQ(found.errors, (std::vector<std::string>{"[Error  :   BepInEx] " + std::string(219, 'x')}));
  }
  {
    SCOPED_TRACE("a version that runs on");
    VirtualLog log;
    log.text("Loading [QuorvaleRizev Client Expansion 1.").run(kHuge, '1').text("]\n");
    const LogFindings found = scan_launch_log(log.reader(), log.size());
    EXPECT_LE(log.largest_read, kBound);
    // The closing bracket is hundreds of megabytes away. The version is still reported, but only
    // its beginning, never more than 64 KiB.
    ASSERT_TRUE(found.mod_version);
    EXPECT_EQ(found.mod_version->substr(0, 3), "1.1");
    EXPECT_LE(found.mod_version->size(), 64u << 10);
  }
}

class LaunchProgressTest : public ::testing::Test {
 protected:
  TempDir game;
  testing::FakePlatform platform;
  // Declared after platform because members are built in that order and this one is given
  // platform.
  Context ctx{Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
  fs::path log() const { return game.path() / "BepInEx" / "LogOutput.log"; }
  fs::path index() const { return game.path() / "BepInEx" / "config" / "halcyron-characters.json"; }
  // Takes Unix seconds, the unit of the launch time passed to launch_progress, and converts them
  // to the file clock, whose epoch may differ.
  static void set_time(const fs::path& path, std::uint64_t unix) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix))));
  }
};

TEST_F(LaunchProgressTest, NothingYet) {
  platform.family_ = OsFamily::posix;
  platform.processes_ = {{"Quorvale.exe", ""}};
  // Pins the JSON text, including the order of the keys and null for an unknown version. The game
  // runs but no loader is installed, so it is silent without preparing anything.
  EXPECT_EQ(launch_progress(ctx, game.path(), 100).to_json().dump(),
            R"({"running":true,"started":false,"loader":false,"mod_version":null,"mod_ready":false,)"
            R"("guild_hall":false,"menu":false,"errors":[],"tail":[],"preparing":false,"prepared_files":0,)"
            R"("loader_silent":true,"closed_early":false})");
}

TEST_F(LaunchProgressTest, StaleLogAndIndexAreIgnored) {
  write_file(log(), "[Message:   BepInEx] Chainloader initialized\n");
  write_file(index(), R"({"characters":[]})");
  set_time(log(), 1'000);
  set_time(index(), 1'000);
  LaunchProgress stale = launch_progress(ctx, game.path(), 2'000);
  EXPECT_FALSE(stale.started);
  EXPECT_FALSE(stale.loader);
  EXPECT_TRUE(stale.tail.empty());

  // A time equal to the launch time counts as this run, so the comparison must include it. Log and
  // index are judged separately: a fresh log does not make an old index valid.
  set_time(log(), 2'000);  // the loader rewrote its log in this run, the index is still old
  LaunchProgress fresh = launch_progress(ctx, game.path(), 2'000);
  EXPECT_TRUE(fresh.started);
  EXPECT_TRUE(fresh.loader);
  EXPECT_FALSE(fresh.menu);

  set_time(index(), 2'001);
  EXPECT_TRUE(launch_progress(ctx, game.path(), 2'000).menu);
}

// Before its log the loader shows only in what it writes under BepInEx: the
// interop assemblies, the Unity libraries and its cache on a first start.
TEST_F(LaunchProgressTest, TheLoaderBeforeItsLog) {
  const std::uint64_t since = 5'000;
  struct File {
    const char* path;
    std::uint64_t time;
  };
  struct Case {
    const char* what;
    bool running;
    std::vector<File> files;
    bool preparing;
    std::uint64_t prepared;
    bool silent, closed_early;
  };
  // prepared counts files under interop, unity-libs and Cache that are not older than the launch;
  // "since" itself counts, and so does the suffix .DLL. A fresh file in patchers only ends the
  // silence, and one in config does neither. Preparing needs a running game, plus either fresh
  // generated files or an installed loader without any. Silence is reported only while the game
  // runs.
  const Case cases[] = {
      {"mod installed, nothing generated yet, nothing moves",
       true,
       {{"core/BepInEx.Core.dll", 100}},
       true,
       0,
       true,
       false},
      {"assemblies appear",
       true,
       {{"core/BepInEx.Core.dll", 100},
        {"interop/Assembly-CSharp.dll", since},
        {"interop/Il2Cppmscorlib.DLL", since + 3}},
       true,
       2,
       false,
       false},
      {"Unity libraries downloaded after a game update",
       true,
       {{"interop/Assembly-CSharp.dll", 100}, {"unity-libs/UnityEngine.dll", since + 1}, {"Cache/cpp2il.bin", since}},
       true,
       2,
       false,
       false},
      {"generated before, the loader silent", true, {{"interop/Assembly-CSharp.dll", 100}}, false, 0, true, false},
      {"the launch's own settings are not the loader",
       true,
       {{"interop/Assembly-CSharp.dll", 100}, {"config/rizev.quorvale.client.cfg", since + 1}},
       false,
       0,
       true,
       false},
      {"a file of the loader elsewhere counts as a sign of life",
       true,
       {{"interop/Assembly-CSharp.dll", 100}, {"patchers/state.dat", since}},
       false,
       0,
       false,
       false},
      {"closed while generating", false, {{"interop/Assembly-CSharp.dll", since + 2}}, false, 1, false, true},
      {"not started yet", false, {{"interop/Assembly-CSharp.dll", 100}}, false, 0, false, false},
  };
  platform.family_ = OsFamily::posix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files left from the row before would count as signs of the loader in this one.
    fs::remove_all(game.path() / "BepInEx");
    for (const File& file : c.files) {
      write_file(game.path() / "BepInEx" / file.path, "x");
      // Has to follow the write, which sets the modification time to now.
      set_time(game.path() / "BepInEx" / file.path, file.time);
    }
    platform.processes_ = c.running ? std::vector<ProcessEntry>{{"Quorvale.exe", ""}} : std::vector<ProcessEntry>{};
    const LaunchProgress progress = launch_progress(ctx, game.path(), since);
    EXPECT_FALSE(progress.started);
    EXPECT_EQ(progress.preparing, c.preparing);
    EXPECT_EQ(progress.prepared_files, c.prepared);
    EXPECT_EQ(progress.loader_silent, c.silent);
    EXPECT_EQ(progress.closed_early, c.closed_early);
  }
}

// Once this run's log exists it tells the story: nothing is walked, and a
// game gone before the plugin was ready closed early.
TEST_F(LaunchProgressTest, AGameGoneBeforeThePluginWasReady) {
  platform.family_ = OsFamily::posix;
  write_file(log(), "[Message:   BepInEx] Chainloader initialized\n");
  // With a launch time of 0 a log of any age belongs to this run. The fake process list is still
  // empty, so the game counts as gone.
  LaunchProgress progress = launch_progress(ctx, game.path(), 0);
  EXPECT_TRUE(progress.closed_early);
  EXPECT_FALSE(progress.preparing);
  EXPECT_FALSE(progress.loader_silent);
  platform.processes_ = {{"Quorvale.exe", ""}};
  EXPECT_FALSE(launch_progress(ctx, game.path(), 0).closed_early);
  platform.processes_ = {};
  write_file(log(), "[Message:   BepInEx] Chainloader initialized\nHalcyronClient initialization complete\n");
  // The game is gone again, but the plugin reported ready first, so this is an ordinary exit.
  EXPECT_FALSE(launch_progress(ctx, game.path(), 0).closed_early);
}

TEST_F(LaunchProgressTest, InvalidUtf8IsReplacedNotRefused) {
  write_file(log(), "[Error  : Halcyron] bad \xFF byte\n");
  LaunchProgress progress = launch_progress(ctx, game.path(), 0);
  ASSERT_EQ(progress.errors.size(), 1u);
  // The bad byte becomes U+FFFD, three bytes in UTF-8, and the text around it stays as it was.
  EXPECT_EQ(progress.errors[0], "[Error  : Halcyron] bad \xEF\xBF\xBD byte");
}

TEST_F(LaunchProgressTest, ALogLongerThanAWholeReadStillShowsItsProgress) {
  // Markers at the start, 70 MB of chatter, the newest errors and the tail at
  // the end: more than is ever read whole.
  fs::create_directories(log().parent_path());
  {
    // Binary mode keeps the line endings as written. The enclosing block closes the stream, so
    // everything is on disk before the size is checked.
    std::ofstream out(log(), std::ios::binary);
    out << "[Message:   BepInEx] Chainloader initialized\r\n"
        << "[Info   :   BepInEx] Loading [QuorvaleRizev Client Expansion 1.4.2]\r\n"
        << "[Error  :   BepInEx] an old error\r\n"
        << "[Message:HalcyronClient] HalcyronClient initialization complete\r\n";
    const std::string chatter = std::string(99, 'x') + "\n";
    for (int i = 0; i < 700'000; ++i) out << chatter;
    for (int i = 1; i <= 6; ++i) out << "[Error  : Halcyron] late error " << i << "\n";
    out << "last line\n";
  }
  // 700,000 lines of 100 bytes make 70,000,000, above the 67,108,864 of 64 MiB. This guards the
  // premise of the test should the chatter be shortened.
  ASSERT_GT(fs::file_size(log()), 64u << 20);
  LaunchProgress progress = launch_progress(ctx, game.path(), 0);
  EXPECT_TRUE(progress.started);
  EXPECT_TRUE(progress.loader);
  EXPECT_TRUE(progress.mod_ready);
  EXPECT_FALSE(progress.guild_hall);
  EXPECT_EQ(progress.mod_version, "1.4.2");
  // Neither "late error 1" nor the old error at the start appears, as five newer ones fill the
  // list.
  EXPECT_EQ(progress.errors,
            (std::vector<std::string>{"[Error  : Halcyron] late error 6", "[Error  : Halcyron] late error 5",
                                      "[Error  : Halcyron] late error 4", "[Error  : Halcyron] late error 3",
                                      "[Error  : Halcyron] late error 2"}));
  ASSERT_EQ(progress.tail.size(), 40u);
  EXPECT_EQ(progress.tail.back(), "last line");
  // The last line and six errors leave 33 of the 40 places to chatter.
  EXPECT_EQ(progress.tail.front(), std::string(99, 'x'));
}

}  // namespace
}  // namespace qmm
