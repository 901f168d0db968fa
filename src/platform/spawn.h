// Child processes, one implementation per system (spawn_posix.cpp,
// spawn_windows.cpp): argument lists only, never a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qmm::os {

// Runs `program` (searched for when it names no folder) with an empty
// standard input, collecting standard output and error until the child ends
// (not until every process that inherited the pipes has closed them). The
// child starts in `folder` when one is given, else in ours.
RunResult spawn_collect(const std::string& program, const std::vector<std::string>& args,
                        const std::filesystem::path* folder = nullptr);

// Windows: runs `program` with its standard streams on the null device and
// waits for it.
std::expected<int, OsError> spawn_wait(const std::string& program, const std::vector<std::string>& args);

// POSIX: runs an opener such as xdg-open, which may hand the target to a
// handler in the foreground (a browser, Steam) and return only when that
// ends. The opener runs in a session of its own with every standard stream on
// the null device and is waited for at most `limit`: its exit code when it
// ended by then, 0 (started) when it still runs. Nobody waits for it later,
// and it is not this process's child.
std::expected<int, OsError> spawn_opener(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit);

// Starts `program` (a path) detached from this process, with its standard
// streams on the null device, and does not wait for it.
std::expected<void, OsError> spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace qmm::os
