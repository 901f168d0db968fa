/*
 * Edits the text of two settings files while keeping the byte-order mark and line-end style they
 * came with. The text functions are pure: edit_in_form strips the mark, hands the body to
 * set_cfg_value or console_disabled_lf, which work on a vector of lines, then restores the mark
 * and line ends. The two functions that write to disk share one order of calls: guard the path
 * against links, read, edit in memory, create the config folder, write atomically. A failed guard
 * or read therefore returns before anything on disk has changed.
 */
#include "bepinex/cfg.h"

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "bepinex/layout.h"
#include "fsops/fsops.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Lines separated by line feeds; a carriage return before a line feed
// belongs to the separator; a final line feed starts no empty last line.
std::vector<std::string> split_lines(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b", "\n" gives one empty line, and empty text gives none. A carriage
  // return at the very end, with no line feed after it, stays in its line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_feed = end != std::string_view::npos;
    if (!has_feed) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_feed && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// No line feed follows the last line, so callers add one or end the list with an empty line.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How a file spells what the edits do not touch: a byte-order mark in front,
// and its line ends (those of its first line break).
struct TextForm {
  bool byte_order_mark = false;
  bool crlf = false;
};

// Text without a line feed, or with one as its first character, counts as plain line feeds; the
// feed > 0 test also keeps the index from wrapping.
TextForm form_of(std::string_view text) {
  const std::size_t feed = text.find('\n');
  return {.byte_order_mark = text.starts_with(kByteOrderMark),
          .crlf = feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r'};
}

// The edit of `text` without its byte-order mark, given back in the file's
// own form; `edit` works on the mark-less text and answers with line feeds.
template <class Edit>
std::string edit_in_form(std::string_view text, Edit edit) {
  const TextForm form = form_of(text);
  if (form.byte_order_mark) text.remove_prefix(kByteOrderMark.size());
  const std::string edited = edit(text);
  std::string out(form.byte_order_mark ? kByteOrderMark : "");
  // A size estimate only: the three bytes of the mark and about one carriage return per sixteen
  // characters.
  out.reserve(edited.size() + edited.size() / 16 + 3);
  for (char c : edited) {
    // Applies to every line feed, so a file with mixed line ends comes out in the style of its
    // first break.
    if (c == '\n' && form.crlf) out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

bool is_blank(std::string_view line) { return trim_unicode(line).empty(); }

// The length test comes first, so front and back never see an empty view. It also makes the match
// exact: "[ Name ]" or "[Name] x" is not a header of "Name".
bool is_header_of(std::string_view line, std::string_view section) {
  const std::string_view t = trim_unicode(line);
  return t.size() == section.size() + 2 && t.front() == '[' && t.back() == ']' &&
         equals_ascii_ci(t.substr(1, section.size()), section);
}

std::string setting_line(std::string_view key, std::string_view value) { return fmt::format("{} = {}", key, value); }

std::string set_cfg_value(std::string_view text, const CfgSetting& setting) {
  std::vector<std::string> lines = split_lines(text);
  std::size_t header = 0;
  while (header < lines.size() && !is_header_of(lines[header], setting.section)) ++header;

  // For empty text this gives "[S]\n\nK = V\n"; the empty last element supplies the final line
  // feed. Otherwise a blank line is put before the header unless one is already there.
  if (header == lines.size()) {
    if (!lines.empty() && !is_blank(lines.back())) lines.emplace_back();
    lines.push_back("[" + setting.section + "]");
    lines.emplace_back();
    lines.push_back(setting_line(setting.key, setting.value));
    lines.emplace_back();
    return join_lines(lines);
  }

  // The section runs to the next line whose first non-space character is an opening bracket, or to
  // the end of the text. A later section of the same name is not searched.
  std::size_t end = header + 1;
  while (end < lines.size() && !trim_unicode_start(lines[end]).starts_with('[')) ++end;

  bool replaced = false;
  for (std::size_t i = header + 1; i < end && !replaced; ++i) {
    if (trim_unicode_start(lines[i]).starts_with('#')) continue;
    const std::size_t equals = lines[i].find('=');
    if (equals == std::string::npos) continue;
    if (equals_ascii_ci(trim_unicode(std::string_view(lines[i]).substr(0, equals)), setting.key)) {
      // The whole line is replaced, indentation and anything after the old value included. Later
      // duplicates of the key stay as they are.
      lines[i] = setting_line(setting.key, setting.value);
      replaced = true;
    }
  }
  if (!replaced) {
    // With the header at 0, "A = 1" at 1, a blank at 2 and the next header at 3, `at` goes from 3
    // to 2, so the new line lands before the blank that separates the sections. In a section of
    // blanks only it stops right below the header.
    std::size_t at = end;
    while (at > header + 1 && is_blank(lines[at - 1])) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), setting_line(setting.key, setting.value));
  }
  return join_lines(lines) + "\n";
}

// The file as UTF-8 text; nothing when it does not exist.
Result<std::optional<std::string>> read_text_if_present(const fs::path& path) {
  // An error means unreadable or not UTF-8; an empty optional means no file, for which the callers
  // supply their own starting text.
  auto bytes = read_file_if_present(path);
  const std::string context = fmt::format("reading {}", display_path(path));
  if (!bytes) return fail(CommandError::io(context, bytes.error()));
  if (*bytes && !is_valid_utf8(**bytes))
    return fail(CommandError::io_text(context, "stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

Status create_config_dir(const fs::path& game_dir) { return create_folders(config_dir(game_dir)); }

std::string without_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

fs::path plugin_config_path(const fs::path& game_dir) {
  return config_dir(game_dir) / to_fs_path(fmt::format("{}.cfg", kPluginGuid));
}

fs::path loader_config_path(const fs::path& game_dir) { return config_dir(game_dir) / "BepInEx.cfg"; }

std::string set_cfg_values(std::string_view text, const std::vector<CfgSetting>& settings) {
  return edit_in_form(text, [&](std::string_view body) {
    std::string out(body);
    // Each setting works on the previous result, so a section added for one is found by the next.
    for (const CfgSetting& setting : settings) out = set_cfg_value(out, setting);
    return out;
  });
}

Status write_plugin_settings(const fs::path& game_dir, const std::vector<CfgSetting>& settings) {
  const fs::path path = plugin_config_path(game_dir);
  if (auto ok = guard_links_below(game_dir, path); !ok) return ok;
  auto existing = read_text_if_present(path);
  if (!existing) return fail(std::move(existing.error()));
  // The header lines stand in only for a missing file; an existing empty one does not get them.
  const std::string original =
      existing->value_or(fmt::format("## Settings file was created by plugin {} v{}\n## Plugin GUID: {}\n",
                                     kPluginDisplayName, kPluginConfigVersion, kPluginGuid));
  const std::string text = set_cfg_values(original, settings);
  if (auto created = create_config_dir(game_dir); !created) return created;
  return write_atomic(path, text);
}

Status write_plugin_config(const fs::path& game_dir, std::uint32_t level_cap, std::uint32_t sp_cap) {
  return write_plugin_settings(game_dir, {{"Progression", "MaxLevelCap", std::to_string(level_cap)},
                                          {"Progression", "MaxSkillPointsCap", std::to_string(sp_cap)}});
}

namespace {

std::string console_disabled_lf(std::string_view text) {
  constexpr std::string_view setting = "Enabled = false";
  std::vector<std::string> out;
  // `done` is never reset, so only the first setting is written and a second console section
  // passes through unchanged.
  bool in_section = false, done = false, seen = false;
  for (std::string& line : split_lines(text)) {
    const std::string_view t = trim_unicode(line);
    if (t.starts_with('[')) {
      // The section ended without the key, so the setting goes in directly before the next header,
      // after any blank lines there.
      if (in_section && !done) {
        out.emplace_back(setting);
        done = true;
      }
      // Must come before the move below, because `t` is a view into `line`.
      in_section = equals_ascii_ci(t, "[Logging.Console]");
      seen = seen || in_section;
      out.push_back(std::move(line));
    } else if (in_section && !done) {
      const std::size_t equals = t.find('=');
      // Without an equals sign the whole line is taken as the key, so a bare "Enabled" is replaced
      // too. A commented "# Enabled" does not match, as the "#" is part of the key.
      if (equals_ascii_ci(trim_unicode(t.substr(0, equals)), "Enabled")) {
        out.emplace_back(setting);
        done = true;
      } else {
        out.push_back(std::move(line));
      }
    } else {
      out.push_back(std::move(line));
    }
  }
  // Covers a section that runs to the end of the text. It excludes the next branch, since being in
  // the section means it was seen.
  if (in_section && !done) out.emplace_back(setting);
  if (!seen) {
    if (!out.empty()) out.emplace_back();
    out.emplace_back("[Logging.Console]");
    out.emplace_back();
    out.emplace_back(setting);
  }
  return join_lines(out) + "\n";
}

}  // namespace

std::string loader_console_disabled(std::string_view text) {
  return edit_in_form(text, [](std::string_view body) { return console_disabled_lf(body); });
}

// commit_install discards this result, so a failure here does not stop an install.
Result<bool> disable_loader_console(const fs::path& game_dir) {
  const fs::path path = loader_config_path(game_dir);
  if (auto ok = guard_links_below(game_dir, path); !ok) return fail(std::move(ok.error()));
  auto existing = read_text_if_present(path);
  if (!existing) return fail(std::move(existing.error()));
  const std::string original = existing->value_or("");
  const std::string updated = loader_console_disabled(original);
  // Only line ends are ignored: "Enabled=false" without spaces still differs, is rewritten and
  // returns true. A missing file counts as empty text and so is created.
  if (without_crlf(updated) == without_crlf(original)) return false;

  if (auto created = create_config_dir(game_dir); !created) return fail(std::move(created.error()));
  const AtomicWritePhrases phrases{.create = "writing {}",
                                   .write = "writing {}",
                                   .flush = "writing {}",
                                   .replace = "saving {}"};
  if (auto written = write_atomic(path, updated, phrases); !written) return fail(std::move(written.error()));
  return true;
}

}  // namespace qmm
