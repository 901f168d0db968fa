// What a Windows directory entry is, from the attribute bits the system
// reports for it. A pure rule, compiled on every system so that it is tested
// where links and junctions can be made as well as where they cannot (Wine
// shows neither).
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace qmm {

// The bits of FILE_ATTRIBUTE_DIRECTORY and FILE_ATTRIBUTE_REPARSE_POINT.
inline constexpr std::uint32_t kWindowsDirectoryAttribute = 0x10;
inline constexpr std::uint32_t kWindowsReparsePointAttribute = 0x400;

// A reparse point (a junction, a symbolic link, a mount point) is a link
// whatever it stands for and whether it leads anywhere: it is never walked
// into or read through.
EntryKind entry_kind_from_attributes(std::uint32_t attributes);

}  // namespace qmm
