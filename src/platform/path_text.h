// Paths as text. The rest of the program handles paths as UTF-8 strings; a
// file system may hold names that are not valid Unicode (POSIX: any bytes;
// NTFS: unpaired UTF-16 surrogates). Both conversions take every name and
// never throw, and text made from a path turns back into the same path:
// POSIX keeps the bytes as they are, Windows writes an unpaired surrogate
// the way UTF-8 would write it if it allowed one (the form called WTF-8).
// Such text is not valid UTF-8, so wherever it is shown (JSON, messages)
// the offending bytes read as U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qmm {

std::string path_text(const std::filesystem::path& path);
std::filesystem::path path_from_text(std::string_view text);

}  // namespace qmm
