// Following a launch from the outside: the loader's log and the plugin's
// character index tell how far the game has come.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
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
  // Before this run's log begins. The loader is preparing: the game runs
  // and the interop assemblies are not there yet or files of interop,
  // unity-libs or cache changed since the launch (a first start, or the
  // first after a game update); `prepared_files` counts those files and grows
  // while it works.
  bool preparing = false;
  std::uint64_t prepared_files = 0;
  // The game runs and nothing the loader writes (anything under BepInEx but
  // config) changed since the launch: after a while, a loader that did not
  // start.
  bool loader_silent = false;
  // The game is not running, the plugin did not report ready, and this launch
  // left traces (its log, or the loader's files): it ran and closed early.
  bool closed_early = false;

  nlohmann::ordered_json to_json() const;
};

// Scans a log text (valid UTF-8; lines end in LF, a CR before it is dropped).
LogFindings scan_launch_log(std::string_view text);

// Bytes of a log at an offset, fewer only at its end (or where reading
// fails). The scan asks for pieces of a bounded size and keeps at most the
// first 64 KiB of any line, whatever the log holds.
using LogReader = std::function<std::size_t(std::uint64_t offset, std::span<char> out)>;
LogFindings scan_launch_log(const LogReader& read, std::uint64_t size);

// One snapshot for the launch panel. `since` is when the launch was asked
// for: a log or an index written before it belongs to an earlier run.
LaunchProgress launch_progress(const Context& ctx, const std::filesystem::path& game_dir, std::uint64_t since);

}  // namespace qmm
