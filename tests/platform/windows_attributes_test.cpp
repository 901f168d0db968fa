#include <gtest/gtest.h>

#include "platform/windows_attributes.h"

namespace qmm {
namespace {

TEST(WindowsAttributes, ReparsePointsAreLinksWhateverElseTheySay) {
  struct Case {
    std::uint32_t attributes;
    EntryKind kind;
  };
  const Case cases[] = {
      {0x20, EntryKind::file},    // an archived file
      {0x80, EntryKind::file},    // a normal file
      {0x21, EntryKind::file},    // a read-only file
      {0x10, EntryKind::folder},  // a folder
      {0x16, EntryKind::folder},  // a hidden system folder
      {0x410, EntryKind::link},   // a junction, or a symbolic link to a folder
      {0x420, EntryKind::link},   // a symbolic link to a file
      {0x1410, EntryKind::link},  // a junction on a volume that is not indexed
  };
  for (const Case& c : cases) EXPECT_EQ(entry_kind_from_attributes(c.attributes), c.kind) << std::hex << c.attributes;
}

}  // namespace
}  // namespace qmm
