#include "launch/progress.h"

#include <algorithm>

#include "base/file_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "charcopy/character_files.h"
#include "json/write.h"
#include "platform/file.h"
#include "steam/running.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLoaderMarker = "Chainloader initialized";
constexpr std::string_view kReadyMarker = "HalcyronClient initialization complete";
constexpr std::string_view kGuildHallMarker = "[GuildHall] open";
constexpr std::string_view kVersionMarker = "Loading [QuorvaleRizev Client Expansion ";
constexpr std::size_t kMaxErrors = 5;
constexpr std::size_t kErrorCut = 240;
constexpr std::size_t kTailLines = 40;
constexpr std::size_t kTailCut = 300;

// The lines of a text from the last to the first, without their line feeds
// (and without a carriage return before one). A final line feed ends the
// last line rather than starting an empty one.
class LinesFromEnd {
 public:
  explicit LinesFromEnd(std::string_view text) : text_(text), more_(!text.empty()), end_(text.size()) {
    if (more_ && text.back() == '\n') --end_;
  }

  bool next(std::string_view& line) {
    if (!more_) return false;
    const std::size_t newline = end_ == 0 ? std::string_view::npos : text_.substr(0, end_).rfind('\n');
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    line = text_.substr(start, end_ - start);
    if (end_ < text_.size() && line.ends_with('\r')) line.remove_suffix(1);  // the line ended in CRLF
    if (newline == std::string_view::npos)
      more_ = false;
    else
      end_ = newline;
    return true;
  }

 private:
  std::string_view text_;
  bool more_;
  std::size_t end_;
};

bool is_error_line(std::string_view line) {
  if (!line.starts_with("[Error")) return false;
  return line.find("QuorvaleRizev") != std::string_view::npos || line.find("Halcyron") != std::string_view::npos ||
         line.find("BepInEx") != std::string_view::npos;
}

// The version announced in the last line that names one.
std::optional<std::string> announced_version(std::string_view text) {
  const std::size_t last = text.rfind(kVersionMarker);
  if (last == std::string_view::npos) return std::nullopt;
  const std::size_t line_start = last == 0 ? 0 : text.substr(0, last).rfind('\n') + 1;  // npos + 1 == 0
  std::size_t line_end = text.find('\n', last);
  if (line_end == std::string_view::npos) line_end = text.size();
  std::string_view line = text.substr(line_start, line_end - line_start);
  if (line_end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  std::string_view after = line.substr(line.find(kVersionMarker) + kVersionMarker.size());
  while (after.ends_with(']')) after.remove_suffix(1);
  return std::string(trim_unicode(after));
}

// A log read whole when it is at most this long; a longer one (a game left
// running for days, a loop of warnings) is scanned in pieces.
constexpr std::uint64_t kWholeLogLimit = 64u << 20;
// The end of a long log where its tail, its newest errors and its version
// line are looked for.
constexpr std::uint64_t kLongLogWindow = 8u << 20;
constexpr std::size_t kLongLogPiece = 4u << 20;

std::string as_utf8(std::string bytes) { return is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes); }

// The bytes of `file` from `offset`, at most `count`, fewer at its end.
std::string read_piece(const File& file, std::uint64_t offset, std::size_t count) {
  std::string out(count, '\0');
  auto got = file.read_at(offset, out);
  out.resize(got ? *got : 0);
  return out;
}

