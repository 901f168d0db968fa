#include "launch/launch.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "bepinex/cfg.h"
#include "bepinex/manifest.h"
#include "process/tools.h"
#include "proton/dll_override.h"
#include "steam/discovery.h"
#include "steam/running.h"
#include "system/system_rules.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxHostBytes = 253;

// Explicit ranges keep the test independent of the locale and turn away non-ASCII bytes whether
// char is signed or not. Line breaks are outside the set, so an accepted host is one line of text.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '[' || c == ']';
}

}  // namespace

nlohmann::ordered_json LaunchRecord::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["url"] = url;
  out["connect_target_written"] = connect_target_written;
  return out;
}

// A given folder skips discovery altogether. Host and port are not checked here: an empty host or
// port 0 replaces the default and is left to launch_game_direct_connect.
Result<LaunchTarget> prepare_launch(const Context& ctx, const std::optional<std::string>& game_dir,
                                    const std::optional<std::string>& host, std::optional<std::uint16_t> port) {
  LaunchTarget target;
  if (game_dir) {
    auto resolved = resolve_game_dir(*game_dir);
    if (!resolved) return fail(std::move(resolved.error()));
    target.game_dir = std::move(*resolved);
  } else {
    auto install = find_game_install(ctx);
    if (!install) return fail(std::move(install.error()));
    target.game_dir = to_fs_path(install->game_dir);
  }
  target.host = host.value_or(ctx.settings().service_host);
  target.port = port.value_or(ctx.settings().default_port);
  return target;
}

// Walks code points rather than bytes, so multi-byte characters are copied whole. next_code_point
// moves pos forward, and start remembers where the character began.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (c == 0xFFFD && pos - start == 1) {
          append_utf8(out, c);  // an invalid byte shows as the replacement character
        } else {
          // A genuine U+FFFD takes three bytes in UTF-8, so it misses the one-byte test above and
          // is copied here unchanged.
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

// A rejected host may hold control characters or broken UTF-8, so the message shows it through
// quoted_text.
Status validate_host(std::string_view host) {
  bool ok = !host.empty() && host.size() <= kMaxHostBytes;
  for (char c : host) ok = ok && is_host_char(c);
  if (!ok) return fail(CommandError::invalid_input("invalid host: " + quoted_text(host)));
  return {};
}

Status open_with_shell(Context& ctx, std::string_view target) {
  const OpenerCall call = system_rules(ctx).opener(target);
  auto exit_code = run_and_wait(ctx, call.program, call.args);
  // No exit code means the opener could not be run; a non-zero one means it ran and refused the
  // target.
  if (!exit_code) {
    return fail(CommandError::launch(fmt::format("could not run {}: {}", call.program, exit_code.error().describe())));
  }
  if (*exit_code != 0) {
    return fail(CommandError::launch(fmt::format("Steam did not accept {} (is Steam installed?)", target)));
  }
  return {};
}

Status open_steam_link(Context& ctx, std::string_view link) {
  const SystemRules& rules = system_rules(ctx);
  bool registered = true;
  if (const auto query = rules.link_handler_query("steam")) {
    // A query that cannot run says nothing either way.
    auto answer = run_hidden(ctx, query->program, query->args);
    registered = !answer || (answer->exit_code == 0 && !trim_unicode(answer->out).empty());
  }
  std::optional<Status> opened;
  if (registered) {
    opened = open_with_shell(ctx, link);
    if (*opened) return {};
  }
  const auto roots = canonical_dirs(ctx.platform().family(), find_steam_roots(ctx.platform()));
  for (const OpenerCall& call : rules.steam_client_calls(link, roots)) {
    auto code = run_and_wait(ctx, call.program, call.args);
    if (code && *code == 0) return {};
  }
  // No Steam command either: the opener's own answer, which may still work
  // where the query knows nothing of the desktop's handlers.
  if (!opened) opened = open_with_shell(ctx, link);
  return std::move(*opened);
}

// Yields only letters, digits, ":" and "/", which keeps to the characters open_with_shell expects.
std::string steam_run_link(std::uint32_t app_id) { return fmt::format("steam://rungameid/{}", app_id); }

Result<LaunchRecord> launch_game_direct_connect(Context& ctx, const LaunchTarget& target) {
  if (auto valid = validate_game_dir(ctx.platform().family(), from_fs_path(target.game_dir)); !valid) {
    return fail(std::move(valid.error()));
  }
  if (auto host_ok = validate_host(target.host); !host_ok) return fail(std::move(host_ok.error()));
  if (is_game_running(ctx)) return fail(CommandError::game_running());
  auto status = mod_status(ctx, target.game_dir);
  if (!status) return fail(std::move(status.error()));

  LaunchRecord record{.url = steam_run_link(ctx.settings().steam_app_id)};
  // Only a switched-on mod reads its settings; a vanilla or switched-off game
  // is started as it is, without touching BepInEx/config.
  if (status->state == ModState::enabled) {
    if (target.port == 0) return fail(CommandError::invalid_input("port must be 1-65535"));
    const std::vector<CfgSetting> connect = {{"Connect", "Host", target.host},
                                             {"Connect", "Port", std::to_string(target.port)}};
    if (auto written = write_plugin_settings(target.game_dir, connect); !written) {
      return fail(std::move(written.error()));
    }
    // The console window is a nicety: a loader settings file we cannot edit
    // must not stop the game from starting.
    if (auto changed = disable_loader_console(target.game_dir); changed && *changed) {
      ctx.emit_log("Turned off the BepInEx console window");
    }
    record.connect_target_written = true;
    // The prefix may have been reset, or rebuilt by Proton, since the
    // install; its failure is a progress line and leaves the launch going.
    (void)set_proton_override(ctx, target.game_dir, status->proxy.value_or(""));
  }

  if (auto opened = open_steam_link(ctx, record.url); !opened) return fail(std::move(opened.error()));
  ctx.emit_log(fmt::format("Launching via Steam, target {}:{}", target.host, target.port));
  return record;
}

}  // namespace qmm
