/*
 * Finds out whether the user's Steam settings already tell Wine to load a DLL native first. The
 * work runs from the outside in: Steam roots, then account folders, then the parsed
 * localconfig.vdf, then a key path down to the launch options text, and last the entries of the
 * override values in that text. Two ways of combining answers meet here. Within one launch options
 * text a later entry for the DLL replaces an earlier one, while across files, accounts and
 * repeated keys a single yes is enough.
 */
#include "proton/launch_options.h"

#include <string>
#include <vector>

#include "base/file_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/file.h"
#include "steam/discovery.h"

namespace qmm {

namespace {

// localconfig.vdf of a busy account runs to a few megabytes.
constexpr std::uint64_t kMaxLocalConfigBytes = 32u << 20;
// The "=" belongs to the search text, so a longer variable name that merely starts the same way
// does not match.
constexpr std::string_view kAssignment = "WINEDLLOVERRIDES=";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The size must exceed 4, so a name that is nothing but ".dll" stays whole instead of becoming
// empty.
std::string_view without_dll_suffix(std::string_view name) {
  if (name.size() > 4 && equals_ascii_ci(name.substr(name.size() - 4), ".dll")) name.remove_suffix(4);
  return name;
}

// Gives at least one part, and keeps empty ones: "a;;b" becomes "a", "" and "b", so callers must
// cope with empty parts. The parts are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t begin = 0;;) {
    const std::size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) return parts;
    begin = end + 1;
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// What one WINEDLLOVERRIDES value says of `dll`: nothing when it does not
// name it, else whether its first load order is native. Entries are
// "name1,name2=order" joined by ";"; as in Wine, only the first letter of
// each order counts, and a later entry for the same name wins.
std::optional<bool> overrides_prefer_native(std::string_view value, std::string_view dll) {
  std::optional<bool> verdict;
  for (std::string_view entry : split(value, ';')) {
    const std::size_t equals = entry.find('=');
    // Also drops the empty part that a trailing ";" leaves behind.
    if (equals == std::string_view::npos) continue;
    bool names_it = false;
    for (std::string_view name : split(entry.substr(0, equals), ','))
      names_it = names_it || equals_ascii_ci(without_dll_suffix(trimmed(name)), dll);
    if (!names_it) continue;
    const std::string_view order = trimmed(entry.substr(equals + 1));
    // For "dinput8,winhttp=n,b" and winhttp the order is "n,b", so the verdict is true;
    // "winhttp=b,n" gives false. An empty order, as in "winhttp=", is false too, not "no verdict",
    // and so replaces an earlier true.
    verdict = !order.empty() && (order.front() == 'n' || order.front() == 'N');
  }
  return verdict;
}

// Every child of `value` named `key`, ignoring ASCII case ("apps" and "Apps"
// may both be there).
std::vector<const VdfValue*> children(const VdfValue& value, std::string_view key) {
  // The pointers lead into `value`, which has to outlive them.
  std::vector<const VdfValue*> out;
  for (const VdfPair& pair : value.pairs())
    if (equals_ascii_ci(pair.key, key)) out.push_back(&pair.value);
  return out;
}

// Depth-first search: `path[depth]` is the key to look for below `value`. A branch that leads
// nowhere does not end the search, since the next child with the same name is still tried.
bool any_prefers_native(const VdfValue& value, const std::vector<std::string>& path, std::size_t depth,
                        std::string_view dll) {
  if (depth == path.size()) {
    const std::string* text = value.as_text();
    return text != nullptr && launch_options_prefer_native(*text, dll);
  }
  for (const VdfValue* child : children(value, path[depth]))
    if (any_prefers_native(*child, path, depth + 1, dll)) return true;
  return false;
}

}  // namespace

bool launch_options_prefer_native(std::string_view options, std::string_view dll) {
  const std::size_t command = options.find("%command%");
  if (command == std::string_view::npos) return false;
  const std::string_view environment = options.substr(0, command);
  // overrides_prefer_native strips the suffix from the listed names only, so `dll` must lose its
  // own before the comparison.
  dll = without_dll_suffix(dll);

  std::optional<bool> verdict;
  for (std::size_t at = environment.find(kAssignment); at != std::string_view::npos;
       at = environment.find(kAssignment, at + 1)) {
    // Only a word of its own: not the tail of another variable's name.
    if (at > 0 && !is_space(environment[at - 1]) && environment[at - 1] != '"' && environment[at - 1] != '\'') continue;
    std::size_t begin = at + kAssignment.size();
    std::string_view value;
    if (begin < environment.size() && (environment[begin] == '"' || environment[begin] == '\'')) {
      // The value runs to the next quote of the same kind, so it may hold spaces and the other
      // kind of quote.
      const std::size_t close = environment.find(environment[begin], begin + 1);
      if (close == std::string_view::npos) continue;
      value = environment.substr(begin + 1, close - begin - 1);
    } else {
      // A double quote ends the value as well, for options that quote the whole assignment:
      // "WINEDLLOVERRIDES=winhttp=n,b" in quotes yields winhttp=n,b.
      std::size_t end = begin;
      while (end < environment.size() && !is_space(environment[end]) && environment[end] != '"') ++end;
      value = environment.substr(begin, end - begin);
    }
    // Tests whether there is a verdict, not whether it is true: a later "builtin first" must be
    // able to take back an earlier yes.
    if (auto said = overrides_prefer_native(value, dll)) verdict = said;
  }
  return verdict.value_or(false);
}

bool localconfig_prefers_native(const VdfValue& document, std::uint32_t app_id, std::string_view dll) {
  // The path starts with the file's outermost key, so `document` is the node above it. The app id
  // is matched as decimal text.
  const std::vector<std::string> path = {"UserLocalConfigStore", "Software",     "Valve", "Steam", "apps",
                                         std::to_string(app_id), "LaunchOptions"};
  return any_prefers_native(document, path, 0, dll);
}

bool steam_launch_options_prefer_native(const Context& ctx, std::string_view dll) {
  const OsFamily family = ctx.platform().family();
  for (const std::string& root : canonical_dirs(family, find_steam_roots(ctx.platform()))) {
    const std::filesystem::path userdata = to_fs_path(root) / "userdata";
    auto accounts = list_folder(userdata);
    if (!accounts) continue;
    for (const FolderEntry& account : *accounts) {
      if (account.kind != EntryKind::folder) continue;
      auto bytes = read_file_if_present(userdata / account.name / "config" / "localconfig.vdf", kMaxLocalConfigBytes);
      if (!bytes || !*bytes) continue;
      auto document = parse_vdf(**bytes);
      if (document && localconfig_prefers_native(*document, ctx.settings().steam_app_id, dll)) return true;
    }
  }
  return false;
}

}  // namespace qmm
