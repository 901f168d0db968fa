/*
 * Runs a single command from the command line, with its result on one stream and progress on the
 * other. Arguments are checked before the log sink is installed, and the sink is removed before
 * the reply is printed.
 */
#include "app/invoke.h"

#include <ostream>

#include "commands/decode.h"
#include "commands/runner.h"

namespace qmm {

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

int run_invoke(Context& ctx, CommandTable table, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
  if (args.empty() || args.size() > 2) {
    err << "usage: invoke COMMAND [JSON-OBJECT]\n";
    return 2;
  }
  nlohmann::json arguments = nlohmann::json::object();
  if (args.size() == 2) {
    auto parsed = parse_call_args(args[0], args[1]);
    if (auto* refused = std::get_if<ArgumentError>(&parsed)) {
      out << compact_json(Json(refused->text)) << '\n' << std::flush;
      return 2;
    }
    arguments = std::get<nlohmann::json>(std::move(parsed));
    // Covers both broken JSON and valid JSON of another type, such as "[1]".
    if (arguments.is_discarded() || !arguments.is_object()) {
      err << "invoke: the arguments must be one JSON object\n";
      return 2;
    }
  }

  // The context delivers one line at a time, so lines never interleave.
  ctx.set_log_sink([&](const LogLine& line) {
    Json event = Json::object();
    event["unix"] = line.unix;
    event["message"] = line.message;
    err << compact_json(event) << '\n' << std::flush;
  });

  Reply reply = [&] {
    // The runner lives inside this lambda, so it is destroyed while the sink is still in place.
    CommandRunner runner(std::move(table), ctx, game_running_check(), 1);
    return runner.call_sync(args[0], arguments);
  }();
  ctx.set_log_sink({});

  // Reported on `err`, so `out` stays empty for a command that does not exist.
  if (reply.kind == Reply::Kind::unknown_command) {
    err << "invoke: " << reply.payload.get<std::string>() << '\n';
    return 2;
  }
  out << compact_json(reply.payload) << '\n' << std::flush;
  switch (reply.kind) {
    case Reply::Kind::value: return 0;
    case Reply::Kind::error: return 1;
    default: return 2;
  }
}

}  // namespace qmm
