// What the window and the browser bridge share: how a reply and a progress
// line travel to the page, how page files are typed and guarded, and how a
// request to the browser bridge proves it comes from our own page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/context.h"
#include "base/settings.h"
#include "commands/runner.h"

namespace qmm {

// The page's bridge script (ui/bridge.js) turns this record into a resolved
// promise (kind "value") or a rejection with the payload: the error record,
// or the plain string of an argument error or of an unknown command.
//   {"kind": "value" | "error" | "argument_error" | "unknown_command", "payload": ...}
Json reply_envelope(const Reply& reply);

// The "installer://log" payload: {"unix": ..., "message": ...}.
Json log_line_json(const LogLine& line);

// The reply to a call whose arguments are not one JSON object: the command
// table only takes objects, so the call never reaches a command.
Reply not_an_object_reply(std::string_view command, const Json& args);

// One call from the page in the window: {"id": ..., "name": "...", "args": {...}}
// as text. Nothing when the text is no such message (no reply can be sent
// without an id); otherwise the arguments, or the reply that refuses them
// (no name, not an object, nested too deep).
struct WindowCall {
  Json id;
  std::string name;
  std::variant<nlohmann::json, Reply> args;
};
std::optional<WindowCall> read_window_call(std::string_view text);

// Content type of a page file by its extension; unknown ones are served as
// opaque bytes.
std::string_view content_type_for(std::string_view path);

// Sent with every page response: resources from the page itself only, images
// also from data addresses, inline styles, connections to the page itself and
// to the service host over TLS.
std::string content_security_policy(std::string_view service_host);

// What the page needs to know of the build's settings, served beside the
// embedded files as the module "settings.js":
//   export const settings = Object.freeze({"service_host": ..., "default_port": ...});
// The values are written as JSON, so no setting can break out of the literal.
std::string page_settings_module(const Settings& settings);
// Whether a request path names that module.
bool names_page_settings(std::string_view request_path);

// What the process says when no shell can start: "error while running " plus
// the service host with a capital first letter and " installer".
std::string shell_failure_message(std::string_view service_host);

// The per-run secret of the browser bridge: 64 hex digits.
struct BridgeSecret {
  std::string value;
};
// 32 bytes from the operating system's random source, or nothing.
std::optional<BridgeSecret> make_bridge_secret();

// What a request to the browser bridge asks for, by method and target.
enum class Route {
  page,     // GET of an embedded page file or the settings module
  call,     // POST /call/NAME
  events,   // GET /events: the progress lines as server-sent events
  session,  // POST /session: trades the opening ticket for the secret
  not_found,
};
struct RouteMatch {
  Route route = Route::not_found;
  std::string_view command;  // for Route::call
  std::string_view path;     // the target without its query
};
RouteMatch route_request(std::string_view method, std::string_view target);

// Decides whether a request to the browser bridge may go on. Browsers always
// send Host; a foreign Host means DNS rebinding, a foreign Origin or a
// Sec-Fetch-Site other than "none" or "same-origin" means another site's or
// another local server's page. One exception: a top-level navigation to the
// page itself (Sec-Fetch-Mode "navigate" to a document) may come from
// anywhere, as the forwarding file handed to the default browser makes it;
// the page is the same for everyone and calls nothing by itself. Calls and
// the event stream must also carry the secret in the X-QMM-Secret header (a
// navigation cannot carry a header). A request that sends any of the headers
// read here more than once is malformed and refused before anything else, so
// no reading of the first or the last copy can be played against another.
enum class Gate {
  pass,
  repeated_header,
  bad_host,
  bad_origin,
  foreign_fetch,
  no_secret,
};
struct BridgeRequest {
  std::string_view host;  // Host header
  std::optional<std::string_view> origin;
  std::optional<std::string_view> fetch_site;  // Sec-Fetch-Site
  std::optional<std::string_view> fetch_mode;  // Sec-Fetch-Mode
  std::optional<std::string_view> fetch_dest;  // Sec-Fetch-Dest
  std::optional<std::string_view> secret_header;
  bool repeated = false;  // one of the headers above came more than once
};
// The headers check_bridge_request reads, by their names.
inline constexpr std::string_view kGateHeaders[] = {"Host",           "Origin",         "Sec-Fetch-Site",
                                                    "Sec-Fetch-Mode", "Sec-Fetch-Dest", "X-QMM-Secret"};
Gate check_bridge_request(const BridgeRequest& request, Route route, std::uint16_t port, const BridgeSecret& secret);

// Whether a body sent with this Content-Encoding may be read: only plain
// bodies are, so no compressed body ever grows past the size limit.
bool plain_content_encoding(std::optional<std::string_view> content_encoding);

// Compares without stopping at the first difference, so response times do not
// tell how much of a guess was right.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace qmm
