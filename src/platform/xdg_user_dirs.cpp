#include "platform/xdg_user_dirs.h"

namespace qmm {

namespace {

constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
constexpr std::string_view kHome = "$HOME";

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// One line of the form  XDG_DESKTOP_DIR="value"  (blanks allowed around "=").
std::optional<std::string> desktop_value(std::string_view line, std::string_view home) {
  line = skip_blanks(line);
  if (!line.starts_with(kKey)) return std::nullopt;
  line = skip_blanks(line.substr(kKey.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string out;
  if (line.starts_with(kHome) &&
      (line.size() == kHome.size() || line[kHome.size()] == '/' || line[kHome.size()] == '"')) {
    out = home;
    line.remove_prefix(kHome.size());
  } else if (!line.starts_with('/')) {
    return std::nullopt;  // relative paths are not allowed in this file
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      while (out.size() > 1 && out.back() == '/') out.pop_back();
      if (out.empty()) return std::nullopt;
      return out;
    }
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    out += line[i];
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::string> xdg_desktop_dir(std::string_view text, std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // `npos + 1` would wrap to 0 and scan the same text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (auto value = desktop_value(line, home)) found = std::move(value);
  }
  return found;
}

}  // namespace qmm
