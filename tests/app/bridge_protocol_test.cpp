#include <gtest/gtest.h>

#include "app/bridge_protocol.h"
#include "app/ui_assets.h"

namespace qmm {
namespace {

TEST(BridgeProtocol, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"js/main.mjs", "text/javascript; charset=utf-8"},
      {"style.CSS", "text/css; charset=utf-8"},
      {"fonts/cinzel-latin-400.woff2", "font/woff2"},
      {"img/logo.svg", "image/svg+xml"},
      {"img/bg.png", "image/png"},
      {"README", "application/octet-stream"},
      {"dir.v2/file", "application/octet-stream"},
      {"archive.zip", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(BridgeProtocol, ShellFailureNamesTheServiceHost) {
  EXPECT_EQ(shell_failure_message("halcyron.example.net"), "error while running Halcyron.example.net installer");
  EXPECT_EQ(shell_failure_message("1.2.3.4"), "error while running 1.2.3.4 installer");
}

TEST(BridgeProtocol, CookieValueFindsExactNames) {
  EXPECT_EQ(cookie_value("a=1; qmm_secret_80=abc; b=2", "qmm_secret_80"), "abc");
  EXPECT_EQ(cookie_value("qmm_secret_8080=abc", "qmm_secret_80"), std::nullopt);
  EXPECT_EQ(cookie_value("xqmm_secret_80=abc", "qmm_secret_80"), std::nullopt);
  EXPECT_EQ(cookie_value("", "qmm_secret_80"), std::nullopt);
}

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
  EXPECT_EQ(page_settings_module(settings),
            "export const settings = Object.freeze({\"service_host\":\"halcyron.test\",\"default_port\":15569});\n");
  // A host can never end the literal or the line.
  settings.service_host = "a\"});alert(1);//\u2028";
  const std::string module = page_settings_module(settings);
  EXPECT_NE(module.find(R"("a\"});alert(1);//\u2028")"), std::string::npos) << module;
  EXPECT_TRUE(names_page_settings("/settings.js"));
  EXPECT_TRUE(names_page_settings("settings.js"));
  EXPECT_FALSE(names_page_settings("/dev/settings.js"));
}

TEST(BridgeProtocol, EmbeddedPageHasItsEntryAndBridge) {
  ASSERT_NE(find_ui_asset("/"), nullptr);
  EXPECT_EQ(find_ui_asset("/")->path, "index.html");
  ASSERT_NE(find_ui_asset("bridge.js"), nullptr);
  EXPECT_NE(find_ui_asset("bridge.js")->text().find("window.qmm"), std::string_view::npos);
  EXPECT_EQ(find_ui_asset("missing.html"), nullptr);
  const auto assets = ui_assets();
  EXPECT_TRUE(std::is_sorted(assets.begin(), assets.end(),
                             [](const UiAsset& a, const UiAsset& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace qmm
