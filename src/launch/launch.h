// Starting the game through Steam's own link, pointed at the community
// server, and opening links in the user's default handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

struct LaunchRecord {
  std::string url;
  bool connect_target_written = false;

  nlohmann::ordered_json to_json() const;
};

// What the launch works on, settled before the body runs.
struct LaunchTarget {
  std::filesystem::path game_dir;
  std::string host;
  std::uint16_t port = 0;
};

// The given folder (trimmed, not empty) or the discovered game; the host and
// port given, or the build's defaults.
Result<LaunchTarget> prepare_launch(const Context& ctx, const std::optional<std::string>& game_dir,
                                    const std::optional<std::string>& host, std::optional<std::uint16_t> port);

// A host name, an IPv4 address or a bracketed IPv6 address: 1 to 253 bytes of
// ASCII letters, digits and "-", ".", ":", "[", "]". Otherwise invalid_input
// "invalid host: {}" with the host as a quoted string.
Status validate_host(std::string_view host);

// The text in double quotes, with quotes, backslashes and control characters
// written as backslash escapes.
std::string quoted_text(std::string_view text);

// Opens a link with the system's opener and waits for the opener only (not
// for Steam or the browser it starts). Callers pass only targets made of
// letters, digits and ":/._-?=#". Failures are `launch` errors.
Status open_with_shell(Context& ctx, std::string_view target);

// Hands a steam:// link to Steam: through the opener when a program is
// registered for such links, and to the Steam client itself (the steam
// command, a Steam root's steam.sh, the Flatpak) when none is or the opener
// fails, as in Steam Deck's Game Mode or with a Flatpak Steam without
// portals. Started as the opener is. The opener's error when nothing took it.
Status open_steam_link(Context& ctx, std::string_view link);

// steam://rungameid/<app id>
std::string steam_run_link(std::uint32_t app_id);

// The launch_game_direct_connect body (no operation lock).
Result<LaunchRecord> launch_game_direct_connect(Context& ctx, const LaunchTarget& target);

}  // namespace qmm
