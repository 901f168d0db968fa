/*
 * Hands a URL to the system's opener only after the host and character tests pass; a refused link
 * returns its error and opens nothing.
 */
#include "launch/links.h"

#include <fmt/format.h>

#include "launch/launch.h"

namespace qmm {

namespace {

bool is_link_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(":/._-?=#").find(c) != std::string_view::npos;
}

}  // namespace

Status check_service_link(std::string_view service_host, std::string_view url) {
  const std::string root = fmt::format("https://{}", service_host);
  // The slash ends the host: without it, a longer host name that merely begins with service_host
  // would pass as a prefix.
  bool allowed = url == root || url.starts_with(root + "/");
  for (char c : url) allowed = allowed && is_link_char(c);
  if (!allowed) return fail(CommandError::invalid_input(fmt::format("not a {} link: {}", service_host, url)));
  return {};
}

Status open_link(Context& ctx, std::string_view url) {
  if (auto allowed = check_service_link(ctx.settings().service_host, url); !allowed) return allowed;
  return open_with_shell(ctx, url);
}

}  // namespace qmm
