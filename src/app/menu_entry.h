// The single file's own entry in the applications menu and its icon, for
// the current user: "$XDG_DATA_HOME/applications/<identifier>.desktop" and
// the hicolor icon "<identifier>.svg". A package's copy leaves the menu to
// the package.
//
// Two copies of the single file in two folders share the one entry (its
// name is the identifier): it starts the copy that was started last.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/context.h"

namespace qmm {

// The line that marks an entry as this companion's own, so that only its
// own entries are replaced or removed.
inline constexpr std::string_view kMenuEntryMark = "X-HALCYRON-Single-File=true";

// The package's entry (`packaged`) started at `exe` (Exec and TryExec, so a
// menu hides it while the file is gone) and marked as our own.
std::string menu_entry_text(std::string_view packaged, const std::filesystem::path& exe);

// Whether an entry's text carries the mark.
bool is_own_menu_entry(std::string_view text);

struct MenuEntryFiles {
  std::filesystem::path entry;
  std::filesystem::path icon;
};
// Where the entry and the icon go; nothing when the data folder is unknown.
std::optional<MenuEntryFiles> menu_entry_files(const Context& ctx);

// At a window start of the single file: when it was started from a folder
// the player can write to (not a system folder such as /usr), writes the
// entry pointing at this file unless it already does, replacing an entry of
// ours that points elsewhere (a moved copy, a deleted one), and the icon.
// An entry that is not ours is left alone; failures change nothing else.
void refresh_menu_entry(Context& ctx);

// `--remove-menu-entry`: removes the entry and the icon when they are ours,
// says what it did on `out`, and answers the exit code.
int remove_menu_entry(Context& ctx, std::ostream& out, std::ostream& err);

}  // namespace qmm
