/*
 * Sends the newest part of the mod's log, with a note and some identifying fields, to the support
 * service as one JSON document. send_support_logs runs the steps in order: read the log, fill a
 * SupportUpload, write its JSON to a temporary file in the data folder, post that file and judge
 * the reply. A log that is missing or blank ends the run before an install identifier is created
 * or anything is posted. Failing to read the character index or to store the identifier does not
 * stop the upload.
 */
#include "support/support_upload.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <span>

#include <fmt/format.h>

#include "base/app_folders.h"
#include "base/file_read.h"
#include "base/paths.h"
#include "base/service.h"
#include "base/text.h"
#include "charcopy/character_files.h"
#include "fsops/fsops.h"
#include "json/record.h"
#include "json/write.h"
#include "platform/file.h"
#include "platform/random.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Both limits count Unicode scalars, not bytes.
constexpr std::size_t kNoteLimit = 500;
constexpr std::size_t kCharacterLimit = 40;
constexpr std::string_view kEmptyLogText = "the mod log is empty: launch the game once with the mod, then try again";

bool is_ascii_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Trims first, so outer blanks do not use up the limit, and repairs the UTF-8 before cutting, so
// the cut cannot split a character. With limit 3, "  abcd" becomes "abc".
std::string trimmed_cut(std::string_view text, std::size_t limit) {
  return std::string(first_scalars(utf8_lossy(trim_unicode(text)), limit));
}

struct LogRead {
  std::string tail;  // the last min(size, cap) bytes
  std::uint64_t size = 0;
  bool blank = true;
};

// Reads only the part of the log that is sent; the rest is looked at only to
// tell a blank log from one whose newest part happens to be blank. Only a
// regular file inside the game folder is read: nothing on the way is
// followed if it is a link, and a FIFO is refused without waiting on it.
std::expected<LogRead, OsError> read_log(const fs::path& game_dir, const fs::path& relative) {
  auto file = File::open_regular_below(game_dir, relative);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  LogRead log;
  log.size = *size;
  // A log 100 bytes over the cap starts at offset 100; one within the cap is read whole. The
  // comparison keeps the unsigned subtraction from wrapping.
  const std::uint64_t start = log.size > kSupportLogCap ? log.size - kSupportLogCap : 0;
  log.tail.resize(static_cast<std::size_t>(log.size - start));
  auto got = file->read_at(start, log.tail);
  if (!got) return std::unexpected(got.error());
  // The file may have shrunk since its size was taken, so the tail keeps just the bytes really
  // read.
  log.tail.resize(*got);
  log.blank = is_blank_log(log.tail);
  std::string chunk(1 << 16, '\0');
  // Runs only while everything seen so far is blank, and covers the bytes before the tail in 64
  // KiB steps, stopping at the first chunk with content.
  for (std::uint64_t offset = 0; log.blank && offset < start;) {
    std::span<char> window(chunk.data(),
                           static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), start - offset)));
    auto n = file->read_at(offset, window);
    if (!n) return std::unexpected(n.error());
    // An early end of file would leave offset unchanged and loop forever.
    if (*n == 0) break;
    log.blank = is_blank_log(std::string_view(chunk.data(), *n));
    offset += *n;
  }
  return log;
}

std::uint64_t random_u64() {
  std::array<std::byte, 8> bytes{};
  if (!random_bytes(bytes)) {
    // The system's source failed: fall back on the library's, mixed with the
    // clock so that two such installations still differ.
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return ((static_cast<std::uint64_t>(device()) << 32) ^ device()) ^ now;
  }
  std::uint64_t value = 0;
  // The first byte ends up as the most significant.
  for (std::byte b : bytes) value = (value << 8) | static_cast<std::uint64_t>(b);
  return value;
}

}  // namespace

// True for empty input as well, so a zero-length log counts as blank.
bool is_blank_log(std::string_view bytes) { return std::all_of(bytes.begin(), bytes.end(), is_ascii_blank); }

std::string support_log_text(std::string_view tail, std::uint64_t file_size) {
  if (file_size <= kSupportLogCap) return utf8_lossy(tail);
  // The cut usually lands inside a line, so the partial first line is dropped: "tial\nnext\n"
  // becomes "next\n". A tail without a line feed is kept whole.
  if (const std::size_t lf = tail.find('\n'); lf != std::string_view::npos) tail.remove_prefix(lf + 1);
  return fmt::format("[log trimmed to the newest {} KB]\n", kSupportLogCap / 1024) + utf8_lossy(tail);
}

