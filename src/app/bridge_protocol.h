// What the window and the browser bridge share: how a reply and a progress
// line travel to the page, how page files are typed and guarded, and how a
// request to the browser bridge proves it comes from our own page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The per-run secret of the browser bridge.
struct BridgeSecret {
  std::string value;  // 64 hex digits
  // Name of the cookie that carries it; the port is part of the name because
  // cookies are shared by every port of a host.
  std::string cookie_name(std::uint16_t port) const;
};
// 32 bytes from the operating system's random source, or nothing.
std::optional<BridgeSecret> make_bridge_secret();

// Decides whether a request to the browser bridge may go on. Browsers always
// send Host; a foreign Host means DNS rebinding, a foreign Origin means another
// site's page. The secret comes from the X-QMM-Secret header, the cookie, or
// once, when the browser first opens the page, from the address.
enum class Gate {
  pass,
  bad_host,
  bad_origin,
  no_secret,
};
struct BridgeRequest {
  std::string_view host;           // Host header
  std::optional<std::string_view> origin;
  std::optional<std::string_view> secret_header;
  std::optional<std::string_view> cookie_header;
  // The "token" query parameter of the address the page was opened with.
  std::optional<std::string_view> secret_query;
};
Gate check_bridge_request(const BridgeRequest& request, std::uint16_t port, const BridgeSecret& secret);

// Compares without stopping at the first difference, so response times do not
// tell how much of a guess was right.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// The value of one cookie in a Cookie header.
std::optional<std::string_view> cookie_value(std::string_view cookie_header, std::string_view name);

}  // namespace qmm
