// The browser bridge over real HTTP on 127.0.0.1: calls, replies, progress
// lines as server-sent events, and the requests it must refuse without
// running anything.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <sys/wait.h>
#include <thread>

#include "app/bridge_http.h"
#include "app/ui_assets.h"
#include "support/fake_platform.h"

namespace qmm {
namespace {

const Settings kSettings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secret_ = make_bridge_secret().value();
    runner_.emplace(table(), ctx_, RunningCheck{});
    bridge_.emplace(ctx_, *runner_, secret_);
    port_ = bridge_->bind(0).value();
    server_ = std::jthread([this] { bridge_->serve(); });
    ASSERT_TRUE(client().Get("/", headers()) != nullptr) << "the bridge did not start";
  }
  void TearDown() override {
    bridge_->stop();
    server_.join();
    bridge_.reset();
    runner_.reset();
  }

  CommandTable table() {
    CommandTable t;
    t.add({.name = "echo", .args = {{"text", ArgType::text}}, .body = [this](Context&, const Args& args) -> Result<Json> {
             ++runs_;
             return Json(args.text("text"));
           }});
    t.add({.name = "fail", .body = [this](Context&, const Args&) -> Result<Json> {
             ++runs_;
             return fail(CommandError::invalid_input("game folder is empty"));
           }});
    t.add({.name = "log", .args = {{"message", ArgType::text}}, .body = [this](Context& ctx, const Args& args) -> Result<Json> {
             ++runs_;
             ctx.emit_log(args.text("message"));
             return Json();
           }});
    return t;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers headers() const { return {{"X-QMM-Secret", secret_.value}}; }

  Json call(const std::string& name, const std::string& body) {
    auto res = client().Post(("/call/" + name).c_str(), headers(), body, "application/json");
    if (!res) return Json("no response");
    EXPECT_EQ(res->status, 200) << res->body;
    return Json::parse(res->body);
  }

  testing::FakePlatform platform_;
  Context ctx_{kSettings, platform_};
  BridgeSecret secret_;
  std::optional<CommandRunner> runner_;
  std::optional<HttpBridge> bridge_;
  std::uint16_t port_ = 0;
  std::jthread server_;
  std::atomic<int> runs_{0};
};

TEST_F(BridgeTest, CallsAnswerWithTheReplyOfTheCommandTable) {
  EXPECT_EQ(call("echo", R"({"text":"héllo","unknown":1})"), Json::parse(R"({"kind":"value","payload":"héllo"})"));
  EXPECT_EQ(call("fail", "{}"),
            Json::parse(R"({"kind":"error","payload":{"kind":"invalid_input","message":"invalid input: game folder is empty"}})"));
  EXPECT_EQ(call("echo", "{}"),
            Json::parse(R"({"kind":"argument_error","payload":"command echo missing required key text"})"));
  EXPECT_EQ(call("echo", R"({"text":5})")["kind"], "argument_error");
  EXPECT_EQ(runs_, 2);

  // Calls that never reach a command.
  EXPECT_EQ(call("nope", "{}"), Json::parse(R"({"kind":"unknown_command","payload":"unknown command nope"})"));
  const Json not_object = call("echo", "[1]");
  EXPECT_EQ(not_object["kind"], "argument_error");
  EXPECT_EQ(not_object["payload"], "invalid args for command `echo`: expected one JSON object, got sequence");
  EXPECT_EQ(call("echo", "{bad")["kind"], "argument_error");
  EXPECT_EQ(runs_, 2);
}

TEST_F(BridgeTest, RefusesRequestsThatDoNotProveThemselves) {
  const std::string port = std::to_string(port_);
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  const std::vector<Case> cases = {
      {"no secret", {}},
      {"wrong secret", {{"X-QMM-Secret", std::string(secret_.value.size(), '0')}}},
      {"short secret", {{"X-QMM-Secret", secret_.value.substr(1)}}},
      {"cookie of another port", {{"Cookie", "qmm_secret_1=" + secret_.value}}},
      {"foreign Host", {{"X-QMM-Secret", secret_.value}, {"Host", "evil.example:" + port}}},
      {"Host without the port", {{"X-QMM-Secret", secret_.value}, {"Host", "127.0.0.1"}}},
      {"foreign Origin", {{"X-QMM-Secret", secret_.value}, {"Origin", "http://evil.example"}}},
      {"opaque Origin", {{"X-QMM-Secret", secret_.value}, {"Origin", "null"}}},
      {"Origin of another port", {{"X-QMM-Secret", secret_.value}, {"Origin", "http://127.0.0.1:1"}}},
  };
  for (const Case& c : cases) {
    auto post = client().Post("/call/echo", c.headers, R"({"text":"x"})", "application/json");
    ASSERT_TRUE(post) << c.what;
    EXPECT_EQ(post->status, 403) << c.what;
    auto get = client().Get("/index.html", c.headers);
    ASSERT_TRUE(get) << c.what;
    EXPECT_EQ(get->status, 403) << c.what;
  }
  // The secret in the address is taken only when a page is opened.
  auto post = client().Post(("/call/echo?token=" + secret_.value).c_str(), R"({"text":"x"})", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);
  EXPECT_EQ(runs_, 0);

  // Our own origin, under either name, passes.
  auto own = client().Post("/call/echo", {{"X-QMM-Secret", secret_.value}, {"Origin", "http://localhost:" + port}},
                           R"({"text":"x"})", "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  EXPECT_EQ(runs_, 1);
}

TEST_F(BridgeTest, ServesOnlyThePage) {
  for (const char* path : {"/nothing.html", "/../CMakeLists.txt", "/%2e%2e/%2e%2e/etc/passwd", "/call/echo"}) {
    auto res = client().Get(path, headers());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
  auto page = client().Get("/", headers());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, find_ui_asset("index.html")->text());
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' https://halcyron.example.net");
  auto script = client().Get("/bridge.js", headers());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(BridgeTest, TheOpeningAddressHandsTheSecretToACookie) {
  auto wrong = client().Get("/?token=0123");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);

  auto landing = client().Get(("/dev/smoke.html?token=" + secret_.value).c_str());
  ASSERT_TRUE(landing);
  EXPECT_EQ(landing->status, 303);
  EXPECT_EQ(landing->get_header_value("Location"), "/dev/smoke.html");
  const std::string cookie = landing->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, secret_.cookie_name(port_) + "=" + secret_.value + "; Path=/; HttpOnly; SameSite=Strict");

  const httplib::Headers with_cookie = {{"Cookie", "other=1; " + cookie.substr(0, cookie.find(';'))}};
  auto page = client().Get("/dev/smoke.html", with_cookie);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto res = client().Post("/call/echo", with_cookie, R"({"text":"c"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["payload"], "c");

  // A forged path in the opening address never leads off the page.
  auto forged = client().Get(("//evil.example/?token=" + secret_.value).c_str());
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->get_header_value("Location"), "/");
}

TEST_F(BridgeTest, RefusesOversizedBodiesBeforeAnyCommand) {
  const std::string body = R"({"text":")" + std::string(HttpBridge::kMaxBody, 'a') + R"("})";
  auto res = client().Post("/call/echo", headers(), body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(runs_, 0);
}

TEST_F(BridgeTest, ProgressLinesArriveAsServerSentEvents) {
  std::string received;
  std::promise<void> opened;
  std::jthread caller;
  platform_.now_ = 1'700'000'123;
  auto res = client().Get(
      "/events", headers(),
      [&](const httplib::Response& response) {
        EXPECT_EQ(response.get_header_value("Content-Type"), "text/event-stream");
        caller = std::jthread([&] { call("log", R"({"message":"Staging files..."})"); });
        return true;
      },
      [&](const char* data, std::size_t size) {
        received.append(data, size);
        return received.find("\n\n", received.find("event:")) == std::string::npos;
      });
  caller.join();
  EXPECT_NE(received.find("event: installer://log\ndata: {\"unix\":1700000123,\"message\":\"Staging files...\"}\n\n"),
            std::string::npos)
      << received;
}

// The whole --serve front end of the dev executable: the first line is the
// address, and exit_app ends the process with its code.
TEST(ServeMode, PrintsTheAddressFirstAndEndsWithTheCodeExitAppAsks) {
  FILE* out = popen(QMM_DEV_BINARY " --serve --port 0 --no-open", "r");
  ASSERT_NE(out, nullptr);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  const std::string url(line);
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const auto slash = url.find('/', prefix.size());
  const int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
  const auto token = url.find("?token=");
  ASSERT_NE(token, std::string::npos);
  const std::string secret = url.substr(token + 7, 64);

  httplib::Client c("127.0.0.1", port);
  auto res = c.Post("/call/dev_exit", {{"X-QMM-Secret", secret}}, R"({"code":5})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"kind":"value","payload":null})");
  const int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

}  // namespace
}  // namespace qmm