// all_of accepts an empty range, hence the separate check for empty. Callers must trim the text
// themselves before using it, as obtain_install_id does.
bool is_usable_install_id(std::string_view stored) {
  const std::string_view id = trim_unicode(stored);
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), is_hex_digit);
}

// Zero padding fixes the length at 32 digits, so (1, 255) gives fifteen zeros, 1, fourteen zeros,
// ff. The result passes is_usable_install_id when read back.
std::string format_install_id(std::uint64_t high, std::uint64_t low) {
  return fmt::format("{:016x}{:016x}", high, low);
}

std::string obtain_install_id(const fs::path& data_dir) {
  const fs::path file = data_dir / to_fs_path(kInstallIdFile);
  // An unreadable, absent or malformed file leads to a new identifier that replaces it.
  if (auto stored = read_file_if_present(file, 4096); stored && *stored && is_usable_install_id(**stored))
    return std::string(trim_unicode(**stored));
  std::string id = format_install_id(random_u64(), random_u64());
  (void)make_private_folder(data_dir);
  // The upload goes on with an identifier not kept.
  (void)write_atomic(file, id, {}, FileMode::owner_only);
  return id;
}

std::string support_upload_body(const SupportUpload& upload) {
  nlohmann::ordered_json body;
  body["appVersion"] = upload.app_version;
  body["character"] = trimmed_cut(upload.character, kCharacterLimit);
  body["installId"] = upload.install_id;
  body["log"] = upload.log;
  body["modVersion"] = utf8_lossy(upload.mod_version);
  body["note"] = trimmed_cut(upload.note, kNoteLimit);
  return json::to_compact_sorted(body);
}

// Success needs both status 200 and a boolean "ok" that is true. Otherwise the service's own
// "error" text comes before the status, and status 0 is reported as an unreachable host. A 200
// reply with an unparsable body therefore gives "upload failed (HTTP 200)".
Status judge_upload_reply(const PostReply& reply, std::string_view service_host) {
  const auto doc = json::parse(trim_unicode(reply.body));
  // Points into doc, which must outlive every member lookup below.
  const json::Value* root = doc && doc->root().kind() == json::Value::Kind::object ? &doc->root() : nullptr;
  auto member = [&](std::string_view key) -> const json::Value* { return root ? root->member(key).value : nullptr; };
  const json::Value* ok = member("ok");
  if (reply.status == 200 && ok && ok->kind() == json::Value::Kind::boolean && ok->boolean()) return {};
  if (const json::Value* error = member("error"); error && error->kind() == json::Value::Kind::string)
    return fail(CommandError::invalid_input(error->text()));
  if (reply.status != 0) return fail(CommandError::invalid_input(fmt::format("upload failed (HTTP {})", reply.status)));
  return fail(CommandError::invalid_input(fmt::format("could not reach {}", service_host)));
}

Status send_support_logs(Context& ctx, const fs::path& game_dir, std::string_view note, std::string_view character) {
  auto data_dir = app_data_dir(ctx);
  if (!data_dir) return fail(std::move(data_dir.error()));

  const fs::path log_relative = fs::path("BepInEx") / "LogOutput.log";
  const fs::path log_path = game_dir / log_relative;
  auto log = read_log(game_dir, log_relative);
  if (!log) return fail(CommandError::io(fmt::format("reading {}", display_path(log_path)), log.error()));
  if (log->blank) return fail(CommandError::invalid_input(std::string(kEmptyLogText)));

  SupportUpload upload;
  upload.app_version = ctx.settings().version;
  upload.character = std::string(character);
  upload.note = std::string(note);
  upload.log = support_log_text(log->tail, log->size);
  log->tail = {};
  if (auto index = read_character_index(game_dir)) upload.mod_version = index->mod_version;
  // Comes before the body file is written, because it also prepares the data folder when no
  // identifier is stored yet.
  upload.install_id = obtain_install_id(*data_dir);

  const std::string body = support_upload_body(upload);
  upload = {};
  const fs::path body_file = *data_dir / to_fs_path(kSupportBodyFile);
  // The player's log and note: for this user's eyes only while it waits.
  if (auto written = write_atomic(body_file, body, {}, FileMode::owner_only); !written)
    return fail(std::move(written.error()));

  auto reply = curl_post_json(ctx, body_file, service_url(ctx.settings(), kSupportLogsPath));
  // Removed before the reply is checked, so a failed post does not leave the log behind either.
  remove_quietly(body_file);
  if (!reply) return fail(std::move(reply.error()));
  return judge_upload_reply(*reply, ctx.settings().service_host);
}

}  // namespace qmm
