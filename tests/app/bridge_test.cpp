// The browser bridge over real HTTP on 127.0.0.1: calls, replies, progress
// lines as server-sent events, the page's lifetime rule, and the requests it
// must refuse without running anything. Runs on Linux and under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/bridge/bridge_http.h"
#include "app/http_client.h"
#include "app/bridge/ui_assets.h"
#include "testing/fake_platform.h"

namespace qmm {
namespace {

using testing::Headers;
using testing::http_request;
using testing::HttpReply;
using testing::RawConnection;

// The host is what the Content-Security-Policy and settings.js expectations further down look for.
const Settings kSettings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"};

// Runs a real HttpBridge on a thread of its own for each test, with a small command table whose
// bodies count their runs. SetUp starts it with default options; a test that needs others calls
// end() and then start() with its own. Requests go through the real port, so a refusal is checked
// twice over: by its status, and by runs_ not moving.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override { end(); }

  // The order matters: the bridge is built on the runner and the secret, so both come first.
  // Binding port 0 lets the system pick a free port, and doing it before the thread starts means
  // port_ is known when the first request is made. A failed bind throws from value() and fails the
  // test.
  void start(BridgeOptions options) {
    secret_ = make_bridge_secret().value();
    runner_.emplace(table(), ctx_, RunningCheck{});
    bridge_.emplace(ctx_, *runner_, secret_, options);
    port_ = bridge_->bind(0).value();
    server_ = std::jthread([this] { bridge_->serve(); });
  }
  // May be called repeatedly: without a bridge it returns at once. stop() makes serve() return,
  // and the join must come before the resets, or the thread would still be using a destroyed
  // bridge. The joinable() check is for tests that have already joined server_ themselves. The
  // runner goes last because the bridge was built on it.
  void end() {
    if (!bridge_) return;
    bridge_->stop();
    if (server_.joinable()) server_.join();
    bridge_.reset();
    runner_.reset();
  }

  // The commands cover the outcomes the tests need: a value, an error, a progress line and a call
  // that stays open. echo, fail and log add to runs_; wait does not.
  CommandTable table() {
    CommandTable t;
    t.add(
        {.name = "echo", .args = {{"text", ArgType::text}}, .body = [this](Context&, const Args& args) -> Result<Json> {
           ++runs_;
           return Json(args.text("text"));
         }});
    t.add({.name = "fail", .body = [this](Context&, const Args&) -> Result<Json> {
             ++runs_;
             return fail(CommandError::invalid_input("game folder is empty"));
           }});
    t.add({.name = "log",
           .args = {{"message", ArgType::text}},
           .body = [this](Context& ctx, const Args& args) -> Result<Json> {
             ++runs_;
             ctx.emit_log(args.text("message"));
             return Json();
           }});
    // Signals that it is running, then blocks until the test releases it. Both promises can be
    // fulfilled once only, so a test may call this command a single time.
    t.add({.name = "wait", .body = [this](Context&, const Args&) -> Result<Json> {
             waiting_.set_value();
             release_.get_future().wait();
             return Json("done");
           }});
    return t;
  }

  // Appends the secret after the given headers. If they already hold one, the request carries two,
  // which the repeated-header test makes use of.
  Headers with_secret(Headers more = {}) const {
    more.emplace_back("X-QMM-Secret", secret_.value);
    return more;
  }

  HttpReply post(const std::string& target, const std::string& body, const Headers& headers) {
    return http_request(port_, "POST", target, headers, body);
  }

