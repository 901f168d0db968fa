// Child processes on POSIX systems: argument vectors only, never a shell.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace qmm::posix {

// Runs `program` (searched on PATH when it has no slash) with stdin from
// /dev/null, collecting stdout and stderr until the child ends (not until
// every process that inherited the pipes has closed them).
RunResult spawn_collect(const std::string& program, const std::vector<std::string>& args);

// Runs `program` with stdin, stdout and stderr on /dev/null and waits for it.
std::expected<int, OsError> spawn_wait(const std::string& program, const std::vector<std::string>& args);

// Starts `program` (a path) in a session of its own with its standard streams
// on /dev/null, and does not wait for it.
std::expected<void, OsError> spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace qmm::posix
