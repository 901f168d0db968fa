// The launch log scanner against a plain model of its rules: the log split
// at line feeds, each line kept to its first 64 KiB. The input is a recipe
// rather than the log itself, so that a few bytes make lines longer than the
// scanner's pieces and its line limit: 0xFF b n1 n2 is a run of byte b,
// (n1 * 256 + n2) * 8 long; 0xFE k is a marker or an error tag; any other
// byte is itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "launch/progress.h"

namespace {

constexpr std::size_t kLineLimit = 64u << 10;
constexpr std::size_t kMaxLog = 1u << 20;
constexpr std::string_view kVersionMarker = "Loading [QuorvaleRizev Client Expansion ";
constexpr std::string_view kPieces[] = {"Chainloader initialized", "HalcyronClient initialization complete",
                                        "[GuildHall] open",        kVersionMarker,
                                        "[Error  : Halcyron] ",    "\r\n"};

std::string log_from(const std::uint8_t* data, std::size_t size) {
  std::string log;
  for (std::size_t i = 0; i < size && log.size() < kMaxLog; ++i) {
    if (data[i] == 0xFF && i + 3 < size) {
      const std::size_t count = (static_cast<std::size_t>(data[i + 2]) * 256 + data[i + 3]) * 8;
      log.append(std::min(count, kMaxLog - log.size()), static_cast<char>(data[i + 1]));
      i += 3;
    } else if (data[i] == 0xFE && i + 1 < size) {
      log += kPieces[data[i + 1] % std::size(kPieces)];
      ++i;
    } else {
      log += static_cast<char>(data[i]);
    }
  }
  return log;
}

std::string as_utf8(std::string_view bytes) {
  return qmm::is_valid_utf8(bytes) ? std::string(bytes) : qmm::utf8_lossy(bytes);
}

bool is_error_line(std::string_view line) {
  return line.starts_with("[Error") &&
         (line.find("QuorvaleRizev") != std::string_view::npos || line.find("Halcyron") != std::string_view::npos ||
          line.find("BepInEx") != std::string_view::npos);
}

std::string version_in(std::string_view kept) {
  std::string_view after = kept.substr(kept.find(kVersionMarker) + kVersionMarker.size());
  while (after.ends_with(']')) after.remove_suffix(1);
  return std::string(qmm::trim_unicode(as_utf8(after)));
}

qmm::LogFindings model(std::string_view log) {
  // Whole lines: a carriage return before a line feed dropped, a final line
  // feed ending the last line.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t newline = log.find('\n', at);
    std::string_view line = log.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = newline == std::string_view::npos ? log.size() : newline + 1;
  }
  auto kept = [](std::string_view line) { return line.substr(0, kLineLimit); };

  qmm::LogFindings found;
  found.loader = log.find(kPieces[0]) != std::string_view::npos;
  found.mod_ready = log.find(kPieces[1]) != std::string_view::npos;
  found.guild_hall = log.find(kPieces[2]) != std::string_view::npos;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::size_t at = std::string_view::npos;  // the last marker (rfind compares at every byte: slow on long lines)
    for (std::size_t from = line->find(kVersionMarker); from != std::string_view::npos;
         from = line->find(kVersionMarker, from + 1))
      at = from;
    if (at == std::string_view::npos) continue;
    // The line's kept part, or past it the text from the last marker on.
    found.mod_version =
        at + kVersionMarker.size() <= kept(*line).size() ? version_in(kept(*line)) : version_in(kept(line->substr(at)));
    break;
  }
  for (auto line = lines.rbegin(); line != lines.rend() && found.errors.size() < 5; ++line)
    if (is_error_line(kept(*line))) found.errors.emplace_back(qmm::first_scalars(as_utf8(kept(*line)), 240));
  for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
    found.tail.emplace_back(qmm::first_scalars(as_utf8(kept(lines[i])), 300));
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string log = log_from(data, size);
  const qmm::LogFindings got = qmm::scan_launch_log(log);
  const qmm::LogFindings want = model(log);
  if (got.loader != want.loader || got.mod_ready != want.mod_ready || got.guild_hall != want.guild_hall) std::abort();
  if (got.mod_version != want.mod_version) std::abort();
  if (got.errors != want.errors || got.tail != want.tail) std::abort();
  return 0;
}
