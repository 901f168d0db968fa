/*
 * Holds the rules shared by the page's hosts: the JSON shape of replies and log lines, the content
 * types and policy of page files, and the admission check for browser requests. That check
 * compares a request's host and origin with the bridge's port, then looks for the secret made at
 * startup in the header, the cookie or the address. The functions keep no state between calls.
 */
#include "app/bridge_protocol.h"

#include <array>
#include <fstream>

#include "base/text.h"
#include "json/describe.h"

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
               Json("invalid args for command `" + std::string(command) +
                    "`: expected one JSON object, got " + json::describe_value(nlohmann::json(args)))};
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
  const auto slash = path.rfind('/');
  // Looks at the last path component alone, so a dot in a directory name is not taken for an
  // extension: "a.b/readme" is served as opaque bytes.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Lowercased because the table is: "LOGO.PNG" is found as ".png".
  const std::string extension = ascii_lower(name.substr(dot));
  for (const Type& t : kTypes)
    if (t.extension == extension) return t.content_type;
  return "application/octet-stream";
}

std::string content_security_policy(std::string_view service_host) {
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self' https://" +
         std::string(service_host);
}

std::string page_settings_module(const Settings& settings) {
  Json values = Json::object();
  values["service_host"] = settings.service_host;
  values["default_port"] = settings.default_port;
  // Escaping every non-ASCII character keeps U+2028 and U+2029, which JSON
  // allows raw but older script engines take for line ends, out of the source.
  return "export const settings = Object.freeze(" + values.dump(-1, ' ', true) + ");\n";
}

// Strips leading slashes the same way as the asset lookup, so "//settings.js" also names the
// module.
bool names_page_settings(std::string_view request_path) {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  return request_path == "settings.js";
}

std::string shell_failure_message(std::string_view service_host) {
  std::string host(service_host);
  // Changes a leading ASCII letter only: "example.org" becomes "Example.org", while an empty host
  // or a leading digit stays as it is.
  if (!host.empty() && host[0] >= 'a' && host[0] <= 'z') host[0] = static_cast<char>(host[0] - 'a' + 'A');
  return "error while running " + host + " installer";
}

std::string BridgeSecret::cookie_name(std::uint16_t port) const { return "qmm_secret_" + std::to_string(port); }

std::optional<BridgeSecret> make_bridge_secret() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::array<unsigned char, 32> bytes{};
  // A short read fails as well, so a secret is never built from partly filled bytes.
  if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  BridgeSecret secret;
  for (unsigned char b : bytes) {
    // High half first: byte 0xa7 becomes "a7", and 32 bytes give 64 digits.
    secret.value.push_back(kHex[b >> 4]);
    secret.value.push_back(kHex[b & 0xf]);
  }
  return secret;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // This early return depends on the length alone, and the secret's length is fixed.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits pile up in diff, so it stays 0 only if every byte matches.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Returns a view into the header, which must outlive the result. For "a=1; b=2" and the name "b",
// the first round skips "a=1", the second drops the space and returns "2". The first match wins if
// a name occurs twice.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semicolon = header.find(';');
    std::string_view pair = header.substr(0, semicolon);
    header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    // Compares the whole name up to the first "=", so a longer name with the same ending does not
    // match.
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string_view value = pair.substr(eq + 1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return value;
  }
  return std::nullopt;
}

Gate check_bridge_request(const BridgeRequest& request, std::uint16_t port, const BridgeSecret& secret) {
  const std::string p = std::to_string(port);
  if (request.host != "127.0.0.1:" + p && request.host != "localhost:" + p) return Gate::bad_host;
  // A missing Origin passes, because browsers leave it out when a user simply opens an address;
  // the secret is still required.
  if (request.origin && *request.origin != "http://127.0.0.1:" + p && *request.origin != "http://localhost:" + p)
    return Gate::bad_origin;
  const auto matches = [&](std::optional<std::string_view> candidate) {
    return candidate && equal_in_constant_time(*candidate, secret.value);
  };
  std::optional<std::string_view> cookie;
  if (request.cookie_header) cookie = cookie_value(*request.cookie_header, secret.cookie_name(port));
  // One match is enough, so a cookie left by an earlier run on the same port does not block a
  // fresh token in the address.
  if (matches(request.secret_header) || matches(cookie) || matches(request.secret_query)) return Gate::pass;
  return Gate::no_secret;
}

}  // namespace qmm