  // For calls that are expected to be answered. Command errors arrive with status 200 too and are
  // told apart by the envelope's "kind"; any other status is recorded as a failure and its body is
  // not parsed as JSON.
  Json call(const std::string& name, const std::string& body) {
    const HttpReply res = post("/call/" + name, body, with_secret());
    EXPECT_EQ(res.status, 200) << res.body;
    return res.status == 200 ? Json::parse(res.body) : Json("no reply");
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Declared before ctx_, which is constructed from it; members are built in this order.
  testing::FakePlatform platform_;
  Context ctx_{kSettings, platform_};
  BridgeSecret secret_;
  std::optional<CommandRunner> runner_;
  std::optional<HttpBridge> bridge_;
  std::uint16_t port_ = 0;
  std::jthread server_;
  // Changed by command bodies while the bridge serves and read by the test's thread, hence atomic.
  std::atomic<int> runs_{0};
  // The handshake of the wait command: the command fulfils waiting_, the test fulfils release_.
  std::promise<void> waiting_;
  std::promise<void> release_;
};

TEST_F(BridgeTest, CallsAnswerWithTheReplyOfTheCommandTable) {
  // A key the command does not declare is ignored, and text outside ASCII comes back unchanged.
  EXPECT_EQ(call("echo", R"({"text":"héllo","unknown":1})"), Json::parse(R"({"kind":"value","payload":"héllo"})"));
  EXPECT_EQ(
      call("fail", "{}"),
      Json::parse(
          R"({"kind":"error","payload":{"kind":"invalid_input","message":"invalid input: game folder is empty"}})"));
  EXPECT_EQ(call("echo", "{}"),
            Json::parse(R"({"kind":"argument_error","payload":"command echo missing required key text"})"));
  EXPECT_EQ(call("echo", R"({"text":5})")["kind"], "argument_error");
  // Two runs: the first echo, and fail, whose body ran before it returned its error. The missing
  // key and the wrong type were caught before echo's body was entered.
  EXPECT_EQ(runs_, 2);

  // Calls that never reach a command.
  EXPECT_EQ(call("nope", "{}"), Json::parse(R"({"kind":"unknown_command","payload":"unknown command nope"})"));
  const Json not_object = call("echo", "[1]");
  EXPECT_EQ(not_object["kind"], "argument_error");
  EXPECT_EQ(not_object["payload"], "invalid args for command `echo`: expected one JSON object, got sequence");
  EXPECT_EQ(call("echo", "{bad")["kind"], "argument_error");
  // Nesting 50,000 deep once crashed the process while the value was
  // converted; it is refused before it is parsed.
  const std::string deep = R"({"text":"x","caps":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}";
  EXPECT_EQ(
      call("echo", deep),
      Json::parse(
          R"({"kind":"argument_error","payload":"invalid args for command `echo`: nested deeper than 64 levels"})"));
  // The count has not moved since the last check, so none of these calls reached a body.
  EXPECT_EQ(runs_, 2);
}

// Each case is tried on a call, on the event stream and on a page file. Calls and events must
// refuse all of them; the page file is still served when only the secret is at fault.
TEST_F(BridgeTest, RefusesRequestsThatDoNotProveThemselves) {
  const std::string port = std::to_string(port_);
  struct Case {
    const char* what;
    Headers headers;
    bool page_too;  // also refused for the page's files, which need no secret
  };
  // The first four cases lack a valid secret header. The others carry the right one, so their
  // refusal can only come from the Host, Origin or Sec-Fetch-Site header they add.
  const std::vector<Case> cases = {
      {"no secret", {}, false},
      {"wrong secret", {{"X-QMM-Secret", std::string(secret_.value.size(), '0')}}, false},
      {"short secret", {{"X-QMM-Secret", secret_.value.substr(1)}}, false},
      {"secret in a cookie", {{"Cookie", "qmm_secret_" + port + "=" + secret_.value}}, false},
      {"foreign Host", with_secret({{"Host", "evil.example:" + port}}), true},
      {"Host without the port", with_secret({{"Host", "127.0.0.1"}}), true},
      {"foreign Origin", with_secret({{"Origin", "http://evil.example"}}), true},
      {"opaque Origin", with_secret({{"Origin", "null"}}), true},
      {"Origin of another port", with_secret({{"Origin", "http://127.0.0.1:1"}}), true},
      {"page of another local server", with_secret({{"Sec-Fetch-Site", "same-site"}}), true},
      {"page of another site", with_secret({{"Sec-Fetch-Site", "cross-site"}}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post("/call/echo", R"({"text":"x"})", c.headers).status, 403) << c.what;
    EXPECT_EQ(http_request(port_, "GET", "/events", c.headers).status, 403) << c.what;
    EXPECT_EQ(http_request(port_, "GET", "/index.html", c.headers).status, c.page_too ? 403 : 200) << c.what;
  }
  // The secret in the address is never taken from a request.
  EXPECT_EQ(post("/call/echo?qmm-secret=" + secret_.value, R"({"text":"x"})", {}).status, 403);
  // Checked before the accepted request below, which raises the count to 1.
  EXPECT_EQ(runs_, 0);

  // Our own origin, under either name, passes.
  const HttpReply own = post("/call/echo", R"({"text":"x"})",
                             with_secret({{"Origin", "http://localhost:" + port}, {"Sec-Fetch-Site", "same-origin"}}));
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(runs_, 1);
}

TEST_F(BridgeTest, AGateHeaderSentTwiceIsABadRequest) {
  const std::string port = std::to_string(port_);
  const std::string own = "http://127.0.0.1:" + port;
  // Repeating a header is refused even when both values are equal and correct, as the second case
  // shows. The last case names the secret once, and with_secret adds it again.
  const std::vector<Headers> cases = {
      with_secret({{"Host", "127.0.0.1:" + port}, {"Host", "rebind.test:" + port}}),
      with_secret({{"Host", "127.0.0.1:" + port}, {"Host", "127.0.0.1:" + port}}),
      with_secret({{"Origin", own}, {"Origin", "http://evil.example"}}),
      with_secret({{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "cross-site"}}),
      with_secret({{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Mode", "cors"}}),
      with_secret({{"X-QMM-Secret", secret_.value}}),
  };
  for (const Headers& headers : cases) {
    const std::string what = headers.front().first + ": " + headers.front().second;
    // The status is 400, unlike the 403 for a wrong value, and it applies to page files as well.
    EXPECT_EQ(post("/call/echo", R"({"text":"x"})", headers).status, 400) << what;
    EXPECT_EQ(http_request(port_, "GET", "/events", headers).status, 400) << what;
    EXPECT_EQ(http_request(port_, "GET", "/index.html", headers).status, 400) << what;
  }
  EXPECT_EQ(runs_, 0);
}

// The forwarding file that --serve hands the default browser replaces its
// own address with the page's: Chromium sends that navigation as cross-site.
TEST_F(BridgeTest, ANavigationFromElsewhereReachesOnlyThePage) {
  // The three headers a browser sends when the user is taken to the page from somewhere else.
  const Headers navigation = {{"Sec-Fetch-Site", "cross-site"},
                              {"Sec-Fetch-Mode", "navigate"},
                              {"Sec-Fetch-Dest", "document"}};
  const HttpReply page = http_request(port_, "GET", "/", navigation);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, find_ui_asset("index.html")->text());
  // The right secret does not help here: the allowance for navigations covers the page's files
  // only.
  EXPECT_EQ(http_request(port_, "GET", "/events", with_secret(navigation)).status, 403);
  EXPECT_EQ(post("/call/echo", R"({"text":"x"})", with_secret(navigation)).status, 403);
  EXPECT_EQ(post("/session", "", navigation).status, 403);
  // What another site's page loads or frames stays refused.
  EXPECT_EQ(http_request(port_, "GET", "/bridge.js", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}})
                .status,
            403);
  EXPECT_EQ(
      http_request(port_, "GET", "/",
                   {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}})
          .status,
      403);
  EXPECT_EQ(runs_, 0);
}

TEST_F(BridgeTest, ServesOnlyThePage) {
  // Leaving the asset folder, plainly or percent-encoded, finds nothing, and a command asked for
  // with GET is not found either.
  for (const char* path : {"/nothing.html", "/../CMakeLists.txt", "/%2e%2e/%2e%2e/etc/passwd", "/call/echo"}) {
    EXPECT_EQ(http_request(port_, "GET", path).status, 404) << path;
  }
  // A navigation carries no header: the page's files need no secret.
  const HttpReply page = http_request(port_, "GET", "/", {{"Sec-Fetch-Site", "none"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, find_ui_asset("index.html")->text());
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' https://halcyron.example.net; frame-ancestors 'none'; base-uri 'none'; "
            "form-action 'none'");
  // The secret is not handed out as a cookie, which a browser would attach to requests by itself.
  EXPECT_EQ(page.header("Set-Cookie"), "");
  const HttpReply script = http_request(port_, "GET", "/bridge.js");
  EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
  const HttpReply settings = http_request(port_, "GET", "/settings.js");
  EXPECT_NE(settings.body.find("halcyron.example.net"), std::string::npos);
}

TEST_F(BridgeTest, TheOpeningTicketBuysTheSecretOnce) {
  // The page's own fragment is kept behind the ticket: "dev/smoke.html#report&exit=9" becomes
  // "/dev/smoke.html#qmm-ticket=", the ticket, then "&report&exit=9".
  const std::string url = bridge_->opening_url("dev/smoke.html#report&exit=9");
  const std::string prefix = "http://" + host() + "/dev/smoke.html#qmm-ticket=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  ASSERT_TRUE(url.ends_with("&report&exit=9")) << url;
  // The prefix holds no '&', so the first one found ends the ticket; its position less the prefix
  // length is the ticket's length.
  const std::string ticket = url.substr(prefix.size(), url.find('&') - prefix.size());
  EXPECT_EQ(ticket.size(), 64u);
  EXPECT_NE(ticket, secret_.value);

  // Neither refusal spends the ticket: the second one shows the real ticket from a foreign origin,
  // and the trade after it still succeeds.
  EXPECT_EQ(post("/session", "", {{"X-QMM-Ticket", secret_.value}}).status, 403);
  EXPECT_EQ(post("/session", "", {{"X-QMM-Ticket", ticket}, {"Origin", "http://evil.example"}}).status, 403);
  const HttpReply traded = post("/session", "", {{"X-QMM-Ticket", ticket}});
  ASSERT_EQ(traded.status, 200);
  EXPECT_EQ(Json::parse(traded.body)["secret"], secret_.value);
  // Spent: an address kept in a history or a session file buys nothing.
  EXPECT_EQ(post("/session", "", {{"X-QMM-Ticket", ticket}}).status, 403);
}

TEST_F(BridgeTest, BodiesOverTheLimitAreRefusedInEveryFraming) {
  // The JSON around the text takes 11 characters, so this body is kMaxBody + 11 long.
  const std::string over = R"({"text":")" + std::string(HttpBridge::kMaxBody, 'a') + R"("})";
  struct Case {
    const char* what;
    Headers headers;
    bool chunked;
    int status;
  };
  // The compressed case expects 413 and not 415: a declared length over the limit is refused
  // before the encoding is looked at.
  const std::vector<Case> cases = {
      {"with a length", with_secret(), false, 413},
      {"chunked, counted as it arrives", with_secret(), true, 413},
      {"compressed, with its length declared", with_secret({{"Content-Encoding", "gzip"}}), false, 413},
  };
  for (const Case& c : cases) {
    const HttpReply res = http_request(port_, "POST", "/call/echo", c.headers, over, c.chunked);
    EXPECT_EQ(res.status, c.status) << c.what;
  }
  // A compressed body is never inflated, whatever its size.
  EXPECT_EQ(http_request(port_, "POST", "/call/echo", with_secret({{"Content-Encoding", "gzip"}}), "\x1f\x8b").status,
            415);
  // Just under the limit, chunked, still reaches the command.
  const std::string under = R"({"text":")" + std::string(HttpBridge::kMaxBody - 20, 'a') + R"("})";
  const HttpReply fits = http_request(port_, "POST", "/call/echo", with_secret(), under, true);
  EXPECT_EQ(fits.status, 200);
  // Only the body that fits was run.
  EXPECT_EQ(runs_, 1);
}

TEST_F(BridgeTest, ProgressLinesArriveAsServerSentEvents) {
  // Fixes the clock, so that the "unix" value in the event can be compared exactly.
  platform_.now_ = 1'700'000'123;
  RawConnection events(port_);
  events.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\nX-QMM-Secret: " + secret_.value + "\r\n\r\n");
  // Waiting for this first line, a comment in the event-stream format, proves the stream is open
  // before the log command runs. Without the wait, the progress line could be emitted before
  // anyone listens.
  ASSERT_TRUE(events.read_until(": installer://log\n\n")) << events.received();
  EXPECT_NE(events.received().find("Content-Type: text/event-stream"), std::string::npos) << events.received();
  call("log", R"({"message":"Staging files..."})");
  EXPECT_TRUE(
      events.read_until("event: installer://log\ndata: {\"unix\":1700000123,\"message\":\"Staging files...\"}\n\n"))
      << events.received();
}

TEST_F(BridgeTest, TrickledHeadersNeitherStarveThePageNorStayOpen) {
  end();
  // With room for 4 unproved connections, the 32 opened below exceed the limit many times over, so
  // both ways of closing them can occur.
  start({.header_time = std::chrono::milliseconds(300), .max_unproved = 4});
  // Never finishing their headers: closed once their time is up, or as the
  // oldest when more arrive.
  std::vector<std::unique_ptr<RawConnection>> trickling;
  for (int i = 0; i < 32; ++i) {
    trickling.push_back(std::make_unique<RawConnection>(port_));
    // The request breaks off inside a header line, so its headers are never complete.
    trickling.back()->send("GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ");
  }
  // A call with the secret must be answered while the slow connections are still being dealt with.
  EXPECT_EQ(call("echo", R"({"text":"through"})")["payload"], "through");
  for (auto& connection : trickling) connection->read_to_end();  // ends: the bridge closed it
}

TEST_F(BridgeTest, TheOldestUnprovedConnectionMakesRoom) {
  end();
  // Ten minutes of header time rule out a timeout, so a connection closed during the test was
  // closed for the limit of 2.
  start({.header_time = std::chrono::minutes(10), .max_unproved = 2});
  // Sends nothing at all, so it stays unproved.
  RawConnection oldest(port_);
  // The bridge has taken the first connection once it answers on a second.
  RawConnection page(port_);
  page.send("GET /bridge.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  ASSERT_TRUE(page.read_until("window.qmm"));
  RawConnection newest(port_);
  newest.send("GET /bridge.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  ASSERT_TRUE(newest.read_until("window.qmm"));
  // Three unproved connections: the oldest is closed long before its header
  // time runs out.
  oldest.read_to_end();
  // It was closed without a single byte of reply.
  EXPECT_EQ(oldest.received(), "");
  // A connection that showed the secret no longer counts.
  EXPECT_EQ(call("echo", R"({"text":"x"})")["payload"], "x");
}

// The order of steps is the test: the command must be running before stop() is called, and it is
// released only afterwards. stop() therefore must not wait for running calls, or this thread would
// never reach release_.
TEST_F(BridgeTest, StoppingLetsARunningCallReply) {
  std::future<HttpReply> reply =
      std::async(std::launch::async, [this] { return post("/call/wait", "{}", with_secret()); });
  waiting_.get_future().wait();
  bridge_->stop();
  release_.set_value();
  const HttpReply answered = reply.get();
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, R"({"kind":"value","payload":"done"})");
  server_.join();  // serve() returned
  // Ending through stop() does not count as ending by itself.
  EXPECT_FALSE(bridge_->ended_by_itself());
}

// The Windows window's lifetime: the bridge ends by itself once the page's
// event stream has closed and none came back, and also when no page ever
// connects.
TEST_F(BridgeTest, EndsBySelfAfterTheLastPageWentAway) {
  end();
  // Only this limit is shortened, so the end below follows from the closed event stream.
  start({.end_when_page_gone = std::chrono::milliseconds(200)});
  {
    RawConnection events(port_);
    events.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\nX-QMM-Secret: " + secret_.value + "\r\n\r\n");
    // The stream must be open before it is closed, or the bridge would never have seen a page.
    ASSERT_TRUE(events.read_until(": installer://log\n\n"));
    events.close();
  }
  // Nobody calls stop() here: the join returns only if serve() ends on its own.
  server_.join();
  EXPECT_TRUE(bridge_->ended_by_itself());

  // Replaces the finished bridge, so the flag checked below belongs to the new one, to which
  // nothing ever connects.
  end();
  start({.end_without_page = std::chrono::milliseconds(200)});
  server_.join();
  EXPECT_TRUE(bridge_->ended_by_itself());
}

}  // namespace
}  // namespace qmm
