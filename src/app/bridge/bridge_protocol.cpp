/*
 * Turns page messages and HTTP request data into decisions, replies and response text, keeping no
 * state between calls. For the window, read_window_call parses one text message into a call or a
 * ready refusal, and reply_envelope wraps a reply for the way back. For the browser bridge,
 * route_request comes first, because check_bridge_request needs its Route to know whether the
 * secret is required and whether a cross-site navigation is allowed. The remaining functions type
 * page files, build the policy and the settings module, and make and compare the secret.
 */
#include "app/bridge/bridge_protocol.h"

#include <array>
#include <cstddef>

#include "base/text.h"
#include "commands/decode.h"
#include "json/describe.h"
#include "platform/hex.h"

namespace qmm {

Json reply_envelope(const Reply& reply) {
  std::string_view kind = "value";
  switch (reply.kind) {
    case Reply::Kind::value: kind = "value"; break;
    case Reply::Kind::error: kind = "error"; break;
    case Reply::Kind::argument_error: kind = "argument_error"; break;
    case Reply::Kind::unknown_command: kind = "unknown_command"; break;
  }
  Json envelope = Json::object();
  envelope["kind"] = kind;
  envelope["payload"] = reply.payload;
  return envelope;
}

Json log_line_json(const LogLine& line) {
  Json payload = Json::object();
  payload["unix"] = line.unix;
  payload["message"] = line.message;
  return payload;
}

Reply not_an_object_reply(std::string_view command, const Json& args) {
  return Reply{Reply::Kind::argument_error,
               Json("invalid args for command `" + std::string(command) + "`: expected one JSON object, got " +
                    json::describe_value(nlohmann::json(args)))};
}

// Parsing never throws: broken JSON comes back discarded and gives nothing. The depth limit is one
// higher than for the arguments because the message object is itself a level.
std::optional<WindowCall> read_window_call(std::string_view text) {
  // The arguments sit one level below the message itself.
  const bool too_deep = json_nesting_depth(text, kMaxArgumentNesting + 1) > kMaxArgumentNesting + 1;
  // Too deep: only the message's own members are kept, so nothing deep is
  // ever built.
  const Json message = too_deep ? Json::parse(
                                      text, [](int depth, Json::parse_event_t, Json&) { return depth <= 1; },
                                      /*allow_exceptions=*/false)
                                : Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // The id is required before anything else is judged, so every refusal below can be matched to
  // its call.
  if (message.is_discarded() || !message.is_object() || !message.contains("id")) return std::nullopt;
  WindowCall call{.id = message["id"], .name = "", .args = nlohmann::json::object()};
  const auto name = message.find("name");
  if (name == message.end() || !name->is_string()) {
    call.args = Reply{Reply::Kind::unknown_command, Json("a call needs a command name")};
    return call;
  }
  call.name = name->get<std::string>();
  // This must come before the arguments are looked at: the filtered parse has dropped their deeper
  // contents, so they could pass for a valid but emptied object.
  if (too_deep) {
    call.args = Reply{Reply::Kind::argument_error, Json(too_deeply_nested(call.name).text)};
    return call;
  }
  const auto args = message.find("args");
  // A missing "args" means a call with the empty object set above, while an explicit null is
  // refused as not an object.
  if (args == message.end()) return call;
  if (!args->is_object()) {
    call.args = not_an_object_reply(call.name, *args);
    return call;
  }
  call.args = nlohmann::json(*args);
  return call;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr std::array kTypes = {
      Type{".html", "text/html; charset=utf-8"},
      Type{".js", "text/javascript; charset=utf-8"},
      Type{".mjs", "text/javascript; charset=utf-8"},
      Type{".css", "text/css; charset=utf-8"},
      Type{".json", "application/json"},
      Type{".svg", "image/svg+xml"},
      Type{".png", "image/png"},
      Type{".jpg", "image/jpeg"},
      Type{".jpeg", "image/jpeg"},
      Type{".gif", "image/gif"},
      Type{".webp", "image/webp"},
      Type{".ico", "image/x-icon"},
      Type{".woff2", "font/woff2"},
      Type{".woff", "font/woff"},
      Type{".ttf", "font/ttf"},
      Type{".otf", "font/otf"},
      Type{".txt", "text/plain; charset=utf-8"},
  };
  // Only the last path segment is searched for a dot, so "v1.js/readme" has no extension and is
  // served as opaque bytes, while "app.min.JS" gives ".js".
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = ascii_lower(name.substr(dot));
  for (const Type& t : kTypes)
    if (t.extension == extension) return t.content_type;
  return "application/octet-stream";
}

// The host goes in unescaped, so it must be a bare host name: a space or semicolon would change
// the policy's structure.
std::string content_security_policy(std::string_view service_host) {
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self' https://" +
         std::string(service_host) + "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

std::string page_settings_module(const Settings& settings) {
  Json values = Json::object();
  values["service_host"] = settings.service_host;
  values["default_port"] = settings.default_port;
  // Escaping every non-ASCII character keeps U+2028 and U+2029, which JSON
  // allows raw but older script engines take for line ends, out of the source.
  return "export const settings = Object.freeze(" + values.dump(-1, ' ', true) + ");\n";
}

bool names_page_settings(std::string_view request_path) {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  // Expects a path without its query, as route_request returns it. Leading slashes do not matter,
  // but case does.
  return request_path == "settings.js";
}

std::string shell_failure_message(std::string_view service_host) {
  return "error while running " + capitalised_host(service_host) + " installer";
}

// A failed random source must stay a failure: an empty secret would compare equal to an empty
// header.
std::optional<BridgeSecret> make_bridge_secret() {
  auto hex = random_hex(32);
  if (!hex) return std::nullopt;
  BridgeSecret secret;
  secret.value = std::move(*hex);
  return secret;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences accumulate in diff and no later byte can clear them: 'a' ^ 'c' sets 2, and it
  // stays set to the end.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

// Explicit ASCII ranges keep the test independent of the locale, and refusing '/' and '%' leaves
// just one plain path segment.
bool is_command_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The returned views point into `target`, which must outlive them. "/call/get_info?x=1" gives path
// "/call/get_info" and command "get_info".
RouteMatch route_request(std::string_view method, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view kCall = "/call/";
  if (method == "POST" && path.starts_with(kCall) && is_command_name(path.substr(kCall.size())))
    return {.route = Route::call, .command = path.substr(kCall.size()), .path = path};
  if (method == "POST" && path == "/session") return {.route = Route::session, .path = path};
  if (method == "GET" && path == "/events") return {.route = Route::events, .path = path};
  // Excluding the call prefix makes a GET of a command not_found instead of a lookup among page
  // files.
  if (method == "GET" && !path.starts_with(kCall)) return {.route = Route::page, .path = path};
  return {.route = Route::not_found, .path = path};
}

Gate check_bridge_request(const BridgeRequest& request, Route route, std::uint16_t port, const BridgeSecret& secret) {
  if (request.repeated) return Gate::repeated_header;
  const std::string p = std::to_string(port);
  // The port must be the one actually bound, since the match is exact: a Host without a port is
  // refused.
  if (request.host != "127.0.0.1:" + p && request.host != "localhost:" + p) return Gate::bad_host;
  if (request.origin && *request.origin != "http://127.0.0.1:" + p && *request.origin != "http://localhost:" + p)
    return Gate::bad_origin;
  // This exempts a navigation from the Sec-Fetch-Site test alone; Host and Origin have already
  // been checked. A destination such as "iframe" does not qualify, but a missing one does.
  const bool page_navigation = route == Route::page && request.fetch_mode == "navigate" &&
                               (!request.fetch_dest || *request.fetch_dest == "document");
  if (request.fetch_site && *request.fetch_site != "none" && *request.fetch_site != "same-origin" && !page_navigation)
    return Gate::foreign_fetch;
  // Page and session requests pass without the secret because the page has to load and trade its
  // ticket before it can know it.
  const bool needs_secret = route == Route::call || route == Route::events;
  if (needs_secret && !(request.secret_header && equal_in_constant_time(*request.secret_header, secret.value)))
    return Gate::no_secret;
  return Gate::pass;
}

// A missing or empty header counts as plain, and "Identity" matches in any case; a list such as
// "identity, gzip" is refused.
bool plain_content_encoding(std::optional<std::string_view> content_encoding) {
  return !content_encoding || content_encoding->empty() || ascii_lower(*content_encoding) == "identity";
}

}  // namespace qmm
