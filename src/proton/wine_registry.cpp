#include "proton/wine_registry.h"

#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/utf8.h"

namespace qmm {

namespace {

using Error = WineRegistryError;

// One line of the file: its content (without the line end) and where the
// next line starts.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

// One value line (with the lines a value continued onto) of the wanted name.
struct ValueSpot {
  std::size_t begin = 0;
  std::size_t next = 0;
  std::size_t name_end = 0;  // just after the name's closing quote
  std::string eol;           // the line end its last line carries
  WineRegistryValue value;
};

// One section of the wanted key: where a new value line would go, and the
// lines of the wanted value in it.
struct Section {
  std::size_t insert_at = 0;
  std::vector<ValueSpot> values;
};

struct Scan {
  std::vector<Section> sections;
  std::string eol;  // the first line's line end
};

// A quoted or bracketed text read up to its closing `terminator`, escapes
// undone; nothing when the line ends first.
struct Decoded {
  std::string text;
  std::size_t after = 0;  // just after the terminator
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string from_utf16(const std::u16string& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

void push_utf16(std::u16string& units, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    units.push_back(static_cast<char16_t>(c));
  }
}

// Wine's escapes: \a \b \e \f \n \r \t \v, \x with up to four hex digits, up
// to three octal digits, and a backslash before any other character stands
// for that character.
std::optional<Decoded> decode_until(std::string_view line, std::size_t pos, char terminator) {
  std::u16string units;
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == terminator) return Decoded{from_utf16(units), pos + 1};
    if (c != '\\') {
      push_utf16(units, next_code_point(line, pos));
      continue;
    }
    if (++pos == line.size()) return std::nullopt;
    const char e = line[pos++];
    switch (e) {
      case 'a': units.push_back(7); break;
      case 'b': units.push_back(8); break;
      case 'e': units.push_back(27); break;
      case 'f': units.push_back(12); break;
      case 'n': units.push_back(10); break;
      case 'r': units.push_back(13); break;
      case 't': units.push_back(9); break;
      case 'v': units.push_back(11); break;
      case 'x': {
        if (pos == line.size() || !is_hex(line[pos])) {
          units.push_back('x');
          break;
        }
        unsigned value = 0;
        for (int n = 0; n < 4 && pos < line.size() && is_hex(line[pos]); ++n)
          value = value * 16 + hex_value(line[pos++]);
        units.push_back(static_cast<char16_t>(value));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = static_cast<unsigned>(e - '0');
          for (int n = 0; n < 2 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++n)
            value = value * 8 + static_cast<unsigned>(line[pos++] - '0');
          units.push_back(static_cast<char16_t>(value));
        } else {
          --pos;
          push_utf16(units, next_code_point(line, pos));
        }
    }
  }
  return std::nullopt;
}

std::string escape_registry_text(std::string_view text, std::string_view also_escaped) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (c == '\\' || also_escaped.find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
      ++pos;
      continue;
    }
    const char32_t code = next_code_point(text, pos);
    if (code >= 0x20 && code < 0x7F) {
      out += static_cast<char>(code);
      continue;
    }
    std::u16string units;
    push_utf16(units, code);
    for (char16_t unit : units) out += fmt::format("\\x{:04x}", static_cast<unsigned>(unit));
  }
  return out;
}

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t feed = text.find('\n', begin);
    const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    if (end > begin && text[end - 1] == '\r') --end;
    lines.push_back({begin, end, next});
    begin = next;
  }
  return lines;
}

