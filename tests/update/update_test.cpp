/*
 * Tests the update of the program from its parts up to the whole: the version order, the check of
 * a program's header, then the check and installation against a local test service. In the
 * SelfUpdate tests the fixture publishes an announcement and a build, real curl fetches them, and
 * the fake platform records the start of the new executable. The tests then look at the files
 * beside the executable, the log, the service's requests and the error text. A refused update has
 * to leave the old executable in place and no download behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/sha256.h"
#include "platform/spawn.h"
#include "standins/service.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"
#include "update/program_format.h"
#include "update/self_update.h"
#include "update/version_order.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(VersionOrder, ComparesNumberByNumber) {
  struct Case {
    std::string_view current, candidate;
    bool newer;
  };
  const Case cases[] = {
      {"1.3.8", "1.3.8", false},
      {"1.3.8", "1.3.10", true},
      {"1.3.8", "v1.4", true},
      {"1.3.8", "vvv1.4", true},
      {"1.3.8", "1.3.8.0", false},
      {"1.3.8", "1.4.0-beta", true},
      {"1.3.8", "1.3.7", false},
      {"1.3.8", " 1.3.9 ", true},
      {"1.3.8", "V1.4", false},
      {"1.3.8", "+1.+3.+9", true},
      {"1.3.8", "1..9", false},
      {"0.0.0", "a.b", false},
      {"1.3.8", "1.3.99999999999999999999", false},
      {"1.3.8", "1.3.8.1", true},
      {"2", "1.99", false},
      {"1.3.8-1", "1.3.8", false},
      {"", "0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + std::string(c.candidate));
    EXPECT_EQ(is_newer_version(c.current, c.candidate), c.newer);
  }
}

// The smallest headers the checks accept, followed by `body`: an ELF header
// for x86-64 of type `type`, and a PE image whose header sits at 0x40.
std::string elf_program(std::string_view body, char type = 2, char machine = 62) {
  // 64 bytes is the full size of a 64-bit ELF header; the fields not set below stay zero.
  std::string head(64, '\0');
  head.replace(0, 4, "\177ELF");
  head[4] = 2;  // 64-bit
  head[5] = 1;  // little-endian
  head[6] = 1;
  // Type and machine are 16-bit little-endian fields. Their values here fit in the low byte, so
  // the high bytes at 17 and 19 can stay zero.
  head[16] = type;
  head[18] = machine;
  head[20] = 1;
  return head + std::string(body);
}

std::string pe_program(std::string_view body, std::uint16_t machine = 0x8664, std::uint16_t magic = 0x20b,
                       std::uint16_t characteristics = 0x0022) {
  // 90 bytes: 0x40 up to the PE header, 24 for its signature and file header, and 2 for the magic
  // that opens the optional header.
  std::string head(0x40 + 24 + 2, '\0');
  // Little-endian: 0x8664 is stored as 0x64, then 0x86.
  const auto put16 = [&](std::size_t at, std::uint16_t v) {
    head[at] = static_cast<char>(v & 0xff);
    head[at + 1] = static_cast<char>(v >> 8);
  };
  head.replace(0, 2, "MZ");
  // The field at 0x3c holds the offset of the PE header, so it has to match the place where the
  // signature is written next.
  head[0x3c] = 0x40;
  // The length is given because the literal contains zero bytes; without it the string would end
  // after "PE".
  head.replace(0x40, 4, std::string("PE\0\0", 4));
  put16(0x44, machine);
  // The characteristics are the last field of the file header: 4 bytes of signature plus 18 bytes
  // into the header. The default 0x0022 marks an executable image, 0x2022 adds the DLL flag and
  // 0x0020 lacks the executable one.
  put16(0x40 + 22, characteristics);
  put16(0x40 + 24, magic);
  return head + std::string(body);
}

TEST(ProgramFormat, OnlyAProgramOfThisSystemAndMachinePasses) {
  struct Case {
    const char* what;
    std::string head;
    bool pe, elf;
  };
  std::string pe_far = pe_program("");
  pe_far[0x3c] = 0x00;
  pe_far[0x3d] = 0x10;  // the PE header would lie at 4096, past what is read
  // The cut at byte 84 keeps the signature and the machine, but loses the characteristics at 86
  // and the magic at 88.
  std::string pe_cut = pe_program("").substr(0, 0x40 + 20);
  // Most rejected PE and ELF rows change one thing in a header that would otherwise pass, so a
  // failure points at the field whose check is gone. Each head is put to both formats, since a
  // valid program of one system must still fail for the other.
  const Case cases[] = {
      {"PE for x86-64", pe_program("code"), true, false},
      {"PE for i386", pe_program("", 0x14c, 0x10b), false, false},
      {"PE for ARM64", pe_program("", 0xaa64), false, false},
      {"PE32 header on AMD64", pe_program("", 0x8664, 0x10b), false, false},
      {"DLL for x86-64", pe_program("", 0x8664, 0x20b, 0x2022), false, false},
      {"PE object, not an image", pe_program("", 0x8664, 0x20b, 0x0020), false, false},
      {"MZ without a PE header", "MZ" + std::string(200, '\0'), false, false},
      {"PE header out of reach", pe_far, false, false},
      {"PE header cut short", pe_cut, false, false},
      {"ELF executable for x86-64", elf_program("code"), false, true},
      {"ELF position-independent executable", elf_program("", 3), false, true},
      {"ELF relocatable object", elf_program("", 1), false, false},
      {"ELF for AArch64", elf_program("", 2, static_cast<char>(183)), false, false},
      {"ELF for i386", elf_program("", 2, 3), false, false},
      {"ELF header cut short", elf_program("").substr(0, 40), false, false},
      {"shell script", "#!/bin/sh\necho new\n", false, false},
      {"web page", "<!doctype html><title>Not Found</title>", false, false},
      {"ZIP archive", std::string("PK\3\4", 4) + std::string(60, '\0'), false, false},
      {"nothing", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_program_of(ProgramFormat::pe_x86_64, c.head), c.pe) << c.what;
    EXPECT_EQ(is_program_of(ProgramFormat::elf_x86_64, c.head), c.elf) << c.what;
  }
  // Byte 4 is the ELF class and byte 5 the byte order. Each is changed alone, with the machine
  // still x86-64, so the machine check cannot be what refuses the header.
  std::string elf32 = elf_program("");
  elf32[4] = 1;
  EXPECT_FALSE(is_program_of(ProgramFormat::elf_x86_64, elf32));
  std::string big_endian = elf_program("");
  big_endian[5] = 2;
  EXPECT_FALSE(is_program_of(ProgramFormat::elf_x86_64, big_endian));
  // Real ones: this test's own program, and the head of the Windows build's
  // executable as mingw-w64 links it (kept as a seed of the fuzzer).
  const std::string self = read_file("/proc/self/exe").substr(0, kProgramHeadBytes);
  // Holds only where the tests themselves are built as a 64-bit x86 Linux program.
  EXPECT_TRUE(is_program_of(ProgramFormat::elf_x86_64, self));
  EXPECT_FALSE(is_program_of(ProgramFormat::pe_x86_64, self));
  const char* source = std::getenv("QMM_SOURCE_DIR");
  // Has to stop the test here: building a path from a null pointer is undefined.
  ASSERT_NE(source, nullptr) << "run through ctest, which names the source folder";
  const std::string windows = read_file(fs::path(source) / "fuzz/update/seeds/pe_x86_64.bin");
  EXPECT_TRUE(is_program_of(ProgramFormat::pe_x86_64, windows));
  EXPECT_FALSE(is_program_of(ProgramFormat::elf_x86_64, windows));
}

// The update against the stand-in service with real curl; the executable is
// a file in a temporary folder and starting it is only recorded.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("CURL_CA_BUNDLE", service.ca_bundle().c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    // curl and the code under test inherit TMPDIR, so the folder must exist; nothing_downloaded
    // also needs it, because is_empty throws on a missing path.
    fs::create_directories(dir / "tmp");
    // curl has no scripted entry, so this lets it run for real against the service.
    platform.real_tools_ = true;
    platform.exe_ = exe();
    platform.roaming_ = dir / "data";
    write_file(exe(), "old build");
    ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
  }
  // The next fixture builds its TempDir before its SetUp runs, and the system's temp folder is
  // taken from TMPDIR. Left set, it would name a folder that this fixture is about to delete.
  void TearDown() override { ::unsetenv("TMPDIR"); }

  fs::path exe() const { return dir / "app/quorvale-mod-manager"; }
  fs::path old() const { return dir / "app/quorvale-mod-manager.old"; }
  // Publishes a build together with an announcement of its true size; a test that wants a mismatch
  // replaces the file afterwards. `extra` is pasted in behind the size as raw JSON, so it must
  // begin with a comma, as in `, "sha256": "..."`.
  void announce(std::string_view version, std::string_view build, std::string extra = "") {
    service.put_file("/downloads/quorvale-mod-manager-linux-x86_64", build);
    service.put_file("/downloads/app-version-linux.json", R"({"version": ")" + std::string(version) + R"(", "size": )" +
                                                              std::to_string(build.size()) + extra + "}");
  }
  // Nothing left of a download: not in the shared temporary folder (never
  // used), not in the companion's data folder, no staging file beside the
  // executable.
  bool nothing_downloaded() const {
    // The data folder may be absent or empty. Its existence is tested first because is_empty
    // throws on a missing path.
    const fs::path data = dir / "data/rizev.quorvale.installer";
    return fs::is_empty(dir / "tmp") && (!fs::exists(data) || fs::is_empty(data)) &&
           !fs::exists(exe().string() + ".new");
  }
  std::string message(const CommandError& e) const { return e.message(service.host()); }

  // The order matters: ctx is built from service.host() and refers to platform, so both have to be
  // declared before it.
  testing::StandinService service;
  TempDir dir;
  FakePlatform platform;
  Context ctx{Settings{service.host(), 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
  std::vector<std::string> log;
};

TEST_F(SelfUpdate, CheckReadsThisSystemsAnnouncement) {
  struct Case {
    std::string body;
    bool reachable, available;
  };
  const Case cases[] = {
      {R"({"version":"1.3.8","size":1})", true, false},
      {R"({"version":"1.3.10","size":1})", true, true},
      {R"({"version":"v1.4","size":1})", true, true},
      {R"({"version":"1.3.8.0","size":1})", true, false},
      {R"({"version":" 1.4","size":1})", false, false},
      {R"({"version":"1/4","size":1})", false, false},
      {R"({"version":")" + std::string(33, '1') + R"(","size":1})", false, false},
      {R"({"version":"1.4"})", false, false},
      {R"({"version":"1.4","size":1,"version":"1.5"})", false, false},
      {R"({"version":"1.4","size":-1})", false, false},
      {"<html>not json</html>", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service.put_file("/downloads/app-version-linux.json", c.body);
    const auto check = check_app_update(ctx).to_json();
    EXPECT_EQ(check["current"], "1.3.8");
    EXPECT_EQ(check["reachable"], c.reachable);
    EXPECT_EQ(check["update_available"], c.available);
    // `latest` is null exactly when no valid announcement was read, even though a version may have
    // stood in the refused text.
    EXPECT_EQ(check["latest"].is_null(), !c.reachable);
  }
  // The Windows announcement is never what a Linux build reads.
  service.remove_file("/downloads/app-version-linux.json");
  // 9.0.0 would count as an update, so reading the wrong file could not go unnoticed.
  service.put_file("/downloads/app-version.json", R"({"version":"9.0.0","size":1})");
  EXPECT_EQ(check_app_update(ctx).to_json().dump(),
            R"({"current":"1.3.8","latest":null,"reachable":false,"update_available":false,"install_blocked":null})");
}

TEST_F(SelfUpdate, SwapsStartsAndKeepsTheOldCopy) {
  // An .old file is already there, so the swap has to replace it; the check below expects the
  // build that was just running, not this text.
  write_file(old(), "from an earlier update");
  const std::string build = elf_program("new build");
  announce("1.4.0", build);
  auto version = install_app_update(ctx);
  // The message is only evaluated on failure; asking a successful result for its error would be
  // undefined.
  ASSERT_TRUE(version) << message(version.error());
  EXPECT_EQ(*version, "1.4.0");
  EXPECT_EQ(read_file(exe()), build);
  EXPECT_EQ(read_file(old()), "old build");
  // A freshly written file has no execute permission on Linux, so the update has to grant it for
  // the new version to start.
  EXPECT_NE(fs::status(exe()).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(platform.started(), std::vector<fs::path>{exe()});
  EXPECT_EQ(log, std::vector<std::string>{"Downloading Red Irerero v1.4.0..."});
  // Asserted before the element is read, and shows that one update downloads the build once. The
  // service finds the request by its path without the query.
  ASSERT_EQ(service.requests_to("/downloads/quorvale-mod-manager-linux-x86_64").size(), 1u);
  EXPECT_EQ(service.requests_to("/downloads/quorvale-mod-manager-linux-x86_64")[0].path,
            "/downloads/quorvale-mod-manager-linux-x86_64?v=1.4.0");
  EXPECT_TRUE(nothing_downloaded());
}

TEST_F(SelfUpdate, RefusesWithoutReplacingTheExecutable) {
  // 64 header bytes and 9 of body make 73, the size that the messages below quote.
  const std::string build = elf_program("new build");
  const std::string size = std::to_string(build.size());
  const std::string not_a_program = "installer payload is invalid: download of v1.4.0 is not a 64-bit Linux program";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
  };
  // The cases run in order on one fixture, and `arrange` sets the service up for its own case.
  // Expected messages are matched as a part of the real one, so a row may leave out the ending.
  const Case cases[] = {
      {"no announcement", [&] { service.remove_file("/downloads/app-version-linux.json"); },
       "installer payload is invalid: could not reach " + service.host() + " to check for a new version"},
      {"same version", [&] { announce("1.3.8", build); }, "invalid input: already on the latest version"},
      {"one byte short",
       [&] {
         announce("1.4.0", build);
         // Replaced after the announcement, which still promises 73 bytes: the message reads "72
         // of 73 bytes".
         service.put_file("/downloads/quorvale-mod-manager-linux-x86_64", build.substr(1));
       },
       "installer payload is invalid: download of v1.4.0 failed or was incomplete (" +
           std::to_string(build.size() - 1) + " of " + size + " bytes); try again in a minute"},
      {"wrong digest", [&] { announce("1.4.0", build, R"(, "sha256": ")" + std::string(64, 'a') + "\""); },
       "installer payload is invalid: download of v1.4.0 does not match its announced checksum; try again in a minute"},
      {"server error",
       [&] {
         announce("1.4.0", build);
         // Only the build's address fails. The announcement is still served, so the update gets as
         // far as the download.
         service.set_behaviour("/downloads/quorvale-mod-manager-linux-x86_64?v=1.4.0", {.status = 500});
       },
       "installer payload is invalid: download of v1.4.0 failed or was incomplete (0 of " + size +
           " bytes); try again in a minute"},
      // Of the announced size, but not a program of this system: it once
      // replaced the executable and the companion could not start again.
      {"a page of the announced size",
       [&] {
         announce("1.4.0", build);
         // Exactly 73 characters, so the size matches and only the look at the program header can
         // refuse it.
         service.put_file("/downloads/quorvale-mod-manager-linux-x86_64", std::string(build.size(), '<'));
       },
       not_a_program},
      {"far more than announced",
       [&] {
         announce("1.4.0", build);
         // 64 MiB are on offer for 73 announced bytes. The loop below requires that less than 16
         // MiB leave the service, which shows that the transfer was cut off and not merely
         // discarded.
         service.set_behaviour("/downloads/quorvale-mod-manager-linux-x86_64", {.oversize = 64 * 1024 * 1024});
       },
       "installer payload is invalid: download of v1.4.0 failed or was incomplete (0 of " + size + " bytes)"},
      {"the Windows build", [&] { announce("1.4.0", pe_program("new build")); }, not_a_program},
      {"a build for another machine", [&] { announce("1.4.0", elf_program("new build", 2, static_cast<char>(183))); },
       not_a_program},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before `arrange`, otherwise the status or oversize of an earlier case would still
    // apply to this one.
    service.clear_behaviours();
    service.clear_requests();
    c.arrange();
    auto result = install_app_update(ctx);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message(service.host()).find(c.message) != std::string::npos)
        << result.error().message(service.host());
    // These checks also keep the cases independent: as each refusal leaves the old build, no .old
    // copy and no download, the next case starts from the same state.
    EXPECT_EQ(read_file(exe()), "old build");
    EXPECT_FALSE(fs::exists(old()));
    EXPECT_TRUE(nothing_downloaded());
    EXPECT_TRUE(platform.started().empty());
    // Whatever the service pushes, curl takes no more than the announced
    // size (and what the system's buffers hold).
    if (c.name == "far more than announced")
      EXPECT_LT(service.bytes_sent("/downloads/quorvale-mod-manager-linux-x86_64").value(), 16u * 1024 * 1024);
  }
  // A matching digest is accepted.
  service.clear_behaviours();
  // Ends with a success on the same fixture, which shows that the refusals did not block later
  // updates and that the wrong digest failed for its value, not for being present.
  announce("1.4.0", build, R"(, "sha256": ")" + sha256_hex(build) + "\"");
  EXPECT_TRUE(install_app_update(ctx));
}

TEST_F(SelfUpdate, ANewVersionThatCannotStartGivesWayToTheOldOne) {
  announce("1.4.0", elf_program("new build"));
  // The start comes after the swap, so failing it exercises the way back. The code 8 reappears in
  // the message as "(os error 8)".
  platform.start_error_ = OsError{8, "Exec format error"};
  auto result = install_app_update(ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(message(result.error()),
            "starting the new version: Exec format error (os error 8); the previous version was put back");
  EXPECT_EQ(read_file(exe()), "old build");
  // The old build returns to its own name, so no .old copy remains.
  EXPECT_FALSE(fs::exists(old()));
  EXPECT_TRUE(nothing_downloaded());
}

TEST_F(SelfUpdate, MissingExecutablePathAndUnmovableExecutable) {
  announce("1.4.0", elf_program("new build"));
  // With no value the platform reports no executable path, and the update has nothing to replace.
  platform.exe_.reset();
  auto unknown = install_app_update(ctx);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(message(unknown.error()).starts_with("finding the running app"));

  // The folder exists but the file does not, so a staging file can be written while moving the
  // executable aside fails. The checks below require that the staging file is removed and that no
  // new executable appears under the missing name.
  platform.exe_ = dir / "app/gone";
  auto unmovable = install_app_update(ctx);
  ASSERT_FALSE(unmovable);
  EXPECT_TRUE(message(unmovable.error()).starts_with("moving " + platform.exe_->string() + " aside: "));
  EXPECT_FALSE(fs::exists(dir / "app/gone.new"));
  EXPECT_FALSE(fs::exists(dir / "app/gone"));
}

// The errno of creating a file in `dir`, 0 when it could be made.
int creation_error_in(const std::string& dir) {
  const std::string probe = dir + "/.qmm-probe";
  // O_EXCL makes the call fail on an existing file, so the probe that is removed afterwards is
  // always one made here.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  // Returned at once, before another call can change errno.
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

TEST_F(SelfUpdate, ACopyThatCannotReplaceItselfRefusesBeforeDownloading) {
  // Like a system package in /usr/bin: the folder refuses new files (this
  // one even to root).
  announce("1.4.0", elf_program("new build"));
  platform.exe_ = "/sys/quorvale-mod-manager";
  // /sys refuses with EACCES on a machine and EROFS in a container (nspawn,
  // Docker and Podman mount it read-only): expect what this one answers.
  const int refusal = creation_error_in("/sys");
  ASSERT_NE(refusal, 0) << "/sys accepted a new file";
  // The update is still announced as available; the obstacle is reported separately in
  // install_blocked, with the same text that the installation gives as its error.
  const AppUpdateCheck check = check_app_update(ctx);
  EXPECT_TRUE(check.update_available);
  auto refused = install_app_update(ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::io);
  EXPECT_EQ(check.install_blocked, message(refused.error()));
  // The reason and its number come from the probe above. With EACCES the middle part reads
  // "(Permission denied (os error 13))".
  EXPECT_EQ(message(refused.error()),
            "updating /sys/quorvale-mod-manager: this copy cannot replace itself in /sys (" +
                std::string(std::strerror(refusal)) + " (os error " + std::to_string(refusal) +
                ")); update it with the package manager that installed it, or download the new version from https://" +
                service.host() + "/downloads");
  // The refusal comes before any request for the build and before the "Downloading" line is
  // logged.
  EXPECT_TRUE(service.requests_to("/downloads/quorvale-mod-manager-linux-x86_64").empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(SelfUpdate, ALeftOverStagingFileIsReplaced) {
  // An update killed before its swap leaves "<exe>.new" behind.
  write_file(exe().string() + ".new", "half a build");
  // The test passes only if the leftover is overwritten or removed: appending to it would give a
  // wrong build, and refusing to touch it would fail the update.
  announce("1.4.0", elf_program("new build"));
  ASSERT_TRUE(install_app_update(ctx));
  EXPECT_EQ(read_file(exe()), elf_program("new build"));
  EXPECT_TRUE(nothing_downloaded());
}

// A Windows build: its own names, and the uninstall registrations of an
// installed copy, each updated only where it exists.
TEST_F(SelfUpdate, WindowsUpdatesOnlyExistingRegistrations) {
  platform.family_ = OsFamily::windows;
  // The Windows code asks for curl.exe; this passes its arguments to the host's curl. The folder
  // is handed on so that files named without a path land where the update expects them, and is
  // null for runs without one.
  platform.tools_["curl.exe"] = [this](const std::string&, const std::vector<std::string>& args) {
    const auto& folder = platform.tool_folder_;
    return os::spawn_collect("curl", args, folder.empty() ? nullptr : &folder);
  };
  // Answers as if only the second registration existed: querying the first gives exit code 1,
  // everything else 0. The size test comes first so that args[1] is read only when present.
  platform.tools_["reg"] = [](const std::string&, const std::vector<std::string>& args) -> RunResult {
    const bool second = args.size() > 1 && args[1].ends_with("Quorvale Red Irerero");
    return RunOutput{args[0] == "query" && !second ? 1 : 0, "", ""};
  };
  const auto publish = [&](const std::string& build) {
    service.put_file("/downloads/QuorvaleModManager.exe", build);
    service.put_file("/downloads/app-version.json",
                     R"({"version": "1.4.0", "size": )" + std::to_string(build.size()) + "}");
  };
  // The Linux build is no program for Windows.
  publish(elf_program("new build"));
  // Also shows that the required format follows the platform's family, as the same ELF build is
  // accepted in the Linux tests.
  auto refused = install_app_update(ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()),
            "installer payload is invalid: download of v1.4.0 is not a 64-bit Windows program; try again in a minute");
  EXPECT_EQ(read_file(exe()), "old build");

  publish(pe_program("new build"));

  // A portable copy: no registry at all.
  ASSERT_TRUE(install_app_update(ctx));
  // calls() has recorded every run since the start of the test, so this covers the refused attempt
  // as well.
  for (const auto& [program, args] : platform.calls()) EXPECT_NE(program, "reg");
  EXPECT_EQ(service.requests_to("/downloads/QuorvaleModManager.exe")[0].path,
            "/downloads/QuorvaleModManager.exe?v=1.4.0");

  // The update before this one replaced the executable, so the starting state is put back.
  write_file(exe(), "old build");
  // This file beside the executable is the only difference from the portable run, and it is what
  // brings in the registry calls.
  write_file(dir / "app/uninstall.exe", "");
  ASSERT_TRUE(install_app_update(ctx));
  // Collected from all calls so far; the portable run made none to reg, so these belong to the
  // last update.
  std::vector<std::vector<std::string>> reg;
  for (const auto& [program, args] : platform.calls())
    if (program == "reg") reg.push_back(args);
  const std::string first = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\HALCYRON Ver Odevazire)";
  const std::string second = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvale Red Irerero)";
  // Both keys are queried, but the new version is written only to the one whose query succeeded.
  // The comparison covers the order and each argument.
  const std::vector<std::vector<std::string>> expected = {
      {"query", first},
      {"query", second},
      {"add", second, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "1.4.0", "/f"},
  };
  EXPECT_EQ(reg, expected);
}

}  // namespace
}  // namespace qmm
