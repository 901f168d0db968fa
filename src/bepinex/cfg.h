// The two INI-style files in BepInEx/config that the companion edits: the
// plugin's configuration (caps, and the server to join) and the loader's own
// settings (its console window). Edits change only the lines they are about
// and keep everything else, comments and line order included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qmm {

inline constexpr std::string_view kPluginGuid = "rizev.quorvale.client";
inline constexpr std::string_view kPluginDisplayName = "QuorvaleRizev Client Expansion";
inline constexpr std::string_view kPluginConfigVersion = "1.0.0";

struct CfgSetting {
  std::string section;
  std::string key;
  std::string value;
};

// BepInEx/config/rizev.quorvale.client.cfg and BepInEx/config/BepInEx.cfg.
std::filesystem::path plugin_config_path(const std::filesystem::path& game_dir);
std::filesystem::path loader_config_path(const std::filesystem::path& game_dir);

// Applies each setting in turn. Sections are found by their trimmed header
// ("[Name]", ASCII case ignored); within the section the first line whose key
// matches (ASCII case ignored, "#" comments passed over) becomes "Key = value";
// otherwise the line is inserted after the section's last non-blank line, and
// a missing section is appended. The text keeps its own form: a byte-order
// mark in front stays in front (and the header behind it is found), and line
// ends stay CRLF when the first line break is CRLF, else line feeds; one
// final line end.
std::string set_cfg_values(std::string_view text, const std::vector<CfgSetting>& settings);

// Applies settings to the plugin configuration file, creating it with the
// plugin's own header lines when missing. A file that cannot be read, or is
// not UTF-8, is io "reading {}" and stays untouched. Written atomically.
// Nothing is read or written through a link below the game folder (a linked
// BepInEx or BepInEx/config): that is refused as guard_links_below says.
Status write_plugin_settings(const std::filesystem::path& game_dir, const std::vector<CfgSetting>& settings);

// The progression caps: "MaxLevelCap" then "MaxSkillPointsCap" in "Progression".
Status write_plugin_config(const std::filesystem::path& game_dir, std::uint32_t level_cap, std::uint32_t sp_cap);

// The loader settings text with "Enabled = false" in the first
// "[Logging.Console]" section (added when there is none), in the text's own
// form as set_cfg_values keeps it. Pure.
std::string loader_console_disabled(std::string_view text);

// Switches the loader's console window off. Returns whether the file changed;
// nothing is written when it already says so (CRLF line ends ignored). A file
// that cannot be read or is not UTF-8 is io "reading {}" and left alone; a
// link on the way is refused as for the plugin's file.
Result<bool> disable_loader_console(const std::filesystem::path& game_dir);

}  // namespace qmm
