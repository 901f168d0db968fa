#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "testing/fake_platform.h"
#include "support/support_upload.h"
#include "testing/temp_dir.h"
#include "standins/service.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kHeader = "[log trimmed to the newest 2044 KB]\n";

// The text for a whole log, as the command reads it: only its last part.
std::string text_for(const std::string& whole) {
  const std::size_t start = whole.size() > kSupportLogCap ? whole.size() - kSupportLogCap : 0;
  return support_log_text(std::string_view(whole).substr(start), whole.size());
}

TEST(SupportLogText, TrimsOnlyBeyondTheCap) {
  const std::string exact(kSupportLogCap, 'a');
  EXPECT_EQ(text_for(exact), exact);

  // One byte more: the tail has no line feed and is kept whole after the header.
  const std::string over = "b" + exact;
  EXPECT_EQ(text_for(over), std::string(kHeader) + exact);

  // The newest part begins inside a line: that cut line is dropped.
  std::string log(1'000'000, 'x');
  log += "\nfirst cut line";
  log += std::string(kSupportLogCap, 'y').replace(100, 1, "\n");
  const std::string text = text_for(log);
  ASSERT_TRUE(text.starts_with(kHeader));
  EXPECT_EQ(text.size(), kHeader.size() + kSupportLogCap - 101);
  EXPECT_EQ(text.substr(kHeader.size()), std::string(kSupportLogCap - 101, 'y'));

  // Invalid UTF-8 is replaced; a NUL byte is not blank and is kept.
  EXPECT_EQ(text_for(std::string("ok\xff", 3)), "ok\xEF\xBF\xBD");
  EXPECT_EQ(text_for(std::string(1, '\0')), std::string(1, '\0'));
  EXPECT_FALSE(is_blank_log(std::string(1, '\0')));
  EXPECT_TRUE(is_blank_log("\n\r\n\t \f"));
  EXPECT_TRUE(is_blank_log(""));
  EXPECT_FALSE(is_blank_log("\v"));
}

TEST(InstallId, KeepsUsableIdsAndReplacesOthers) {
  EXPECT_EQ(format_install_id(0x1, 0xabcdef0123456789), "0000000000000001abcdef0123456789");
  struct Case {
    std::string stored;
    bool kept;
  };
  const Case cases[] = {
      {std::string(64, 'F'), true},
      {" 0aB9\n", true},
      {std::string(65, 'a'), false},
      {"12g4", false},
      {"", false},
      {"  \n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    write_file(dir / "install-id", c.stored);
    const std::string id = obtain_install_id(dir.path());
    if (c.kept) {
      EXPECT_EQ(id, std::string(trim_unicode(c.stored)));
      EXPECT_EQ(read_file(dir / "install-id"), c.stored);
    } else {
      EXPECT_EQ(id.size(), 32u);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_EQ(read_file(dir / "install-id"), id);  // rewritten, no line feed
    }
  }
  // A fresh folder is created, and the next call finds the same id; another
  // installation gets another one.
  TempDir dir;
  const std::string first = obtain_install_id(dir / "a/b");
  EXPECT_EQ(obtain_install_id(dir / "a/b"), first);
  EXPECT_NE(obtain_install_id(dir / "c"), first);
  // A folder that cannot be made does not stop the upload.
  write_file(dir / "file", "");
  EXPECT_EQ(obtain_install_id(dir / "file/sub").size(), 32u);
}

TEST(SupportUploadBody, CompactSortedAndCutInScalars) {
  SupportUpload upload{.app_version = "1.3.8",
                       .character = "  " + std::string(41, 'c') + " ",
                       .install_id = "ab",
                       .log = "line\n",
                       .mod_version = "",
                       .note = "   " + std::string(599, 'n') + "\xC3\xA9"};
  const std::string body = support_upload_body(upload);
  EXPECT_TRUE(body.starts_with(R"({"appVersion":"1.3.8","character":")" + std::string(40, 'c') +
                               R"(","installId":"ab","log":"line\n","modVersion":"","note":")"));
  auto parsed = nlohmann::json::parse(body);
  EXPECT_EQ(parsed["note"], std::string(500, 'n'));

  // Cuts count scalar values: 40 two-byte letters stay whole.
  upload.character.clear();
  for (int i = 0; i < 41; ++i) upload.character += "\xC3\xA9";
  EXPECT_EQ(nlohmann::json::parse(support_upload_body(upload))["character"].get<std::string>().size(), 80u);
}

TEST(JudgeUploadReply, FollowsTheAnswerRules) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string message;  // empty: success
  };
  const Case cases[] = {
      {200, R"( {"ok": true} )", ""},
      {200, R"({"ok": false})", "invalid input: upload failed (HTTP 200)"},
      {200, R"({"ok": "true"})", "invalid input: upload failed (HTTP 200)"},
      {500, R"({"error": "log too large"})", "invalid input: log too large"},
      {200, R"({"ok": false, "error": "slow down"})", "invalid input: slow down"},
      {400, R"({"error": 5})", "invalid input: upload failed (HTTP 400)"},
      {502, "<html>Bad gateway</html>", "invalid input: upload failed (HTTP 502)"},
      {404, "", "invalid input: upload failed (HTTP 404)"},
      {0, "", "invalid input: could not reach svc.example"},
      {0, R"({"error": "proxy says no"})", "invalid input: proxy says no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto judged = judge_upload_reply({c.status, c.body}, "svc.example");
    if (c.message.empty()) {
      EXPECT_TRUE(judged.has_value());
    } else {
      ASSERT_FALSE(judged.has_value());
      EXPECT_EQ(judged.error().message("svc.example"), c.message);
    }
  }
}

