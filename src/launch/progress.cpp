#include "launch/progress.h"

#include "base/file_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "charcopy/character_files.h"
#include "json/write.h"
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

  std::string text;
  if (fresh) {
    auto bytes = read_file_if_present(log);
    if (bytes && *bytes) text = is_valid_utf8(**bytes) ? std::move(**bytes) : utf8_lossy(**bytes);
  }
  LogFindings found = scan_launch_log(text);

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
