// Sending the mod's log to the community service for support: the log's
// newest part, the player's note, the character, the versions and an
// anonymous installation identifier, as one JSON body posted with curl.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "process/tools.h"

namespace qmm {

inline constexpr std::uint64_t kSupportLogCap = 2'093'056;  // 2044 KiB
inline constexpr std::string_view kSupportLogsPath = "/api/support/logs";
inline constexpr std::string_view kInstallIdFile = "install-id";
inline constexpr std::string_view kSupportBodyFile = "support-upload.json";

// Whether the bytes are empty or only ASCII white space (tab, LF, FF, CR, space).
bool is_blank_log(std::string_view bytes);

// The text sent for a log of `file_size` bytes whose last
// min(file_size, kSupportLogCap) bytes are `tail`: a log within the cap
// whole; otherwise the tail without its (possibly cut) first line, after the
// header "[log trimmed to the newest 2044 KB]" and a line feed. Invalid UTF-8
// becomes U+FFFD.
std::string support_log_text(std::string_view tail, std::uint64_t file_size);

// A stored installation identifier is kept when, trimmed, it is 1 to 64
// hexadecimal digits.
bool is_usable_install_id(std::string_view stored);
// 32 lower-case hex digits: the two numbers, 16 zero-padded digits each.
std::string format_install_id(std::uint64_t high, std::uint64_t low);

// The identifier in "install-id" in `data_dir`, or a new random one written
// there (without a newline). Failing to store it is ignored.
std::string obtain_install_id(const std::filesystem::path& data_dir);

struct SupportUpload {
  std::string app_version;
  std::string character;
  std::string install_id;
  std::string log;
  std::string mod_version;
  std::string note;
};

// The compact body, keys in byte order; note and character trimmed and cut to
// 500 and 40 Unicode scalar values.
std::string support_upload_body(const SupportUpload& upload);

// What the service's answer means: null on status 200 with `ok` true, else
// invalid_input with the service's `error` text, "upload failed (HTTP {})" or
// "could not reach {host}".
Status judge_upload_reply(const PostReply& reply, std::string_view service_host);

// The command send_support_logs.
Status send_support_logs(Context& ctx, const std::filesystem::path& game_dir, std::string_view note,
                         std::string_view character);

}  // namespace qmm
