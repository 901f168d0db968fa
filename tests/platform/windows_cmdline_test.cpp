/*
 * Checks how arguments are quoted and joined into one Windows command line, first each argument by
 * itself and then a program with its list.
 */
#include <gtest/gtest.h>

#include "platform/windows_cmdline.h"

namespace qmm {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhereTheRuntimeNeedsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "a\\\"b"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},
      {"@C:\\Users\\Ann Lee\\AppData\\body.json", "\"@C:\\Users\\Ann Lee\\AppData\\body.json\""},
  };
  for (const auto& [arg, expected] : cases) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(quote_windows_argument(arg), expected);
  }
}

TEST(WindowsCommandLine, JoinsProgramAndArguments) {
  EXPECT_EQ(windows_command_line("tasklist", {"/FI", "IMAGENAME eq Quorvale.exe", "/FO", "CSV", "/NH"}),
            "tasklist /FI \"IMAGENAME eq Quorvale.exe\" /FO CSV /NH");
}

}  // namespace
}  // namespace qmm
