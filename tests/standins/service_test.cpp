// The stand-in service answers the way the tests of every subsystem rely on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "process/tools.h"
#include "standins/service.h"
#include "testing/fake_platform.h"

namespace qmm::testing {
namespace {

// Each test gets its own service and a platform set to real tools, so requests go out through
// curl. The order of the members matters: ctx is built from service.host() and platform, so both
// are declared before it. SetUp() runs after that and points curl at this service's own CA.
class StandinServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("CURL_CA_BUNDLE", service.ca_bundle().c_str(), 1);
    platform.real_tools_ = true;
  }
  RunResult get(const std::string& path) { return curl_fetch(ctx, {service.base_url() + path}); }

  StandinService service;
  FakePlatform platform;
  Context ctx{Settings{service.host(), 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
};

TEST_F(StandinServiceTest, ServesFilesAndRecordsRequests) {
  service.put_file("/downloads/app-version-linux.json", R"({"version":"1.4.0","size":3})");
  service.put_file("/downloads/quorvale-mod-manager-linux-x86_64", "exe");
  auto doc = get("/downloads/app-version-linux.json");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->exit_code, 0) << doc->err;
  EXPECT_EQ(doc->out, R"({"version":"1.4.0","size":3})");
  auto exe = get("/downloads/quorvale-mod-manager-linux-x86_64?v=1.4.0");
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->out, "exe");

  auto missing = get("/downloads/nothing.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exit_code, 22);  // curl -f on an HTTP error

  const auto requests = service.requests();
  // The failed fetch is recorded too, so there are three requests in the order sent, and index 1
  // is the one with the query.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/downloads/quorvale-mod-manager-linux-x86_64?v=1.4.0");
  EXPECT_EQ(requests[1].headers.at("Host"), service.host());
  EXPECT_EQ(service.requests_to("/downloads/quorvale-mod-manager-linux-x86_64").size(), 1u);
}

TEST_F(StandinServiceTest, BehavioursPerPath) {
  service.put_file("/downloads/f", "0123456789");
  // Each call replaces the path's whole rule, so truncate does not carry over to the next step.
  // Truncating announces the shorter length, so curl sees a complete transfer and exits with 0.
  service.set_behaviour("/downloads/f", {.truncate = 4});
  auto r = get("/downloads/f");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "0123");

  service.set_behaviour("/downloads/f", {.cut = 4});
  r = get("/downloads/f");
  EXPECT_EQ(r->exit_code, 18);  // transfer closed with bytes remaining

  service.set_behaviour("/downloads/f", {.status = 500});
  EXPECT_EQ(get("/downloads/f")->exit_code, 22);

  service.set_behaviour("/downloads/f", {.delay_seconds = 5});
  // The delay of 5 seconds outlasts curl's limit of 1 second.
  r = curl_fetch(ctx, {"--max-time", "1", service.base_url() + "/downloads/f"});
  EXPECT_EQ(r->exit_code, 28);  // timed out

  service.clear_behaviours();
  EXPECT_EQ(get("/downloads/f")->out, "0123456789");
}

TEST_F(StandinServiceTest, SupportPostAnswersAsConfigured) {
  TempDir dir;
  write_file(dir / "body file.json", R"({"note":"hi"})");
  const std::string url = service.base_url() + "/api/support/logs";
  auto reply = curl_post_json(ctx, dir / "body file.json", url);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"ok":true})");

  // Here an error status still comes back as a reply with its body, unlike get(), where curl exits
  // with 22.
  service.set_behaviour("/api/support/logs", {.status = 413, .body = R"({"ok":false,"error":"log too large"})"});
  reply = curl_post_json(ctx, dir / "body file.json", url);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
  EXPECT_EQ(reply->body, R"({"ok":false,"error":"log too large"})");

  const auto posts = service.requests_to("/api/support/logs");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].body, R"({"note":"hi"})");
  EXPECT_EQ(posts[0].headers.at("Content-Type"), "application/json");
}

// Undoes what SetUp() set, so curl falls back to its default certificates, which do not include
// the CA made for this test. The handshake fails before any HTTP is sent, so no request is
// recorded although the file exists. The next SetUp() sets the variable again.
TEST_F(StandinServiceTest, AnUntrustedClientIsRefused) {
  ::unsetenv("CURL_CA_BUNDLE");
  service.put_file("/downloads/f", "x");
  auto r = get("/downloads/f");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 60);  // certificate not trusted: verification is on
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace qmm::testing
