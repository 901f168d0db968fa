// The support upload and the self-update through the real executable, against
// the stand-in community service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "integration/sandbox.h"
#include "standins/service.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;

class ServiceInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["QMM_SERVICE_HOST"] = service.host();
    box.env["CURL_CA_BUNDLE"] = service.ca_bundle().string();
    // Lies inside the sandbox, so the self-update test can check that nothing is left in it.
    box.env["TMPDIR"] = (box.home() / "tmp").string();
    fs::create_directories(box.home() / "tmp");
  }
  fs::path game() const { return box.home() / "Quorvale"; }
  std::string upload_args(std::string_view note = "it crashed", std::string_view character = "Ayla") const {
    return nlohmann::json{{"gameDir", game().string()}, {"note", note}, {"character", character}}.dump();
  }
  fs::path data() const { return box.home() / ".local/share/rizev.quorvale.installer"; }

  StandinService service;
  Sandbox box;
};

TEST_F(ServiceInvoke, UploadsSmallAndOversizeLogs) {
  write_file(game() / "BepInEx/LogOutput.log", "[Info :BepInEx] Loading\n");
  auto small = box.invoke("send_support_logs", upload_args());
  ASSERT_EQ(small.exit_code, 0) << small.out << small.err;
  // Success prints JSON null, which is not the same as a reply that failed to parse.
  EXPECT_TRUE(small.reply.is_null());
  auto posts = service.requests_to("/api/support/logs");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].headers["Content-Type"], "application/json");
  const auto body = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(body["log"], "[Info :BepInEx] Loading\n");
  EXPECT_EQ(body["note"], "it crashed");
  EXPECT_EQ(body["character"], "Ayla");
  EXPECT_EQ(body["modVersion"], "");
  // Kept for the second upload below: that is a new process, so an equal id shows that it outlives
  // the run.
  const std::string id = body["installId"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_FALSE(fs::exists(data() / "support-upload.json"));

  // 3 MB whose newest 2,093,056 bytes begin inside a line.
  std::string log;
  while (log.size() < 3'000'000) log += "[Info] line " + std::to_string(log.size()) + "\n";
  write_file(game() / "BepInEx/LogOutput.log", log);
  auto big = box.invoke("send_support_logs", upload_args());
  ASSERT_EQ(big.exit_code, 0) << big.out << big.err;
  const auto sent = nlohmann::json::parse(service.requests_to("/api/support/logs").back().body);
  const std::string text = sent["log"];
  const std::string tail = log.substr(log.size() - 2'093'056);
  // 2,093,056 bytes are 2044 times 1024, the size the heading names. The cut line at the front of
  // the tail is dropped up to and including its newline, so the text starts with a whole line.
  EXPECT_EQ(text, "[log trimmed to the newest 2044 KB]\n" + tail.substr(tail.find('\n') + 1));
  EXPECT_EQ(sent["installId"], id);
}

TEST_F(ServiceInvoke, ReportsEveryFailedUpload) {
  write_file(game() / "BepInEx/LogOutput.log", "x\n");
  struct Case {
    Behaviour behaviour;
    std::string message;
  };
  // An error text in a JSON reply becomes the message; otherwise the HTTP status is named. Status
  // 200 alone is no success: both {"ok":false} and junk fail with it.
  const Case cases[] = {
      {{.status = 500, .body = R"({"error":"the log service is down"})"}, "invalid input: the log service is down"},
      {{.status = 200, .body = R"({"ok":false})"}, "invalid input: upload failed (HTTP 200)"},
      {{.status = 502, .body = "<html><body>Bad gateway</body></html>"}, "invalid input: upload failed (HTTP 502)"},
      {{.status = 200, .body = "junk"}, "invalid input: upload failed (HTTP 200)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    service.set_behaviour("/api/support/logs", c.behaviour);
    auto r = box.invoke("send_support_logs", upload_args());
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.reply["kind"], "invalid_input");
    EXPECT_EQ(r.reply["message"], c.message);
    EXPECT_FALSE(fs::exists(data() / "support-upload.json"));
  }

  // Replaces the host for the rest of the test. The empty and the missing log below are still
  // reported as such and not as an unreachable host, so the log is checked before the upload is
  // tried.
  box.env["QMM_SERVICE_HOST"] = "127.0.0.1:1";
  auto unreachable = box.invoke("send_support_logs", upload_args());
  EXPECT_EQ(unreachable.reply["message"], "invalid input: could not reach 127.0.0.1:1");

  write_file(game() / "BepInEx/LogOutput.log", "\r\n\n");
  auto blank = box.invoke("send_support_logs", upload_args());
  EXPECT_EQ(blank.reply["message"],
            "invalid input: the mod log is empty: launch the game once with the mod, then try again");
  fs::remove(game() / "BepInEx/LogOutput.log");
  auto missing = box.invoke("send_support_logs", upload_args());
  EXPECT_EQ(missing.reply["kind"], "io");
  // The system's own text follows the path and is left unchecked.
  EXPECT_TRUE(missing.reply["message"].get<std::string>().starts_with(
      "reading " + (game() / "BepInEx/LogOutput.log").string() + ": "));
}

TEST_F(ServiceInvoke, SelfUpdateReplacesACopyOfTheExecutable) {
  // The update replaces the program it runs from, so the test works on a copy, here under a path
  // with a space.
  const fs::path exe = box.home() / "app dir/quorvale-mod-manager";
  fs::create_directories(exe.parent_path());
  fs::copy_file(QMM_DEV_BINARY, exe);
  // The new build is this program with a few bytes more, so it is told from
  // the old one; started, it removes the old one kept beside it.
  const std::string build = read_file(QMM_DEV_BINARY) + "new build";
  service.put_file("/downloads/quorvale-mod-manager-linux-x86_64", build);
  service.put_file("/downloads/app-version-linux.json",
                   R"({"version": "9.0.0", "size": )" + std::to_string(build.size()) + "}");

  auto check = box.run(exe.string(), {"invoke", "check_app_update"});
  // dump keeps the reply's order, so the order of the members is checked too. current is the
  // version of the executable under test, and this text has to change with it.
  EXPECT_EQ(check.reply.dump(),
            R"({"current":"1.3.8","latest":"9.0.0","reachable":true,"update_available":true,"install_blocked":null})");

  auto r = box.run(exe.string(), {"invoke", "install_app_update"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.reply, "9.0.0");
  EXPECT_EQ(read_file(exe), build);
  // The newly started program removes the old file, perhaps after the command has returned, so
  // this waits up to 100 times 50 ms, 5 seconds.
  for (int i = 0; i < 100 && fs::exists(exe.string() + ".old"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(exe.string() + ".old"));
  EXPECT_TRUE(fs::is_empty(box.home() / "tmp"));
}

// The service offers only the Windows files here. The check reports it as not reachable, and the
// install stops with that error without asking for the Windows program.
TEST_F(ServiceInvoke, NoLinuxAnnouncementMeansNoUpdate) {
  service.put_file("/downloads/app-version.json", R"({"version": "9.0.0", "size": 3})");
  service.put_file("/downloads/QuorvaleModManager.exe", "MZ!");
  auto check = box.invoke("check_app_update");
  EXPECT_EQ(check.reply["reachable"], false);
  auto install = box.invoke("install_app_update");
  EXPECT_EQ(install.reply["kind"], "payload_invalid");
  EXPECT_EQ(install.reply["message"],
            "installer payload is invalid: could not reach " + service.host() + " to check for a new version");
  EXPECT_TRUE(service.requests_to("/downloads/QuorvaleModManager.exe").empty());
}

}  // namespace
}  // namespace qmm::testing