WineRegistryResult<void> check_text(std::string_view text, const std::vector<Line>& lines) {
  if (text.size() > kMaxWineRegistryBytes)
    return std::unexpected(Error{0, fmt::format("larger than {} MiB", kMaxWineRegistryBytes >> 20)});
  if (text.find('\0') != std::string_view::npos) return std::unexpected(Error{0, "not text (it holds NUL bytes)"});
  if (!is_valid_utf8(text)) return std::unexpected(Error{0, "not UTF-8 text"});
  if (lines.empty() || text.substr(lines[0].begin, lines[0].end - lines[0].begin) != kWineRegistryHeader)
    return std::unexpected(Error{1, fmt::format("no \"{}\" header", kWineRegistryHeader)});
  if (!text.ends_with('\n')) return std::unexpected(Error{0, "cut off: its last line has no line end"});
  return {};
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The value line `lines[i]` (a quoted name, or "@" for the default value),
// with the lines a value continued onto (a line ending in a backslash goes
// on in the next one). `i` ends on the value's last line.
WineRegistryResult<std::optional<ValueSpot>> read_value_line(std::string_view text, const std::vector<Line>& lines,
                                                             std::size_t& i, std::string_view wanted) {
  const std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
  const auto line_number = static_cast<std::uint32_t>(i + 1);
  std::string name;
  std::size_t pos = 1;
  if (line[0] == '"') {
    auto decoded = decode_until(line, 1, '"');
    if (!decoded) return std::unexpected(Error{line_number, "value name without its closing quote"});
    name = std::move(decoded->text);
    pos = decoded->after;
  }
  const std::size_t name_end = pos;
  while (pos < line.size() && line[pos] == ' ') ++pos;
  if (pos == line.size() || line[pos] != '=') return std::unexpected(Error{line_number, "value without \"=\""});
  ++pos;
  while (pos < line.size() && line[pos] == ' ') ++pos;

  ValueSpot spot;
  spot.begin = lines[i].begin;
  spot.name_end = lines[i].begin + name_end;
  if (pos < line.size() && line[pos] == '"') {
    auto data = decode_until(line, pos + 1, '"');
    if (!data) return std::unexpected(Error{line_number, "value data without its closing quote"});
    spot.value = {std::move(data->text), true};
  } else {
    spot.value = {std::string(line.substr(pos)), false};
    std::string_view last = line;
    while (last.ends_with('\\') && i + 1 < lines.size()) {
      ++i;
      last = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
    }
    // A value still going on at the end of the file is a cut-off copy: a line
    // added after it would read as more of its data.
    if (last.ends_with('\\'))
      return std::unexpected(
          Error{static_cast<std::uint32_t>(i + 1), "cut off: a value goes on past the end of the file"});
  }
  spot.next = lines[i].next;
  spot.eol = std::string(text.substr(lines[i].end, lines[i].next - lines[i].end));
  const bool matches = line[0] == '@' ? wanted.empty() : equals_ascii_ci(name, wanted);
  if (!matches) return std::optional<ValueSpot>();
  return std::optional<ValueSpot>(std::move(spot));
}

// Every section of `key` in the text, with the lines of `name` in each.
WineRegistryResult<Scan> scan(std::string_view text, std::string_view key, std::string_view name) {
  const std::vector<Line> lines = split_lines(text);
  if (auto ok = check_text(text, lines); !ok) return std::unexpected(ok.error());

  Scan out;
  out.eol = std::string(text.substr(lines[0].end, lines[0].next - lines[0].end));
  Section* section = nullptr;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
    if (line.empty()) continue;
    if (line[0] == '[') {
      auto path = decode_until(line, 1, ']');
      if (!path)
        return std::unexpected(Error{static_cast<std::uint32_t>(i + 1), "key line without its closing bracket"});
      section = nullptr;
      if (equals_ascii_ci(path->text, key)) {
        out.sections.push_back({lines[i].next, {}});
        section = &out.sections.back();
      }
      continue;
    }
    if (section == nullptr) continue;
    if (line[0] == '"' || line[0] == '@') {
      auto spot = read_value_line(text, lines, i, name);
      if (!spot) return std::unexpected(spot.error());
      if (*spot) section->values.push_back(std::move(**spot));
      section->insert_at = lines[i].next;
    } else if (!is_blank(line)) {
      section->insert_at = lines[i].next;  // #time= and other lines of the key
    }
  }
  return out;
}

std::string value_line(std::string_view name, std::string_view data, std::string_view eol) {
  return quote_registry_text(name) + "=" + quote_registry_text(data) + std::string(eol);
}

}  // namespace

std::string WineRegistryError::display() const {
  return line == 0 ? message : fmt::format("line {}: {}", line, message);
}

std::string quote_registry_text(std::string_view text) { return "\"" + escape_registry_text(text, "\"") + "\""; }

WineRegistryResult<std::optional<WineRegistryValue>> read_registry_value(std::string_view text, std::string_view key,
                                                                         std::string_view name) {
  auto found = scan(text, key, name);
  if (!found) return std::unexpected(found.error());
  std::optional<WineRegistryValue> last;
  for (const Section& section : found->sections)
    for (const ValueSpot& spot : section.values) last = spot.value;
  return last;
}

WineRegistryResult<std::string> set_registry_string(std::string_view text, std::string_view key, std::string_view name,
                                                    std::string_view data, std::uint64_t now_unix) {
  auto found = scan(text, key, name);
  if (!found) return std::unexpected(found.error());
  const std::string eol = found->eol.empty() ? "\n" : found->eol;
  if (found->sections.empty()) {
    std::string out(text);
    const bool ends_blank = out.ends_with("\n\n") || out.ends_with("\r\n\r\n");
    if (!ends_blank) out += eol;
    out += "[" + escape_registry_text(key, "[]") + "] " + std::to_string(now_unix) + eol;
    out += value_line(name, data, eol);
    return out;
  }

  // Every line of the value is rewritten (Wine would read the last one), each
  // keeping its name as written; without one, the first section gets it.
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  for (const Section& section : found->sections) {
    for (const ValueSpot& spot : section.values) {
      any = true;
      out.append(text.substr(copied, spot.begin - copied));
      if (spot.value == WineRegistryValue{std::string(data), true}) {
        out.append(text.substr(spot.begin, spot.next - spot.begin));
      } else {
        out.append(text.substr(spot.begin, spot.name_end - spot.begin));
        out += "=" + quote_registry_text(data) + spot.eol;
      }
      copied = spot.next;
    }
  }
  if (!any) {
    const std::size_t at = found->sections.front().insert_at;
    return std::string(text.substr(0, at)) + value_line(name, data, eol) + std::string(text.substr(at));
  }
  out.append(text.substr(copied));
  return out;
}

WineRegistryResult<std::string> remove_registry_value(std::string_view text, std::string_view key,
                                                      std::string_view name) {
  auto found = scan(text, key, name);
  if (!found) return std::unexpected(found.error());
  std::string out;
  std::size_t copied = 0;
  for (const Section& section : found->sections) {
    for (const ValueSpot& spot : section.values) {
      out.append(text.substr(copied, spot.begin - copied));
      copied = spot.next;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace qmm