LogFindings scan_long_log(const fs::path& path, std::uint64_t size) {
  auto file = File::open_read(path);
  if (!file) return {};
  // The markers are written once, early in a run, and may lie anywhere: one
  // pass over the whole file in pieces, each overlapping the previous by a
  // marker's length so none is missed at a boundary.
  bool loader = false, mod_ready = false, guild_hall = false;
  std::optional<std::uint64_t> last_version;
  const std::size_t overlap = kVersionMarker.size();
  std::string carried;
  for (std::uint64_t offset = 0; offset < size;) {
    std::string piece = carried + read_piece(*file, offset, kLongLogPiece);
    if (piece.size() == carried.size()) break;
    const std::uint64_t piece_start = offset - carried.size();
    offset += piece.size() - carried.size();
    loader = loader || piece.find(kLoaderMarker) != std::string::npos;
    mod_ready = mod_ready || piece.find(kReadyMarker) != std::string::npos;
    guild_hall = guild_hall || piece.find(kGuildHallMarker) != std::string::npos;
    if (const std::size_t at = piece.rfind(kVersionMarker); at != std::string::npos) last_version = piece_start + at;
    carried = piece.substr(piece.size() - std::min(piece.size(), overlap - 1));
  }

  // The tail and the newest errors come from the end, starting at a whole line.
  const std::uint64_t window_start = size - std::min(size, kLongLogWindow);
  std::string window = read_piece(*file, window_start, static_cast<std::size_t>(size - window_start));
  if (window_start > 0) window.erase(0, std::min(window.size(), window.find('\n') + 1));
  LogFindings found = scan_launch_log(as_utf8(std::move(window)));
  found.loader = loader;
  found.mod_ready = mod_ready;
  found.guild_hall = guild_hall;
  if (!found.mod_version && last_version) {
    // The version line lies before the window: read just that line.
    const std::uint64_t line_start = *last_version;
    std::string line = read_piece(*file, line_start, 64u << 10);
    line.resize(std::min(line.size(), line.find('\n') + 1));  // npos + 1 == 0 keeps it all
    found.mod_version = announced_version(as_utf8(std::move(line)));
  }
  return found;
}

// The log's findings, or nothing found when it cannot be read.
LogFindings scan_log_file(const fs::path& log) {
  std::error_code ec;
  const fs::file_status status = fs::status(log, ec);
  if (ec || !fs::is_regular_file(status)) return {};
  const std::uint64_t size = fs::file_size(log, ec);
  if (ec) return {};
  if (size > kWholeLogLimit) return scan_long_log(log, size);
  auto bytes = read_file_if_present(log, kWholeLogLimit);
  if (!bytes || !*bytes) return {};
  return scan_launch_log(as_utf8(std::move(**bytes)));
}

}  // namespace

LogFindings scan_launch_log(std::string_view text) {
  LogFindings found;
  // The markers hold no line break, so a line holds one exactly when the text does.
  found.loader = text.find(kLoaderMarker) != std::string_view::npos;
  found.mod_ready = text.find(kReadyMarker) != std::string_view::npos;
  found.guild_hall = text.find(kGuildHallMarker) != std::string_view::npos;
  found.mod_version = announced_version(text);

  LinesFromEnd lines(text);
  std::string_view line;
  std::vector<std::string_view> tail;
  // The tail needs only the last lines; error lines may lie anywhere before.
  while ((tail.size() < kTailLines || found.errors.size() < kMaxErrors) && lines.next(line)) {
    if (tail.size() < kTailLines) tail.push_back(line);
    if (found.errors.size() < kMaxErrors && is_error_line(line))
      found.errors.emplace_back(first_scalars(line, kErrorCut));
  }
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) found.tail.emplace_back(first_scalars(*it, kTailCut));
  return found;
}

LaunchProgress launch_progress(const Context& ctx, const fs::path& game_dir, std::uint64_t since) {
  const fs::path log = game_dir / "BepInEx" / "LogOutput.log";
  const std::uint64_t written = file_mtime(log);
  const bool fresh = written >= since;

  LogFindings found = fresh ? scan_log_file(log) : LogFindings{};

  LaunchProgress progress;
  progress.running = is_game_running(ctx);
  progress.started = fresh;
  progress.loader = found.loader;
  progress.mod_version = std::move(found.mod_version);
  progress.mod_ready = found.mod_ready;
  progress.guild_hall = found.guild_hall;
  // The plugin rewrites its index when the game reaches the main menu.
  progress.menu = fresh && file_mtime(character_files_dir(game_dir) / to_fs_path(kCharacterIndexFile)) >= since;
  progress.errors = std::move(found.errors);
  progress.tail = std::move(found.tail);
  return progress;
}

nlohmann::ordered_json LaunchProgress::to_json() const {
  return {{"running", running},
          {"started", started},
          {"loader", loader},
          {"mod_version", json::value_or_null(mod_version)},
          {"mod_ready", mod_ready},
          {"guild_hall", guild_hall},
          {"menu", menu},
          {"errors", errors},
          {"tail", tail}};
}

}  // namespace qmm
