// Running the standard tools (curl, tasklist, powershell, reg, cmd or their
// Linux counterparts) and the three ways curl is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

// Hidden run with both outputs collected; a start failure is left to the caller.
RunResult run_hidden(Context& ctx, const std::string& program, const std::vector<std::string>& args);
// Run with inherited stdio; returns the exit code.
std::expected<int, OsError> run_and_wait(Context& ctx, const std::string& program,
                                         const std::vector<std::string>& args);

// "curl.exe" on Windows, "curl" elsewhere.
std::string curl_program(const Context& ctx);

// curl is given files by their plain names and runs in their folder: the
// names are ours and ASCII, while the folder (a user folder like
// C:\Users\游戏) could be misread by a curl.exe that takes its arguments in
// the system's code page.

// The most a transfer may bring: curl refuses a larger announced length
// before the body starts (curl 8.4 and later also stop a transfer of no
// announced length as soon as it grows past the limit).
// A document read to standard output (a version announcement).
inline constexpr std::uint64_t kMaxDocumentBytes = 1024 * 1024;
// A file whose size nobody announces (the loader package, the plugin
// without an announcement): far above any real one.
inline constexpr std::uint64_t kMaxUnannouncedDownload = 512ull * 1024 * 1024;

// Arguments for a fetch or download: -fsSL --max-time 60, the caller's
// arguments, HTTPS only, --max-filesize `max_bytes`, then -o and the target's
// name when one is given.
std::vector<std::string> curl_fetch_args(const std::vector<std::string>& caller_args, std::uint64_t max_bytes,
                                         const std::filesystem::path* target = nullptr);
// Arguments for posting a JSON body file (named by its name) to `url`; the
// status code is printed on a last line of its own.
std::vector<std::string> curl_post_args(const std::filesystem::path& body_file, const std::string& url);

// Fetches a small document (at most kMaxDocumentBytes) to standard output.
// Success for the caller means started, exit code 0, and the document in
// `out`.
RunResult curl_fetch(Context& ctx, const std::vector<std::string>& caller_args);

// Downloads at most `max_bytes` into the file `target`, run in the target's
// folder.
RunResult curl_to_file(Context& ctx, const std::vector<std::string>& caller_args, const std::filesystem::path& target,
                       std::uint64_t max_bytes);

// Downloads into `partial` (a ".part" file), which must end up exactly
// `expected_size` bytes long; curl stops at once beyond that size. Any
// leftover partial file is deleted first; an
// incomplete download is deleted and reported as payload_invalid
// "download of {what} failed or was incomplete ({got} of {expected} bytes);
// try again in a minute". On success the caller moves the file into place.
Status curl_download(Context& ctx, const std::vector<std::string>& caller_args, const std::filesystem::path& partial,
                     std::uint64_t expected_size, std::string_view what);

struct PostReply {
  std::uint16_t status = 0;  // 0 when no HTTP answer arrived
  std::string body;
};

// Splits curl's output for a post: body, last line feed, status code.
PostReply parse_post_output(std::string_view out);

// Posts the JSON in `body_file` to `url`; failing to start curl is io
// "running curl".
Result<PostReply> curl_post_json(Context& ctx, const std::filesystem::path& body_file, const std::string& url);

}  // namespace qmm
