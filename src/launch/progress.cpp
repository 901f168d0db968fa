#include "launch/progress.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <span>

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

// The log is read in pieces of this size into one buffer, never whole: a
// poll from a fresh process (`invoke`) would otherwise fault in fresh pages
// for the whole log on every call, which costs more than scanning it.
constexpr std::size_t kPiece = 64u << 10;
// A log at most this long has its error lines looked for all the way back to
// its start; in a longer one (a game left running for days, a loop of
// warnings) only in its last kLongLogWindow bytes.
constexpr std::uint64_t kWholeLogLimit = 64u << 20;
constexpr std::uint64_t kLongLogWindow = 8u << 20;

// Bytes at an offset, fewer only at the end.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<char> out)>;

std::string read_range(const ReadAt& read, std::uint64_t offset, std::size_t count) {
  std::string out(count, '\0');
  out.resize(read(offset, out));
  return out;
}

bool contains(std::string_view text, std::string_view marker) { return text.find(marker) != std::string_view::npos; }

// Where the last occurrence of `marker` starts. The version line is written
// early in a run, so a backward search (rfind compares at every byte) would
// travel the whole log; forward searches skip to the marker's first byte
// with memchr and pass over the few earlier occurrences.
std::size_t find_last(std::string_view text, std::string_view marker) {
  std::size_t last = std::string_view::npos;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) last = at;
  return last;
}

// Marker and error tests on the raw bytes give the answers they give on the
// decoded text: the markers and words are ASCII, and decoding replaces only
// bytes from 0x80 up, never turning a byte into ASCII or ASCII into another.
bool is_error_line(std::string_view line) {
  if (!line.starts_with("[Error")) return false;
  return line.find("QuorvaleRizev") != std::string_view::npos || line.find("Halcyron") != std::string_view::npos ||
         line.find("BepInEx") != std::string_view::npos;
}

std::string as_utf8(std::string_view bytes) { return is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes); }

// The text after the first version marker of a line that holds one, without
// closing brackets at its end, trimmed.
std::string version_in_line(std::string_view line) {
  std::string_view after = line.substr(line.find(kVersionMarker) + kVersionMarker.size());
  while (after.ends_with(']')) after.remove_suffix(1);
  return std::string(trim_unicode(as_utf8(after)));
}

// The lines of the log from the last to the first, without their line feeds
// (and without a carriage return before one), read backwards a piece at a
// time. A final line feed ends the last line rather than starting an empty
// one. A line longer than a piece is read in growing pieces.
class LinesFromEnd {
 public:
  LinesFromEnd(const ReadAt& read, std::uint64_t size) : read_(read), start_(size), more_(size > 0) {
    if (more_) fill();
    more_ = !buffer_.empty();  // nothing could be read
    if (more_ && buffer_.back() == '\n') {
      buffer_.pop_back();
      newline_after_ = true;
    }
  }

  // The next line, valid until the following call.
  bool next(std::string_view& line) {
    if (!more_) return false;
    std::size_t newline;
    while ((newline = buffer_.rfind('\n')) == std::string::npos && start_ > 0) fill();
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    line_.assign(buffer_, begin);
    buffer_.resize(newline == std::string::npos ? 0 : newline);
    more_ = newline != std::string::npos;
    if (newline_after_ && line_.ends_with('\r')) line_.pop_back();  // the line ended in CRLF
    newline_after_ = true;
    line = line_;
    return true;
  }

  // How many bytes from the end have been read.
  std::uint64_t read_back(std::uint64_t size) const { return size - start_; }

 private:
  void fill() {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(start_, std::max(kPiece, buffer_.size())));
    start_ -= want;
    buffer_.insert(0, read_range(read_, start_, want));
  }

  const ReadAt& read_;
  std::uint64_t start_;  // offset of buffer_'s first byte
  std::string buffer_;   // the unread lines before the last line returned
  std::string line_;
  bool more_;
  bool newline_after_ = false;
};

