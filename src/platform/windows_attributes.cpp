/*
 * Tests the link bit before the folder bit, since a junction to a folder carries both.
 */
#include "platform/windows_attributes.h"

namespace qmm {

EntryKind entry_kind_from_attributes(std::uint32_t attributes) {
  if ((attributes & kWindowsReparsePointAttribute) != 0) return EntryKind::link;
  if ((attributes & kWindowsDirectoryAttribute) != 0) return EntryKind::folder;
  return EntryKind::file;
}

}  // namespace qmm
