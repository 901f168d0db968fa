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

// What the scan keeps of one line: its first bytes. Every line the record
// holds is cut far shorter (to 300 or 240 characters of at most 4 bytes), and
// no line a loader or plugin writes comes near this; a log that is one
// endless line (zero-filled after a crash) costs this much, not its size.
constexpr std::size_t kLineLimit = 64u << 10;

std::string read_range(const LogReader& read, std::uint64_t offset, std::size_t count) {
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
// one. A line longer than kLineLimit comes as its first kLineLimit bytes.
class LinesFromEnd {
 public:
  LinesFromEnd(const LogReader& read, std::uint64_t size) : read_(read), start_(size), more_(size > 0) {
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
    while ((newline = buffer_.rfind('\n')) == std::string::npos && start_ > 0 && buffer_.size() <= kLineLimit) fill();
    if (newline == std::string::npos && start_ > 0) return next_long(line);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    line_.assign(buffer_, begin, std::string::npos);
    buffer_.resize(newline == std::string::npos ? 0 : newline);
    more_ = newline != std::string::npos;
    if (newline_after_ && line_.ends_with('\r')) line_.pop_back();  // the line ended in CRLF
    if (line_.size() > kLineLimit) line_.resize(kLineLimit);
    newline_after_ = true;
    line = line_;
    return true;
  }

  // How many bytes from the end have been read.
  std::uint64_t read_back(std::uint64_t size) const { return size - start_; }

 private:
  // A line longer than kLineLimit: its start is found a piece at a time,
  // keeping nothing of what lies between, and its first bytes read from
  // there. Its end (and a carriage return there) lies past what is kept.
  bool next_long(std::string_view& line) {
    std::size_t newline = std::string::npos;
    while (start_ > 0 && newline == std::string::npos) {
      buffer_.clear();
      fill();
      newline = buffer_.rfind('\n');
    }
    const std::uint64_t begin = newline == std::string::npos ? start_ : start_ + newline + 1;
    buffer_.resize(newline == std::string::npos ? 0 : newline);
    more_ = newline != std::string::npos;
    line_ = read_range(read_, begin, kLineLimit);
    newline_after_ = true;
    line = line_;
    return true;
  }

  void fill() {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(start_, kPiece));
    start_ -= want;
    buffer_.insert(0, read_range(read_, start_, want));
  }

  const LogReader& read_;
  std::uint64_t start_;  // offset of buffer_'s first byte
  std::string buffer_;   // the unread lines before the last line returned
  std::string line_;
  bool more_;
  bool newline_after_ = false;
};

// Where the line holding the byte at `at` starts.
std::uint64_t line_start(const LogReader& read, std::uint64_t at) {
  while (at > 0) {
    const std::uint64_t from = at - std::min<std::uint64_t>(at, kPiece);
    const std::string before = read_range(read, from, static_cast<std::size_t>(at - from));
    if (const std::size_t newline = before.rfind('\n'); newline != std::string::npos) return from + newline + 1;
    at = from;
  }
  return 0;
}

// The line (or the rest of one) from `begin`, as the lines are kept: up to
// its line feed, without a carriage return before it, at most kLineLimit bytes.
std::string kept_line_from(const LogReader& read, std::uint64_t begin) {
  std::string line = read_range(read, begin, kLineLimit + 1);
  if (const std::size_t newline = line.find('\n'); newline != std::string::npos) {
    line.resize(newline);
    if (line.ends_with('\r')) line.pop_back();
  }
  if (line.size() > kLineLimit) line.resize(kLineLimit);
  return line;
}

// The markers, and the version of the last line naming one: one pass from the
// start in pieces, each beginning with the end of the previous one, so no
// marker is missed at a boundary.
void find_markers(const LogReader& read, std::uint64_t size, LogFindings& found) {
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
    if (const std::size_t at = find_last(piece, kVersionMarker); at != std::string::npos)
      last_version = piece_start + at;
    piece.erase(0, piece.size() - std::min(piece.size(), overlap));
  }
  if (!last_version) return;

  // The line around the last marker as it is kept. Should that marker lie
  // past the kept part of an overlong line, the version follows it there.
  const std::uint64_t begin = line_start(read, *last_version);
  std::string line = kept_line_from(read, begin);
  if (*last_version + kVersionMarker.size() > begin + line.size()) line = kept_line_from(read, *last_version);
  found.mod_version = version_in_line(line);
}

}  // namespace