// The markers, and the version of the last line naming one: one pass from the
// start in pieces, each beginning with the end of the previous one, so no
// marker is missed at a boundary.
void find_markers(const ReadAt& read, std::uint64_t size, LogFindings& found) {
  const std::size_t overlap =
      std::max({kLoaderMarker.size(), kReadyMarker.size(), kGuildHallMarker.size(), kVersionMarker.size()}) - 1;
  std::optional<std::uint64_t> last_version;
  std::string piece;
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t carried = piece.size();
    piece.resize(carried + kPiece);
    const std::size_t got = read(offset, std::span(piece).subspan(carried));
    if (got == 0) break;
    piece.resize(carried + got);
    const std::uint64_t piece_start = offset - carried;
    offset += got;
    found.loader = found.loader || contains(piece, kLoaderMarker);
    found.mod_ready = found.mod_ready || contains(piece, kReadyMarker);
    found.guild_hall = found.guild_hall || contains(piece, kGuildHallMarker);
    if (const std::size_t at = find_last(piece, kVersionMarker); at != std::string::npos) last_version = piece_start + at;
    piece.erase(0, piece.size() - std::min(piece.size(), overlap));
  }
  if (!last_version) return;

  // The whole line around the last marker: its start lies at most a piece
  // back unless the line is longer, its end a piece on.
  std::uint64_t begin = *last_version;
  for (std::size_t step = kPiece; begin > 0; step *= 2) {
    const std::uint64_t from = begin - std::min<std::uint64_t>(begin, step);
    const std::string before = read_range(read, from, static_cast<std::size_t>(begin - from));
    if (const std::size_t newline = before.rfind('\n'); newline != std::string::npos) {
      begin = from + newline + 1;
      break;
    }
    begin = from;
  }
  std::uint64_t end = *last_version;
  for (std::size_t step = kPiece; end < size; step *= 2) {
    const std::string after = read_range(read, end, step);
    if (const std::size_t newline = after.find('\n'); newline != std::string::npos) {
      end += newline;
      break;
    }
    end += after.size();
    if (after.empty()) break;
  }
  std::string line = read_range(read, begin, static_cast<std::size_t>(end - begin));
  if (end < size && line.ends_with('\r')) line.pop_back();
  found.mod_version = version_in_line(line);
}

LogFindings scan_log(const ReadAt& read, std::uint64_t size) {
  LogFindings found;
  find_markers(read, size, found);

  LinesFromEnd lines(read, size);
  const std::uint64_t error_window = size <= kWholeLogLimit ? size : kLongLogWindow;
  std::string_view line;
  std::vector<std::string> tail;
  // The tail needs only the last lines; error lines may lie anywhere before.
  while (lines.next(line)) {
    const bool want_errors = found.errors.size() < kMaxErrors && lines.read_back(size) <= error_window + kPiece;
    if (tail.size() >= kTailLines && !want_errors) break;
    if (tail.size() < kTailLines) tail.emplace_back(first_scalars(as_utf8(line), kTailCut));
    if (want_errors && is_error_line(line)) found.errors.emplace_back(first_scalars(as_utf8(line), kErrorCut));
  }
  found.tail.assign(std::make_move_iterator(tail.rbegin()), std::make_move_iterator(tail.rend()));
  return found;
}

// The log's findings, or nothing found when it cannot be read.
LogFindings scan_log_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  auto file = File::open_read(path);
  if (!file) return {};
  auto size = file->size();
  if (!size) return {};
  const ReadAt read = [&](std::uint64_t offset, std::span<char> out) -> std::size_t {
    // Fills `out` unless the end comes first; a failed read ends the text.
    std::size_t filled = 0;
    while (filled < out.size()) {
      auto got = file->read_at(offset + filled, out.subspan(filled));
      if (!got || *got == 0) break;
      filled += *got;
    }
    return filled;
  };
  return scan_log(read, *size);
}

}  // namespace

LogFindings scan_launch_log(std::string_view text) {
  const ReadAt read = [text](std::uint64_t offset, std::span<char> out) -> std::size_t {
    if (offset >= text.size()) return 0;
    const std::string_view part = text.substr(static_cast<std::size_t>(offset), out.size());
    std::copy(part.begin(), part.end(), out.begin());
    return part.size();
  };
  return scan_log(read, text.size());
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
