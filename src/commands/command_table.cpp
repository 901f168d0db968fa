/*
 * Implements typed access to decoded arguments and the list of registered commands. The accessors
 * go through one lookup that checks a key against the command's declarations before reading its
 * value, so a mismatch between a body and its declaration aborts instead of yielding a wrong
 * value. Registration likewise aborts on a repeated name.
 */
#include "commands/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qmm {

namespace {

[[noreturn]] void programming_error(const std::string& what) {
  std::fprintf(stderr, "internal error: %s\n", what.c_str());
  std::abort();
}

}  // namespace

// Checks the declaration first, so a body asking for a wrong key fails on its first call even if
// the caller sent no such value. A null result means absent, and can only be returned when
// `required` is false; the required accessors dereference it on that ground.
template <class T>
const T* Args::lookup(const std::string& key, std::initializer_list<ArgType> types, bool required) const {
  auto decl = std::find_if(declared_.begin(), declared_.end(), [&](const ArgDecl& d) { return d.key == key; });
  if (decl == declared_.end() || std::find(types.begin(), types.end(), decl->type) == types.end())
    programming_error("a command body asked for argument `" + key +
                      "`, which its command does not declare with that type");
  auto it = values_.find(key);
  const T* value = it == values_.end() ? nullptr : std::get_if<T>(&it->second);
  if (required && value == nullptr) programming_error("required argument `" + key + "` was not decoded");
  return value;
}

const std::string& Args::text(const std::string& key) const { return *lookup<std::string>(key, {ArgType::text}, true); }

// The path exists only after apply_game_dirs has replaced the decoded string. Asked earlier,
// lookup finds a string where it wants a path and aborts.
const std::filesystem::path& Args::game_dir(const std::string& key) const {
  return *lookup<std::filesystem::path>(key, {ArgType::game_dir}, true);
}

std::uint64_t Args::u64(const std::string& key) const { return *lookup<std::uint64_t>(key, {ArgType::u64}, true); }

bool Args::boolean(const std::string& key) const { return *lookup<bool>(key, {ArgType::boolean}, true); }

std::optional<std::string> Args::opt_text(const std::string& key) const {
  const auto* v = lookup<std::string>(key, {ArgType::opt_text}, false);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::uint32_t> Args::opt_u32(const std::string& key) const {
  const auto* v = lookup<std::uint64_t>(key, {ArgType::opt_u32}, false);
  if (!v) return std::nullopt;
  // Integers are stored as 64 bits whatever their declared width. Decoding has already refused
  // values above 4294967295, so the cast drops nothing.
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint16_t> Args::opt_u16(const std::string& key) const {
  const auto* v = lookup<std::uint64_t>(key, {ArgType::opt_u16}, false);
  if (!v) return std::nullopt;
  // Decoding caps this type at 65535, so the narrowing keeps the value.
  return static_cast<std::uint16_t>(*v);
}

std::optional<bool> Args::opt_boolean(const std::string& key) const {
  const auto* v = lookup<bool>(key, {ArgType::opt_boolean}, false);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<nlohmann::json> Args::opt_json(const std::string& key) const {
  const auto* v = lookup<nlohmann::json>(key, {ArgType::opt_json}, false);
  if (!v) return std::nullopt;
  return *v;
}

void CommandTable::add(Command command) {
  auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == command.name; });
  if (it != commands_.end()) programming_error("command `" + command.name + "` is registered twice");
  commands_.push_back(std::move(command));
}

// The pointer refers into the vector, so a later add() may invalidate it; registration has to be
// finished before pointers are kept.
const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

}  // namespace qmm
