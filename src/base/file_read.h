// Reading a whole file when callers must tell "absent" from every other
// failure and name the system's reason in their messages.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace qmm {

// The file's bytes; nothing when nothing exists at the path. A folder, a
// file that cannot be opened or read, or one longer than `max_bytes` is an
// OsError. Anything that is neither a file nor a folder (a FIFO, a device) is
// refused without being opened, so it never blocks the caller.
std::expected<std::optional<std::string>, OsError> read_file_if_present(const std::filesystem::path& path,
                                                                        std::uint64_t max_bytes = 64u << 20);

}  // namespace qmm
