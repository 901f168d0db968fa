// What the system running the tests cannot do, so tests that need it skip
// with the reason (in the fixture's SetUp or the test body: a skip inside a
// helper function would not end the test).
#pragma once

namespace qmm::testing {

// The tests run on Windows (under Wine in CI): no POSIX tools, no symbolic
// links to folders, file names that differ only in case are one file.
inline constexpr bool kWindowsHost = QMM_TEST_HOST_WINDOWS;

}  // namespace qmm::testing

#define QMM_SKIP_ON_WINDOWS(reason) \
  if (::qmm::testing::kWindowsHost) GTEST_SKIP() << (reason)