LogFindings scan_launch_log(const LogReader& read, std::uint64_t size) {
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

namespace {

// The log's findings, or nothing found when it cannot be read.
LogFindings scan_log_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  auto file = File::open_read(path);
  if (!file) return {};
  auto size = file->size();
  if (!size) return {};
  const LogReader read = [&](std::uint64_t offset, std::span<char> out) -> std::size_t {
    // Fills `out` unless the end comes first; a failed read ends the text.
    std::size_t filled = 0;
    while (filled < out.size()) {
      auto got = file->read_at(offset + filled, out.subspan(filled));
      if (!got || *got == 0) break;
      filled += *got;
    }
    return filled;
  };
  return scan_launch_log(read, *size);
}

// The walk of BepInEx looks at this many entries at most, this deep: the
// interop folder of a large game holds a few thousand assemblies, and the
// panel asks every second.
constexpr std::size_t kWalkBudget = 20'000;
constexpr int kWalkDepth = 8;

// The loader's work under BepInEx before its log begins: on a first start
// (and after a game update) it downloads the Unity base libraries into
// unity-libs, fills its cache and generates the interop assemblies.
struct LoaderWork {
  bool installed = false;     // BepInEx is there to be walked
  bool assemblies = false;    // interop holds a generated assembly
  std::uint64_t written = 0;  // files of interop, unity-libs and cache changed at or after `since`
  bool changed = false;       // any file under BepInEx but config changed at or after `since`
};

class LoaderWalk {
 public:
  explicit LoaderWalk(std::uint64_t since) : since_(since) {}

  LoaderWork walk(const fs::path& bepinex) {
    work_.installed = visit(bepinex, 0, Area::other, true);
    return work_;
  }

 private:
  enum class Area { other, interop, generated };

  // The companion writes the connection settings into config at every
  // launch, and the plugin writes there once it runs: neither is the loader.
  bool visit(const fs::path& folder, int depth, Area area, bool top) {
    auto entries = list_folder(folder);
    if (!entries) return false;
    for (const FolderEntry& entry : *entries) {
      if (budget_ == 0) break;
      --budget_;
      const std::string name = from_fs_path(entry.name);
      if (entry.kind == EntryKind::folder) {
        if (depth + 1 >= kWalkDepth || (top && equals_ascii_ci(name, "config"))) continue;
        Area inner = area;
        if (top)
          inner = equals_ascii_ci(name, "interop")                                        ? Area::interop
                  : equals_ascii_ci(name, "unity-libs") || equals_ascii_ci(name, "cache") ? Area::generated
                                                                                          : Area::other;
        (void)visit(folder / entry.name, depth + 1, inner, false);
      } else if (entry.kind == EntryKind::file) {
        const bool fresh = entry.modified >= since_;
        work_.changed = work_.changed || fresh;
        if (area != Area::other && fresh) ++work_.written;
        if (area == Area::interop && name.size() > 4 && equals_ascii_ci(name.substr(name.size() - 4), ".dll"))
          work_.assemblies = true;
      }
    }
    return true;
  }

  std::uint64_t since_;
  std::size_t budget_ = kWalkBudget;
  LoaderWork work_;
};

}  // namespace

LogFindings scan_launch_log(std::string_view text) {
  const LogReader read = [text](std::uint64_t offset, std::span<char> out) -> std::size_t {
    if (offset >= text.size()) return 0;
    const std::string_view part = text.substr(static_cast<std::size_t>(offset), out.size());
    std::copy(part.begin(), part.end(), out.begin());
    return part.size();
  };
  return scan_launch_log(read, text.size());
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

  // Before its log the loader shows only in the files it writes.
  if (!fresh) {
    const LoaderWork work = LoaderWalk(since).walk(game_dir / "BepInEx");
    progress.preparing = progress.running && work.installed && (!work.assemblies || work.written > 0);
    progress.prepared_files = work.written;
    progress.loader_silent = progress.running && !work.changed;
    progress.closed_early = !progress.running && work.changed;
  } else {
    progress.closed_early = !progress.running && !progress.mod_ready;
  }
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
          {"tail", tail},
          {"preparing", preparing},
          {"prepared_files", prepared_files},
          {"loader_silent", loader_silent},
          {"closed_early", closed_early}};
}

}  // namespace qmm
