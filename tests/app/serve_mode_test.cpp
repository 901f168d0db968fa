// The whole --serve front end of the dev executable: the first line is the
// opening address with a one-time ticket in its fragment (never the secret,
// which a browser would keep in its history), and exit_app ends the process
// with its code.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "app/http_client.h"

namespace qmm {
namespace {

TEST(ServeMode, PrintsAOneTimeAddressFirstAndEndsWithTheCodeExitAppAsks) {
  FILE* out = popen(QMM_DEV_BINARY " --serve --port 0 --no-open", "r");
  ASSERT_NE(out, nullptr);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  const std::string url(line);
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const auto slash = url.find('/', prefix.size());
  const int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
  const auto fragment = url.find("/#qmm-ticket=");
  ASSERT_NE(fragment, std::string::npos) << url;
  const std::string ticket = url.substr(fragment + 13, 64);
  const std::string secret = testing::trade_ticket(static_cast<std::uint16_t>(port), ticket);
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_EQ(url.find(secret), std::string::npos);
  // What a browser's history keeps of the address is spent now.
  EXPECT_EQ(testing::trade_ticket(static_cast<std::uint16_t>(port), ticket), "");

  const auto res = testing::http_request(static_cast<std::uint16_t>(port), "POST", "/call/dev_exit",
                                         {{"X-QMM-Secret", secret}}, R"({"code":5})");
  EXPECT_EQ(res.body, R"({"kind":"value","payload":null})");
  const int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

}  // namespace
}  // namespace qmm
