// The desktop "Play" shortcut, which starts the companion with "--play", and
// the question whether this process was started that way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

inline constexpr std::string_view kPlayArgument = "--play";
inline constexpr std::string_view kNoShortcutMarker = "no-play-shortcut";
inline constexpr std::string_view kWindowsShortcutName = "Play HALCYRON.lnk";
inline constexpr std::string_view kLinuxShortcutName = "Play HALCYRON.desktop";

// Whether one of the process's arguments is exactly "--play".
bool launch_args(const Platform& platform);

// "Play Quorvale on {host} (HALCYRON): checks for updates, then starts the game"
std::string shortcut_description(std::string_view service_host);

// The text inside a single-quoted PowerShell string: every quote character
// PowerShell ends such a string with is doubled.
std::string powershell_single_quoted(std::string_view text);

// The PowerShell script that creates (wanted) or removes the shortcut on the
// desktop; `exe` is the companion's path as text.
std::string shortcut_script(bool wanted, std::string_view exe, std::string_view service_host);

// A value of the desktop entry format's string type: backslash, line breaks
// and tabs escaped, a leading space kept as "\s".
std::string desktop_entry_value(std::string_view text);

// One argument of a desktop entry's Exec line: in double quotes, with the
// characters the launcher treats specially inside them escaped, and "%"
// doubled so it is no field code.
std::string desktop_exec_argument(std::string_view arg);

// The Linux launcher: a desktop entry starting `exe` with "--play" in its
// own folder.
std::string desktop_entry(const std::filesystem::path& exe, std::string_view service_host);

// The opt-out marker's path in the application data folder, resolved before
// the body runs: io "app data folder" when the folder is unknown.
Result<std::filesystem::path> shortcut_marker_path(const Context& ctx);

// The play_shortcut body: settles the wish (`want` absent only asks the
// marker), then creates or removes the shortcut. True exactly when the
// shortcut is wanted and was made.
Result<bool> play_shortcut(Context& ctx, const std::filesystem::path& marker, std::optional<bool> want);

}  // namespace qmm
