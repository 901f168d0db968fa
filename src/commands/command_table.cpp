#include "commands/command_table.h"

#include <algorithm>
#include <cassert>

namespace qmm {

namespace {

template <class T>
const T* find_as(const std::map<std::string, Args::Value>& values, const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

}  // namespace

const std::string& Args::text(const std::string& key) const {
  const auto* v = find_as<std::string>(values_, key);
  assert(v != nullptr && "required text argument was not decoded");
  static const std::string empty;
  return v ? *v : empty;
}

const std::filesystem::path& Args::game_dir(const std::string& key) const {
  const auto* v = find_as<std::filesystem::path>(values_, key);
  assert(v != nullptr && "game folder argument was not decoded");
  static const std::filesystem::path empty;
  return v ? *v : empty;
}

std::uint64_t Args::u64(const std::string& key) const {
  const auto* v = find_as<std::uint64_t>(values_, key);
  return v ? *v : 0;
}

bool Args::boolean(const std::string& key) const {
  const auto* v = find_as<bool>(values_, key);
  return v ? *v : false;
}

std::optional<std::string> Args::opt_text(const std::string& key) const {
  const auto* v = find_as<std::string>(values_, key);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::uint32_t> Args::opt_u32(const std::string& key) const {
  const auto* v = find_as<std::uint64_t>(values_, key);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint16_t> Args::opt_u16(const std::string& key) const {
  const auto* v = find_as<std::uint64_t>(values_, key);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<bool> Args::opt_boolean(const std::string& key) const {
  const auto* v = find_as<bool>(values_, key);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<nlohmann::json> Args::opt_json(const std::string& key) const {
  const auto* v = find_as<nlohmann::json>(values_, key);
  if (!v) return std::nullopt;
  return *v;
}

void CommandTable::add(Command command) {
  auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == command.name; });
  if (it != commands_.end())
    *it = std::move(command);
  else
    commands_.push_back(std::move(command));
}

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
