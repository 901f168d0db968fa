/*
 * Registers the launch commands and adapts their arguments and results. Direct connect and the
 * shortcut settle a target or a marker path in a preparation, and their bodies work from that
 * value; the others go straight to their function. None of them takes the operation lock, and
 * launch_args alone is answered on the caller's thread.
 */
#include "commands/launch_commands.h"

#include "commands/reply.h"
#include "launch/launch.h"
#include "launch/links.h"
#include "launch/progress.h"
#include "launch/shortcut.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// The game folder (or discovery), host and port are settled on the task.
Result<LaunchTarget> prepare_launch_target(Context& ctx, const Args& args) {
  return prepare_launch(ctx, args.opt_text("gameDir"), args.opt_text("host"), args.opt_u16("port"));
}

// The arguments are ignored because the preparation has already folded folder, host and port into
// `target`.
Result<Json> launch_direct(Context& ctx, const Args&, const LaunchTarget& target) {
  return as_reply(launch_game_direct_connect(ctx, target));
}

Result<Json> launch_progress_command(Context& ctx, const Args& args) {
  return as_reply(launch_progress(ctx, args.game_dir(), args.u64("since")));
}

Result<Json> launch_args_command(Context& ctx, const Args&) { return as_reply(launch_args(ctx.platform())); }

// The marker's folder is resolved before the body runs.
Result<fs::path> prepare_shortcut(Context& ctx, const Args&) { return shortcut_marker_path(ctx); }

// `want` has three states: true, false, or empty when the key is missing or null, and all three
// are passed on.
Result<Json> play_shortcut_command(Context& ctx, const Args& args, const fs::path& marker) {
  return as_reply(play_shortcut(ctx, marker, args.opt_boolean("want")));
}

Result<Json> open_link_command(Context& ctx, const Args& args) { return as_reply(open_link(ctx, args.text("url"))); }

}  // namespace

void register_launch_commands(CommandTable& table) {
  table.add({.name = "launch_game_direct_connect",
             .args = {{"gameDir", ArgType::opt_text}, {"host", ArgType::opt_text}, {"port", ArgType::opt_u16}},
             .prepare = prepared(prepare_launch_target, launch_direct)});
  table.add({.name = "launch_progress",
             .args = {{"gameDir", ArgType::game_dir}, {"since", ArgType::u64}},
             .body = launch_progress_command});
  // Being inline, it skips both thread pools and replies before the runner's call() returns, so
  // its body must stay quick: whatever it waits for, the caller waits for too.
  table.add({.name = "launch_args", .body = launch_args_command, .inline_ = true});
  table.add({.name = "play_shortcut",
             .args = {{"want", ArgType::opt_boolean}},
             .prepare = prepared(prepare_shortcut, play_shortcut_command)});
  table.add({.name = "open_link", .args = {{"url", ArgType::text}}, .body = open_link_command});
}

}  // namespace qmm
