// The whole --serve front end of the dev executable: the first line is the
// address with the secret in its fragment, and exit_app ends the process with
// its code.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "app/http_client.h"

namespace qmm {
namespace {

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
  const auto fragment = url.find("/#qmm-secret=");
  ASSERT_NE(fragment, std::string::npos) << url;
  const std::string secret = url.substr(fragment + 13, 64);

  const auto res = testing::http_request(static_cast<std::uint16_t>(port), "POST", "/call/dev_exit",
                                         {{"X-QMM-Secret", secret}}, R"({"code":5})");
  EXPECT_EQ(res.body, R"({"kind":"value","payload":null})");
  const int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

}  // namespace
}  // namespace qmm
