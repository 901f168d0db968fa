#include "process/announcement.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/service.h"
#include "base/text.h"
#include "json/record.h"
#include "platform/sha256.h"
#include "process/tools.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

bool is_acceptable_version(std::string_view version) {
  return !version.empty() && version.size() <= 32 &&
         std::all_of(version.begin(), version.end(), [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; });
}

std::optional<Announcement> parse_announcement(std::string_view text) {
  // Kept outside the callback because a bad digest must refuse the whole document: an empty
  // `sha256` alone would read as "none announced", and `digest_matches` would accept any file.
  bool digest_ok = true;
  auto parsed = json::read_record(text, [&](json::Object& o) {
    Announcement latest;
    latest.version = o.required<std::string>("version");
    latest.size = o.required<std::uint64_t>("size");
    if (const json::Value* digest = o.member("sha256")) {
      digest_ok = digest->kind() == json::Value::Kind::string && is_hex_digest(digest->text());
      // Lower case, because `digest_matches` compares the two texts exactly.
      if (digest_ok) latest.sha256 = ascii_lower(digest->text());
    }
    return latest;
  });
  if (!parsed || !digest_ok || !is_acceptable_version(parsed->version)) return std::nullopt;
  return std::move(*parsed);
}

std::optional<Announcement> fetch_announcement(Context& ctx, std::string_view path) {
  // This limit lands after the default of 60 seconds from `curl_fetch_args`, and curl uses the
  // last one given.
  auto run = curl_fetch(ctx, {"--max-time", "8", service_url(ctx.settings(), path)});
  if (!run || run->exit_code != 0) return std::nullopt;
  return parse_announcement(run->out);
}

bool digest_matches(const fs::path& file, const Announcement& announced) {
  if (!announced.sha256) return true;
  auto digest = sha256_file(file);
  // A file that cannot be hashed counts as a mismatch.
  return digest && *digest == *announced.sha256;
}

Status download_announced(Context& ctx, const std::vector<std::string>& caller_args, const fs::path& partial,
                          const Announcement& announced, std::string_view what) {
  if (auto downloaded = curl_download(ctx, caller_args, partial, announced.size, what); !downloaded)
    return fail(std::move(downloaded.error()));
  if (digest_matches(partial, announced)) return {};
  // The bytes are all there but are not the announced ones: never kept.
  std::error_code ignored;
  fs::remove(partial, ignored);
  return fail(CommandError::payload_invalid(
      fmt::format("download of {} does not match its announced checksum; try again in a minute", what)));
}

}  // namespace qmm
