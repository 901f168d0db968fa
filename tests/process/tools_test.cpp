/*
 * Checks how curl is called and how its results are read. The plain tests compare exact argument
 * lists and texts; DownloadTest puts a function in curl's place to choose the size and exit code;
 * RealCurlTest lets the installed curl talk to a local HTTPS service. Calls go from the test
 * through Context to the platform and come back as a finished run or an error. For curl_fetch and
 * curl_post_json, a curl that ran and failed is still a result, and a curl that could not start is
 * an error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "process/download_progress.h"
#include "process/tools.h"
#include "standins/service.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

using testing::FakePlatform;
using testing::TempDir;

Settings test_settings() { return Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}; }

TEST(CurlArguments, FetchAndPostUseTheFixedArgumentsInOrder) {
  const std::filesystem::path target = "/tmp/a b/x.part";
  // curl lets a later option replace an earlier one. The caller's 8 seconds therefore beat the
  // default 60, while the protocol and size limits come after the caller's arguments and can't be
  // loosened by them.
  EXPECT_EQ(curl_fetch_args({"--max-time", "8", "https://h/x.json"}, kMaxDocumentBytes),
            (std::vector<std::string>{"-fsSL", "--max-time", "60", "--max-time", "8", "https://h/x.json", "--proto",
                                      "=https", "--proto-redir", "=https", "--max-filesize", "1048576"}));
  // Only the file name follows -o, so the command works only when curl runs in the target's
  // folder, here "/tmp/a b".
  EXPECT_EQ(curl_fetch_args({"https://h/p.dll"}, 4242, &target),
            (std::vector<std::string>{"-fsSL", "--max-time", "60", "https://h/p.dll", "--proto", "=https",
                                      "--proto-redir", "=https", "--max-filesize", "4242", "-o", "x.part"}));
  // curl reads 0 as no limit at all.
  EXPECT_EQ(curl_fetch_args({"u"}, 0)[9], "1");
  // The -w text puts a line feed and the status after the body, which is where parse_post_output
  // splits. There is no -f here, so the body of an HTTP error answer is still received.
  EXPECT_EQ(curl_post_args("/tmp/a b/body.json", "https://h/api/support/logs"),
            (std::vector<std::string>{"-sS", "--max-time", "60", "-X", "POST", "-H", "Content-Type: application/json",
                                      "-w", "\n%{http_code}", "--data-binary", "@body.json", "--proto", "=https",
                                      "--proto-redir", "=https", "https://h/api/support/logs"}));
}

TEST(CurlArguments, OnlyHttpsIsEverSpoken) {
  FakePlatform platform;
  platform.real_tools_ = true;
  Context ctx(test_settings(), platform);
  // curl refuses the scheme itself (exit 1, unsupported protocol) before it
  // tries to connect (which would be exit 7 here).
  for (const char* address : {"http://127.0.0.1:9/x.json", "file:///etc/hostname"}) {
    // A refused scheme is a run that ended badly, not a start failure, so the result holds a value
    // and the exit code tells.
    auto run = curl_fetch(ctx, {address});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 1) << address << run->err;
  }
}

TEST(CurlArguments, WindowsUsesCurlExe) {
  FakePlatform platform;
  Context ctx(test_settings(), platform);
  EXPECT_EQ(curl_program(ctx), "curl");
  // The family changes after the context was built, so the program name has to be worked out at
  // each call.
  platform.family_ = OsFamily::windows;
  EXPECT_EQ(curl_program(ctx), "curl.exe");
}

TEST(PostOutput, SplitsBodyAndStatusAtTheLastLineFeed) {
  struct Case {
    std::string out;
    std::uint16_t status;
    std::string body;
  };
  // The status must be a whole number that fits 16 bits: 65536 is one too many and gives 0, as
  // does "2x0". Blanks around the status and the body are trimmed, so " 404 " reads as 404. An
  // unreadable status doesn't discard the body.
  const Case cases[] = {
      {"{\"ok\":true}\n200", 200, "{\"ok\":true}"},
      {"line1\nline2\n 413 \n", 0, "line1\nline2\n 413"},  // the part after the last line feed is empty
      {"\n000", 0, ""},
      {"body\n+201", 201, "body"},
      {"body\n65536", 0, "body"},
      {"body\n2x0", 0, "body"},
      {"", 0, ""},
      {"  spaced body \n 404 ", 404, "spaced body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const PostReply reply = parse_post_output(c.out);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

class DownloadTest : public ::testing::Test {
 protected:
  // Members are built in this order: partial needs dir, and ctx needs platform.
  TempDir dir;
  FakePlatform platform;
  Context ctx{test_settings(), platform};
  std::filesystem::path partial = dir / "cache dir/HalcyronClient-1.2.0.dll.part";

  // A curl stand-in that writes `size` bytes to the file after "-o", a name
  // in the folder it runs in.
  void curl_writes(std::size_t size, int exit_code = 0) {
    // The function runs long after curl_writes has returned, so it keeps its own copies of size
    // and exit_code. A second call to curl_writes replaces the first one's function.
    platform.tools_["curl"] = [this, size, exit_code](const std::string&,
                                                      const std::vector<std::string>& args) -> RunResult {
      // The bound leaves room for the name after "-o", so an "-o" in last place is not read past.
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-o") testing::write_file(platform.tool_folder_ / args[i + 1], std::string(size, 'x'));
      return RunOutput{exit_code, "", ""};
    };
  }
};

TEST_F(DownloadTest, ExactSizeIsComplete) {
  // The leftover has 14 bytes, more than the 10 to come, so a download that wrote over it without
  // cutting it would leave a visible tail.
  testing::write_file(partial, "stale leftover");
  curl_writes(10);
  ASSERT_TRUE(curl_download(ctx, {"https://h/downloads/HalcyronClient.dll"}, partial, 10, "HalcyronClient v1.2.0"));
  EXPECT_EQ(testing::read_file(partial), std::string(10, 'x'));
  const auto calls = platform.calls();
  ASSERT_EQ(calls.size(), 1u);
  // curl ran in the target's folder (with a space in its name) and was given
  // the plain file name.
  EXPECT_EQ(calls[0].second.back(), "HalcyronClient-1.2.0.dll.part");
}

TEST_F(DownloadTest, ShortOrFailedDownloadIsDeletedAndReportedWithBothSizes) {
  curl_writes(9);
  // curl reports success here; the single missing byte alone must make the download fail.
  auto short_by_one = curl_download(ctx, {"u"}, partial, 10, "HalcyronClient v1.2.0");
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().message(""),
            "installer payload is invalid: download of HalcyronClient v1.2.0 failed or was incomplete "
            "(9 of 10 bytes); try again in a minute");
  EXPECT_FALSE(std::filesystem::exists(partial));

  // The opposite case: all 10 bytes are there, but exit code 22, curl's code for an HTTP error
  // under -f, still makes it a failure. The right size is not enough by itself.
  curl_writes(10, 22);
  auto http_error = curl_download(ctx, {"u"}, partial, 10, "v1.4.0");
  ASSERT_FALSE(http_error);
  EXPECT_NE(http_error.error().message("").find("(10 of 10 bytes)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(partial));

  platform.tools_.clear();  // curl cannot be started
  // The step before deleted the file, so its size is reported as 0 rather than as a second error.
  auto no_curl = curl_download(ctx, {"u"}, partial, 10, "v1.4.0");
  ASSERT_FALSE(no_curl);
  EXPECT_NE(no_curl.error().message("").find("(0 of 10 bytes)"), std::string::npos);
}

TEST(CurlPost, StartFailureIsRunningCurl) {
  FakePlatform platform;
  Context ctx(test_settings(), platform);
  auto r = curl_post_json(ctx, "/tmp/body.json", "https://h/api/support/logs");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(""), "running curl: No such file or directory (os error 2)");
}

// The real curl against the stand-in service on this machine (HTTPS, its
// certificate verified against the test CA).
class RealCurlTest : public ::testing::Test {
 protected:
  // The curl tool takes its certificate authorities from CURL_CA_BUNDLE. The variable has to be
  // set before the first transfer, or the service's certificate would fail verification.
  void SetUp() override {
    ::setenv("CURL_CA_BUNDLE", service.ca_bundle().c_str(), 1);
    service.put_file("/downloads/client-version.json", "{\"version\":\"1.2.0\"}");
    platform.real_tools_ = true;
  }
  std::string url(const std::string& path) const { return service.base_url() + path; }

  testing::StandinService service;
  TempDir dir;
  FakePlatform platform;
  Context ctx{test_settings(), platform};
};

TEST_F(RealCurlTest, FetchReturnsTheDocumentAndFailsOnHttpErrors) {
  auto found = curl_fetch(ctx, {"--max-time", "8", url("/downloads/client-version.json")});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->exit_code, 0);
  EXPECT_EQ(found->out, "{\"version\":\"1.2.0\"}");

  auto missing = curl_fetch(ctx, {url("/downloads/nothing.json")});
  ASSERT_TRUE(missing);
  // -f turns the HTTP error status into a non-zero exit code. The run itself took place, so the
  // result still holds a value.
  EXPECT_NE(missing->exit_code, 0);
}

// A service that answers far more than was asked for: curl stops at the
// limit instead of filling the disk or the memory.
TEST_F(RealCurlTest, TransfersStopAtTheirLimit) {
  const std::size_t pushed = 64 * 1024 * 1024;
  service.set_behaviour("/downloads/big.dll", {.oversize = pushed});
  const auto partial = dir / "big.dll.part";
  auto download = curl_download(ctx, {url("/downloads/big.dll")}, partial, 1000, "v1.4.0");
  ASSERT_FALSE(download);
  EXPECT_NE(download.error().message("").find("(0 of 1000 bytes)"), std::string::npos) << download.error().message("");
  EXPECT_FALSE(std::filesystem::exists(partial));
  // The service has 64 MiB to send against a limit of 1000 bytes. The bound of 16 MiB leaves room
  // for data already under way in buffers and still shows that curl broke off early.
  EXPECT_LT(service.bytes_sent("/downloads/big.dll").value(), 16u * 1024 * 1024);

  // One byte over the document limit of 1048576 is enough to fail, and no partial text may reach
  // the caller.
  service.set_behaviour("/downloads/client-version.json", {.oversize = kMaxDocumentBytes + 1});
  auto document = curl_fetch(ctx, {url("/downloads/client-version.json")});
  ASSERT_TRUE(document);
  EXPECT_NE(document->exit_code, 0);
  EXPECT_TRUE(document->out.empty());

  // At the limit exactly, the transfer completes.
  service.set_behaviour("/downloads/big.dll", {.oversize = 1000});
  EXPECT_TRUE(curl_download(ctx, {url("/downloads/big.dll")}, partial, 1000, "v1.4.0"));
}

TEST_F(RealCurlTest, PostSendsTheBodyFileAndReadsStatusAndBody) {
  // The space in the name checks that "@support upload.json" reaches curl as one argument.
  const auto body = dir / "support upload.json";
  testing::write_file(body, "{\"note\":\"hi\"}");
  service.set_behaviour("/api/support/logs", {.status = 201, .body = "{\"received\":13}"});
  auto reply = curl_post_json(ctx, body, url("/api/support/logs"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "{\"received\":13}");
  const auto received = service.requests_to("/api/support/logs");
  ASSERT_EQ(received.size(), 1u);
  // --data-binary sends the file as it is, so the bodies can be compared byte for byte.
  EXPECT_EQ(received[0].body, "{\"note\":\"hi\"}");
}

TEST_F(RealCurlTest, PostWithoutAnAnswerIsStatusZero) {
  const auto body = dir / "b.json";
  testing::write_file(body, "{}");
  // Nothing listens on port 1 here, so no HTTP answer arrives.
  auto reply = curl_post_json(ctx, body, "https://127.0.0.1:1/api/support/logs");
  // curl started but could not connect. Its -w text is still printed, with 000 for the status, and
  // that is read as status 0 with an empty body.
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 0);
  EXPECT_EQ(reply->body, "");
}

// A slow download reports what has arrived, about twice a second, from the
// growing file, and nothing once it is over.
TEST_F(RealCurlTest, ASlowDownloadReportsWhatHasArrived) {
  // 200 * 1024 is 204800 bytes, which the lines below show as "200 KB".
  const std::size_t total = 200 * 1024;
  service.put_file("/downloads/big.bin", std::string(total, 'b'));
  service.set_behaviour("/downloads/big.bin", {.spread_seconds = 2.5});
  std::mutex mutex;
  std::vector<std::string> lines;
  // Lines arrive while this thread is waiting in curl_to_file, so the sink takes the mutex before
  // it touches the list.
  ctx.set_log_sink([&](const LogLine& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line.message);
  });
  const auto file = dir / "big.bin.part";
  {
    // The inner block ends the progress object's life right after the transfer, before the lines
    // are counted.
    const DownloadProgress progress(ctx, file, "Downloading big", total);
    auto run = curl_to_file(ctx, {url("/downloads/big.bin")}, file, total);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0) << run->err;
  }
  std::lock_guard lock(mutex);
  const std::size_t reported = lines.size();
  // Two lines a second over 2.5 seconds would give four or five; asking for two leaves room for a
  // slow machine.
  ASSERT_GE(reported, 2u) << "lines while 2.5 s of download ran";
  for (const std::string& line : lines)
    EXPECT_TRUE(line.starts_with("Downloading big: ") && line.ends_with(" of 200 KB...")) << line;
  // The first and last lines must differ, which shows that the figure follows the growing file.
  EXPECT_NE(lines.front(), lines.back());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(lines.size(), reported) << "no line after the download";
}

TEST(DownloadProgressText, SizesAndTotals) {
  // The unit changes at exactly 1024. 1572864 is 1.5 * 1048576, hence "1.5 MB".
  EXPECT_EQ(size_text(1023), "1023 B");
  EXPECT_EQ(size_text(1024), "1 KB");
  EXPECT_EQ(size_text(1572864), "1.5 MB");
  EXPECT_EQ(download_progress_text("Downloading HalcyronClient v1.3.0", 1572864, 3 * 1048576),
            "Downloading HalcyronClient v1.3.0: 1.5 MB of 3.0 MB...");
  // Without a known total the " of ..." part is left out.
  EXPECT_EQ(download_progress_text("Fetching BepInEx package", 0, std::nullopt), "Fetching BepInEx package: 0 B...");
}

}  // namespace
}  // namespace qmm
