// Following a launch from the outside: the loader's log and the plugin's
// character index tell how far the game has come.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"

namespace qmm {

// What the log's text says; the pure part of a launch snapshot.
struct LogFindings {
  bool loader = false;
  std::optional<std::string> mod_version;
  bool mod_ready = false;
  bool guild_hall = false;
  std::vector<std::string> errors;  // newest first, at most 5, each cut to 240 characters
  std::vector<std::string> tail;    // file order, the last 40 lines, each cut to 300 characters
};

struct LaunchProgress {
  bool running = false;
  bool started = false;
  bool loader = false;
  std::optional<std::string> mod_version;
  bool mod_ready = false;
  bool guild_hall = false;
  bool menu = false;
  std::vector<std::string> errors;
  std::vector<std::string> tail;

  nlohmann::ordered_json to_json() const;
};

// Scans a log text (valid UTF-8; lines end in LF, a CR before it is dropped).
LogFindings scan_launch_log(std::string_view text);

// One snapshot for the launch panel. `since` is when the launch was asked
// for: a log or an index written before it belongs to an earlier run.
LaunchProgress launch_progress(const Context& ctx, const std::filesystem::path& game_dir, std::uint64_t since);

}  // namespace qmm
