// Reading the desktop folder from the XDG user-dirs.dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs), the file desktops keep their
// localised folder names in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qmm {

// The value of XDG_DESKTOP_DIR in the file's text: "$HOME/..." relative to
// `home`, or an absolute path; backslash escapes inside the quotes are
// undone. The last valid line wins; nothing when no line names the desktop.
std::optional<std::string> xdg_desktop_dir(std::string_view user_dirs_text, std::string_view home);

}  // namespace qmm
