// Version announcements of the community service: the plugin's
// client-version.json and the companion's own app-version.json share one form
// and one set of rules, and the file each announces is checked the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

struct Announcement {
  std::string version;  // 1 to 32 ASCII letters, digits, "." or "-"
  std::uint64_t size = 0;
  // Lower-case hex SHA-256 of the file, when the service announces one.
  std::optional<std::string> sha256;
};

// Whether an announced version may be used (it becomes part of a file name).
bool is_acceptable_version(std::string_view version);

// One JSON object with `version` and `size` (and optionally `sha256`, 64 hex
// digits); nothing when the text is not that, or the version or digest is not
// acceptable. Other members are ignored.
std::optional<Announcement> parse_announcement(std::string_view text);

// GETs the announcement at `path` on the service host, limited to 8 seconds.
// Every problem (no curl, no answer, an HTTP error, a bad document) means
// nothing.
std::optional<Announcement> fetch_announcement(Context& ctx, std::string_view path);

// Whether the file's digest is the announced one; true when none is announced.
bool digest_matches(const std::filesystem::path& file, const Announcement& announced);

// Downloads the announced file into `partial` (see curl_download) and checks
// its size and, when announced, its digest. A file that fails either check is
// deleted and reported as payload_invalid: "download of {what} failed or was
// incomplete ({got} of {expected} bytes); try again in a minute" for the size,
// "download of {what} does not match its announced checksum; try again in a
// minute" for the digest.
Status download_announced(Context& ctx, const std::vector<std::string>& caller_args,
                          const std::filesystem::path& partial, const Announcement& announced, std::string_view what);

}  // namespace qmm
