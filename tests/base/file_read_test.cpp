#include <gtest/gtest.h>

#include "base/file_read.h"
#include "testing/host.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(ReadFileIfPresent, WholeFilesOfEverySize) {
  TempDir dir;
  // Sizes around the end-of-file probe and the growth step.
  for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 65536u, 2u << 20}) {
    SCOPED_TRACE(size);
    std::string content(size, 'x');
    for (std::size_t i = 0; i < size; i += 97) content[i] = static_cast<char>('a' + i % 26);
    write_file(dir / "f", content);
    auto read = read_file_if_present(dir / "f");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, content);
  }
  auto absent = read_file_if_present(dir / "absent");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_FALSE(read_file_if_present(dir / "f", 1000));  // longer than the limit
}

// Files longer than their stated size (the system's files under /proc say 0)
// are read on to their real end.
TEST(ReadFileIfPresent, FileLongerThanItsStatedSize) {
  QMM_SKIP_ON_WINDOWS("no /proc");
  auto read = read_file_if_present("/proc/self/smaps");
  ASSERT_TRUE(read && *read);
  const std::string& text = **read;
  EXPECT_GT(text.size(), 4096u);  // past the first probe
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\0'), std::string::npos);  // no room left over from growing
  EXPECT_FALSE(read_file_if_present("/proc/self/smaps", 4096));
}

}  // namespace
}  // namespace qmm
