// Opening the page in the player's default browser, and what the companion
// needs from the system around its window: the console of `invoke`, a
// failure the player must see, and the mark that it is running. One file per
// system (os_shell_posix.cpp, os_shell_windows.cpp).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"

namespace qmm {

// Hands `url` to the default browser. On success, a file left for the
// browser to read (or an empty path); the caller removes it when the
// companion ends.
std::expected<std::filesystem::path, std::string> open_in_default_browser(Context& ctx, const std::string& url);

// Lets a program without a console of its own print to the console of the
// command line that started it (Windows); nothing elsewhere. Output already
// going to inherited pipes or files is left alone.
void attach_parent_console();

// A failure the player must see: a message box on Windows, stderr elsewhere.
void show_failure(const std::string& text);

// Held while the companion's window or bridge runs, so its setup program
// and uninstaller can tell it is running (a named mutex on Windows, nothing
// elsewhere). Released when the returned object goes away.
std::shared_ptr<void> hold_running_mark(const Settings& settings);

}  // namespace qmm
