// The game folder a player picked by hand: "~" expanded the way the player
// means it, and the folder remembered in the file "game-folder" of the
// application data folder, so the next start tries it before Steam's
// libraries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/platform.h"

namespace qmm {

inline constexpr std::string_view kChosenFolderFile = "game-folder";

// "~" alone, or "~" followed by a separator ("/", and "\" on Windows), is the
// home folder (`home`) with the rest of the path; anything else ("~bob",
// "a/~") is left as it is, as it is without a home folder.
std::string expand_home(OsFamily family, std::string_view path, const std::optional<std::filesystem::path>& home);

// The remembered folder, trimmed; nothing when none is remembered or the file
// cannot be read.
std::optional<std::string> remembered_game_folder(const Context& ctx);

// Writes the folder atomically, making the application data folder first.
Status remember_game_folder(const Context& ctx, std::string_view game_dir);

// Forgets the folder; forgetting when none is remembered is no error.
Status forget_game_folder(const Context& ctx);

// Whether a folder chooser can be shown: the window's own, else the
// system's (Platform::choose_folder).
bool folder_chooser_available(const Context& ctx);

// The folder the player picked in that chooser, or nothing when they
// cancelled. Without a chooser, or when it fails: io "choosing the game
// folder" with the reason.
Result<std::optional<std::string>> choose_game_folder(const Context& ctx);

}  // namespace qmm
