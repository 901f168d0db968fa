/*
 * Checks the bridge's request rules as plain function calls, with no server or socket. The tests
 * follow a request's path: routing by method and target, the gate that judges its headers for that
 * route, the body's encoding, and the reading of a window call. The remaining tests cover what the
 * page receives: content types, the settings module, the embedded assets and the secret. Most
 * rules are tables of cases, and each failure prints the case's path or label.
 */
#include <gtest/gtest.h>

#include "app/bridge/bridge_protocol.h"
#include "app/bridge/ui_assets.h"

namespace qmm {
namespace {

// The extension is matched without regard to case, as style.CSS shows, and is looked for in the
// last path segment only: the dot in dir.v2/file belongs to the folder, so that file has no
// extension. Missing and unlisted extensions both become application/octet-stream.
TEST(BridgeProtocol, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},  {"js/main.mjs", "text/javascript; charset=utf-8"},
      {"style.CSS", "text/css; charset=utf-8"},    {"fonts/cinzel-latin-400.woff2", "font/woff2"},
      {"img/logo.svg", "image/svg+xml"},           {"img/bg.png", "image/png"},
      {"README", "application/octet-stream"},      {"dir.v2/file", "application/octet-stream"},
      {"archive.zip", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// Only the first letter is raised to upper case; a host that starts with a digit stays as it is.
TEST(BridgeProtocol, ShellFailureNamesTheServiceHost) {
  EXPECT_EQ(shell_failure_message("halcyron.example.net"), "error while running Halcyron.example.net installer");
  EXPECT_EQ(shell_failure_message("1.2.3.4"), "error while running 1.2.3.4 installer");
}

// The query is cut off before matching, so /call/a?x=1 yields the command "a". An empty name, a
// hyphen or a second slash makes the target not_found instead of a command with an odd name. A GET
// of an unlisted path still routes to page, because whether the file exists is decided afterwards.
TEST(BridgeProtocol, RoutesByMethodAndPath) {
  struct Case {
    const char* method;
    const char* target;
    Route route;
    const char* command;
  };
  const Case cases[] = {
      {"GET", "/", Route::page, ""},
      {"GET", "/js/main.js?v=1", Route::page, ""},
      {"POST", "/call/check_mod_status", Route::call, "check_mod_status"},
      {"POST", "/call/a?x=1", Route::call, "a"},
      {"POST", "/call/", Route::not_found, ""},
      {"POST", "/call/bad-name", Route::not_found, ""},
      {"POST", "/call/a/b", Route::not_found, ""},
      {"GET", "/call/echo", Route::not_found, ""},
      {"GET", "/events", Route::events, ""},
      {"POST", "/events", Route::not_found, ""},
      {"POST", "/session", Route::session, ""},
      {"GET", "/session", Route::page, ""},  // no such file: 404
      {"PUT", "/", Route::not_found, ""},
      {"POST", "/index.html", Route::not_found, ""},
  };
  for (const Case& c : cases) {
    const RouteMatch match = route_request(c.method, c.target);
    EXPECT_EQ(match.route, c.route) << c.method << " " << c.target;
    EXPECT_EQ(match.command, c.command) << c.method << " " << c.target;
  }
  // Each of these letters is allowed in a name, so it is the length of 65 alone that refuses it.
  EXPECT_EQ(route_request("POST", "/call/" + std::string(65, 'a')).route, Route::not_found);
}

// Each case sets just the headers it is about and leaves the other BridgeRequest fields at their
// defaults. The expected Gate value says which check failed, so the cases also fix precedence: a
// repeated header wins over a good secret, and a wrong host or origin wins over the allowance for
// navigations.
TEST(BridgeProtocol, GateChecksHostOriginFetchMetadataAndSecret) {
  const BridgeSecret secret{std::string(64, 'a')};
  const std::string good(64, 'a');
  const std::string wrong(64, 'b');
  struct Case {
    const char* what;
    BridgeRequest request;
    Route route;
    Gate gate;
  };
  // Page and session pass without a secret, while call and events need it. A cross-site request
  // gets through in one combination only: the page route, mode "navigate", and a destination that
  // is "document" or not sent. Changing the route, the mode or the destination turns the result
  // into foreign_fetch, even when the right secret is present.
  const Case cases[] = {
      {"call with the secret", {.host = "127.0.0.1:8080", .secret_header = good}, Route::call, Gate::pass},
      {"localhost",
       {.host = "localhost:8080", .origin = "http://localhost:8080", .secret_header = good},
       Route::call,
       Gate::pass},
      {"call without", {.host = "127.0.0.1:8080"}, Route::call, Gate::no_secret},
      {"events without", {.host = "127.0.0.1:8080"}, Route::events, Gate::no_secret},
      {"page without", {.host = "127.0.0.1:8080", .fetch_site = "none"}, Route::page, Gate::pass},
      {"session without", {.host = "127.0.0.1:8080"}, Route::session, Gate::pass},
      {"wrong secret", {.host = "127.0.0.1:8080", .secret_header = wrong}, Route::call, Gate::no_secret},
      {"empty secret", {.host = "127.0.0.1:8080", .secret_header = ""}, Route::call, Gate::no_secret},
      {"other port", {.host = "127.0.0.1:8081", .secret_header = good}, Route::page, Gate::bad_host},
      {"rebound name", {.host = "evil.example:8080"}, Route::page, Gate::bad_host},
      {"no Host", {.host = ""}, Route::page, Gate::bad_host},
      {"https origin", {.host = "127.0.0.1:8080", .origin = "https://127.0.0.1:8080"}, Route::page, Gate::bad_origin},
      {"same-site", {.host = "127.0.0.1:8080", .fetch_site = "same-site"}, Route::page, Gate::foreign_fetch},
      {"cross-site",
       {.host = "127.0.0.1:8080", .fetch_site = "cross-site", .secret_header = good},
       Route::call,
       Gate::foreign_fetch},
      {"same-origin",
       {.host = "127.0.0.1:8080", .fetch_site = "same-origin", .secret_header = good},
       Route::call,
       Gate::pass},
      // The forwarding file handed to the default browser navigates from
      // file:, which the browser calls cross-site.
      {"navigation to the page from elsewhere",
       {.host = "127.0.0.1:8080", .fetch_site = "cross-site", .fetch_mode = "navigate", .fetch_dest = "document"},
       Route::page,
       Gate::pass},
      {"navigation without a destination",
       {.host = "127.0.0.1:8080", .fetch_site = "cross-site", .fetch_mode = "navigate"},
       Route::page,
       Gate::pass},
      {"navigation of a frame",
       {.host = "127.0.0.1:8080", .fetch_site = "cross-site", .fetch_mode = "navigate", .fetch_dest = "iframe"},
       Route::page,
       Gate::foreign_fetch},
      {"another site's script tag",
       {.host = "127.0.0.1:8080", .fetch_site = "cross-site", .fetch_mode = "no-cors"},
       Route::page,
       Gate::foreign_fetch},
      {"navigation to a call",
       {.host = "127.0.0.1:8080", .fetch_site = "cross-site", .fetch_mode = "navigate", .secret_header = good},
       Route::call,
       Gate::foreign_fetch},
      {"navigation to the event stream",
       {.host = "127.0.0.1:8080", .fetch_site = "cross-site", .fetch_mode = "navigate", .secret_header = good},
       Route::events,
       Gate::foreign_fetch},
      {"navigation to the ticket trade",
       {.host = "127.0.0.1:8080", .fetch_site = "cross-site", .fetch_mode = "navigate"},
       Route::session,
       Gate::foreign_fetch},
      {"navigation under a rebound name",
       {.host = "evil.example:8080", .fetch_site = "cross-site", .fetch_mode = "navigate"},
       Route::page,
       Gate::bad_host},
      {"navigation posted from another site",
       {.host = "127.0.0.1:8080",
        .origin = "http://evil.example",
        .fetch_site = "cross-site",
        .fetch_mode = "navigate"},
       Route::page,
       Gate::bad_origin},
      {"a gate header twice",
       {.host = "127.0.0.1:8080", .secret_header = good, .repeated = true},
       Route::call,
       Gate::repeated_header},
      {"a gate header twice, page", {.host = "127.0.0.1:8080", .repeated = true}, Route::page, Gate::repeated_header},
  };
  // 8080 stands for the port the bridge listens on; a Host naming 8081 is therefore bad_host
  // although its address is right.
  for (const Case& c : cases) EXPECT_EQ(check_bridge_request(c.request, c.route, 8080, secret), c.gate) << c.what;
}

// A missing header, an empty one and "identity" in any case count as plain. A list that contains a
// compression is refused wherever identity stands in it.
TEST(BridgeProtocol, OnlyPlainBodiesAreRead) {
  EXPECT_TRUE(plain_content_encoding(std::nullopt));
  EXPECT_TRUE(plain_content_encoding(""));
  EXPECT_TRUE(plain_content_encoding("Identity"));
  for (const char* encoding : {"gzip", "deflate", "br", "gzip, identity", "identity, gzip"})
    EXPECT_FALSE(plain_content_encoding(encoding)) << encoding;
}

// Reading has three outcomes: nothing when no id can be read, a call whose args hold a ready-made
// Reply when it is refused, and a call whose args hold JSON when it may run. The middle one keeps
// the id, so the refusal can still be sent as the answer to that call.
TEST(BridgeProtocol, WindowCallsAreReadOrRefused) {
  auto call = read_window_call(R"({"id":3,"name":"echo","args":{"text":"x"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 3);
  EXPECT_EQ(call->name, "echo");
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(call->args));
  EXPECT_EQ(std::get<nlohmann::json>(call->args)["text"], "x");

  auto no_args = read_window_call(R"({"id":1,"name":"launch_args"})");
  ASSERT_TRUE(no_args);
  // Left-out args become an empty object, so commands without parameters need no special case.
  EXPECT_EQ(std::get<nlohmann::json>(no_args->args), nlohmann::json::object());

  // Returns the refusal's envelope; a call that was not refused gives a plain string, which has no
  // "kind" or "payload" to match the expectations below.
  const auto refusal = [](const std::string& text) {
    auto read = read_window_call(text);
    if (!read || !std::holds_alternative<Reply>(read->args)) return Json("not refused");
    return reply_envelope(std::get<Reply>(read->args));
  };
  EXPECT_EQ(refusal(R"({"id":1,"args":{}})")["kind"], "unknown_command");
  EXPECT_EQ(refusal(R"({"id":1,"name":"echo","args":[1]})")["payload"],
            "invalid args for command `echo`: expected one JSON object, got sequence");
  // 50,000 nested arrays, far beyond the limit of 64 levels. The refusal must come from the depth
  // check, and the id 7 must still be read.
  const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  EXPECT_EQ(refusal(R"({"id":7,"name":"echo","args":{"caps":)" + deep + "}}")["payload"],
            "invalid args for command `echo`: nested deeper than 64 levels");
  auto deep_call = read_window_call(R"({"id":7,"name":"echo","args":{"caps":)" + deep + "}}");
  ASSERT_TRUE(deep_call);
  EXPECT_EQ(deep_call->id, 7);

  // Empty text, broken JSON, a non-object and an object without an id: none of them leaves an id
  // to answer to.
  for (const char* text : {"", "{bad", "[1]", R"({"name":"echo"})"}) EXPECT_FALSE(read_window_call(text)) << text;
}

// The secret is 64 lower-case hex digits, which is 32 bytes written out, and two calls must not
// return the same one.
TEST(BridgeProtocol, SecretsAreFreshEachRun) {
  const auto a = make_bridge_secret();
  const auto b = make_bridge_secret();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->value.size(), 64u);
  EXPECT_EQ(a->value.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->value, b->value);
}

TEST(BridgeProtocol, PageSettingsAreOneFrozenLiteral) {
  Settings settings{.service_host = "halcyron.test", .default_port = 15569};
  // The whole text is compared, so the order of the keys and the closing newline are fixed too.
  EXPECT_EQ(page_settings_module(settings),
            "export const settings = Object.freeze({\"service_host\":\"halcyron.test\",\"default_port\":15569});\n");
  // A host can never end the literal or the line.
  settings.service_host = "a\"});alert(1);//\u2028";
  const std::string module = page_settings_module(settings);
  EXPECT_NE(module.find(R"("a\"});alert(1);//\u2028")"), std::string::npos) << module;
  // The name counts with or without its leading slash, but only at the root.
  EXPECT_TRUE(names_page_settings("/settings.js"));
  EXPECT_TRUE(names_page_settings("settings.js"));
  EXPECT_FALSE(names_page_settings("/dev/settings.js"));
}

TEST(BridgeProtocol, EmbeddedPageHasItsEntryAndBridge) {
  // The ASSERTs stop the test before a null asset is dereferenced on the next line.
  ASSERT_NE(find_ui_asset("/"), nullptr);
  EXPECT_EQ(find_ui_asset("/")->path, "index.html");
  ASSERT_NE(find_ui_asset("bridge.js"), nullptr);
  EXPECT_NE(find_ui_asset("bridge.js")->text().find("window.qmm"), std::string_view::npos);
  EXPECT_EQ(find_ui_asset("missing.html"), nullptr);
  const auto assets = ui_assets();
  // Equal neighbours also pass is_sorted, so this proves the order of the paths, not that they are
  // unique.
  EXPECT_TRUE(
      std::is_sorted(assets.begin(), assets.end(), [](const UiAsset& a, const UiAsset& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace qmm
