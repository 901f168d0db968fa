// SHA-256 from the system's crypto library (OpenSSL's libcrypto on Linux,
// BCrypt on Windows). Used to check downloaded code against the digest the
// community service announces.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qmm {

// The digest of the file's bytes as 64 lower-case hexadecimal digits.
// Failing to open or read the file is its OS error; a failure inside the
// crypto library is reported as an I/O error.
std::expected<std::string, OsError> sha256_file(const std::filesystem::path& path);

// The digest of `bytes`, 64 lower-case hexadecimal digits (empty only if the
// crypto library itself fails).
std::string sha256_hex(std::string_view bytes);

}  // namespace qmm
