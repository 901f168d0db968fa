// What the release and the dev executable set differently for the two
// shells around the command table, the window (window/window.h) and the
// browser bridge (bridge/bridge_http.h). One file per executable
// (variant_release.cpp, variant_dev.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "platform/platform.h"

namespace qmm {

struct ShellOptions {
  // The embedded page the window opens, with an optional "#fragment".
  std::string start_page = "index.html";
  // Where the window saves a picture of the page before exit_app closes it.
  std::optional<std::filesystem::path> screenshot;
};

// Defined once per executable (variant_release.cpp, variant_dev.cpp): the dev
// executable adds test-only commands and reads QMM_START_PAGE and
// QMM_SCREENSHOT so the smoke test can drive the window, and QMM_TOOLS_DIR,
// the folder of the tests' stand-in tools on Windows; it also sets the
// context's commit-step hook from QMM_DEV_COMMIT_STOP.
void add_variant_commands(CommandTable& table);
void configure_variant_context(Context& ctx);
ShellOptions variant_shell_options(const Platform& platform);
PlatformOptions variant_platform_options();

}  // namespace qmm