// The command against the stand-in service, with real curl.
class SendSupportLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("CURL_CA_BUNDLE", service.ca_bundle().c_str(), 1);
    platform.real_tools_ = true;
    platform.roaming_ = dir / "data";
  }
  fs::path game() const { return dir / "game"; }
  fs::path data() const { return dir / "data/rizev.quorvale.installer"; }

  testing::StandinService service;
  TempDir dir;
  FakePlatform platform;
  Context ctx{Settings{service.host(), 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
};

TEST_F(SendSupportLogs, PostsTheBodyAndCleansUp) {
  write_file(game() / "BepInEx/LogOutput.log", "[Info] hello\n");
  write_file(game() / "BepInEx/config/halcyron-characters.json",
             R"({"modVersion": "1.2.0", "updatedAt": 1, "characters": []})");
  ASSERT_TRUE(send_support_logs(ctx, game(), " help ", "Ayla"));
  auto posts = service.requests_to("/api/support/logs");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  const auto body = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(body["log"], "[Info] hello\n");
  EXPECT_EQ(body["note"], "help");
  EXPECT_EQ(body["character"], "Ayla");
  EXPECT_EQ(body["appVersion"], "1.3.8");
  EXPECT_EQ(body["modVersion"], "1.2.0");
  EXPECT_EQ(body["installId"], read_file(data() / "install-id"));
  EXPECT_FALSE(fs::exists(data() / "support-upload.json"));
}

TEST_F(SendSupportLogs, RefusesMissingAndBlankLogs) {
  auto missing = send_support_logs(ctx, game(), "", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
  EXPECT_TRUE(
      missing.error().message("h").starts_with("reading " + (game() / "BepInEx/LogOutput.log").string() + ": "));

  write_file(game() / "BepInEx/LogOutput.log", "\n\n \r\n");
  auto blank = send_support_logs(ctx, game(), "", "");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message("h"),
            "invalid input: the mod log is empty: launch the game once with the mod, then try again");

  // A big log whose newest part is blank but whose start is not is sent.
  write_file(game() / "BepInEx/LogOutput.log", "start\n" + std::string(kSupportLogCap + 10, '\n'));
  EXPECT_TRUE(send_support_logs(ctx, game(), "", ""));
  EXPECT_EQ(service.requests_to("/api/support/logs").size(), 1u);
}

TEST_F(SendSupportLogs, ReportsTheServiceRefusalAndRemovesTheBody) {
  write_file(game() / "BepInEx/LogOutput.log", "x");
  service.set_behaviour("/api/support/logs", {.status = 429, .body = R"({"error":"too many uploads"})"});
  auto refused = send_support_logs(ctx, game(), "", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message("h"), "invalid input: too many uploads");
  EXPECT_FALSE(fs::exists(data() / "support-upload.json"));
  // The identifier stays for the next attempt.
  const std::string id = read_file(data() / "install-id");
  service.clear_behaviours();
  ASSERT_TRUE(send_support_logs(ctx, game(), "", ""));
  EXPECT_EQ(nlohmann::json::parse(service.requests_to("/api/support/logs").back().body)["installId"], id);
}

// Only a regular file inside the game folder is sent: a link to another file
// (a key in the player's home), a linked BepInEx, or a FIFO (which would block
// a reader for good) is the error of a log that cannot be read, and nothing
// is posted.
TEST_F(SendSupportLogs, SendsOnlyARegularLogInsideTheGameFolder) {
  write_file(dir / "home/.ssh/id_ed25519", "PRIVATE KEY");
  const fs::path log = game() / "BepInEx/LogOutput.log";
  const std::string loop = ": Too many levels of symbolic links (os error 40)";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"the log a link", [&] { fs::create_symlink(dir / "home/.ssh/id_ed25519", log); }, loop},
      {"the loader folder a link",
       [&] {
         write_file(dir / "home/.ssh/LogOutput.log", "PRIVATE KEY");
         fs::create_directory_symlink(dir / "home/.ssh", game() / "BepInEx");
       },
       loop},
      {"the log a FIFO", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }, ": Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game());
    fs::create_directories(game() / (std::string(c.name) == "the loader folder a link" ? "" : "BepInEx"));
    c.arrange();
    auto refused = send_support_logs(ctx, game(), "", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message("h"), "reading " + log.string() + c.error);
  }
  EXPECT_TRUE(service.requests_to("/api/support/logs").empty());
}

// The application data folder holds the player's saves and logs: it is the
// user's alone, and so are the identifier and the body while it is sent.
TEST_F(SendSupportLogs, WhatItWritesIsTheUsersAlone) {
  const mode_t old_mask = umask(022);
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  write_file(game() / "BepInEx/LogOutput.log", "[Info] hello\n");
  fs::create_directories(data());
  ASSERT_EQ(chmod(data().c_str(), 0755), 0);  // as older companions made it
  platform.real_tools_ = false;
  mode_t body_mode = 0;
  platform.tools_["curl"] = [&](const std::string&, const std::vector<std::string>&) -> RunResult {
    body_mode = mode_of(platform.tool_folder_ / "support-upload.json");
    return RunOutput{.exit_code = 0, .out = "{\"ok\": true}\n200"};
  };
  EXPECT_TRUE(send_support_logs(ctx, game(), "", ""));
  umask(old_mask);
  EXPECT_EQ(body_mode, 0600u);
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(data() / "install-id"), 0600u);
}

}  // namespace
}  // namespace qmm
