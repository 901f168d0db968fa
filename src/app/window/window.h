// The companion's window: WebKitGTK in its own module on Linux
// (window_linux.cpp loads window_gtk_module.cpp), the browser app window on
// Windows (window_windows.cpp), and the browser app window wherever the
// module cannot start.
#pragma once

#include "app/variant.h"
#include "base/context.h"
#include "commands/command_table.h"

namespace qmm {
// Opens the window and runs its event loop until the window closes or
// exit_app asks it to. Returns the process's exit code; when no window can
// start, says so on stderr and returns 1.
int run_window(Context& ctx, CommandTable table, const ShellOptions& options);

}  // namespace qmm
