#include "proton/dll_override.h"

#include <array>
#include <cerrno>
#include <span>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "fsops/fsops.h"
#include "platform/file.h"
#include "proton/launch_options.h"
#include "proton/wine_registry.h"
#include "steam/save_root.h"
#include "system/system_rules.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

bool runs_in_proton(const Context& ctx) { return system_rules(ctx).games_run_in_proton(); }

std::string reading(const fs::path& path) { return fmt::format("reading {}", display_path(path)); }

std::string reason_of(const Context& ctx, const CommandError& error) {
  return error.message(ctx.settings().service_host);
}

// The whole file through a handle that refuses anything but a regular file
// without waiting on it, within the registry's size bound.
std::expected<std::string, OsError> read_regular_file(const fs::path& path) {
  auto file = File::open_regular(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  if (*size > kMaxWineRegistryBytes) return std::unexpected(OsError::from_errno(EFBIG));
  std::string bytes(static_cast<std::size_t>(*size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto n = file->read_at(filled, std::span(bytes).subspan(filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  // A file that shrank meanwhile is read as it now is; one that grew is
  // read to its former size and then looks cut off, so it is refused.
  bytes.resize(filled);
  return bytes;
}

// The override's value in a registry file; a text that is not a Wine
// registry is io "reading {}" saying so.
Result<std::optional<WineRegistryValue>> value_in(const fs::path& user_reg, const std::string& text,
                                                  std::string_view name) {
  auto value = read_registry_value(text, kDllOverridesKey, name);
  if (!value)
    return fail(CommandError::io_text(reading(user_reg),
                                      fmt::format("not a Wine registry file ({})", value.error().display())));
  return *value;
}

bool native_first(const std::optional<WineRegistryValue>& value) {
  return value && value->is_string && prefers_native(value->data);
}

std::string shown(const WineRegistryValue& value) {
  return value.is_string ? fmt::format("\"{}\"", value.data) : value.data;
}

// Keeps the file as it was before the companion's first change beside it;
// an existing copy (of an earlier first change) stays as it is.
Status keep_original(const fs::path& user_reg, std::string_view text) {
  const fs::path copy = user_reg.parent_path() / to_fs_path(kUserRegOriginalName);
  auto kind = entry_kind(copy);
  if (!kind) return fail(CommandError::io(reading(copy), kind.error()));
  if (*kind != EntryKind::missing) return {};
  return write_atomic_unique(copy, text);
}

Status set_in(Context& ctx, const fs::path& user_reg, std::string_view name) {
  auto text = read_prefix_registry(user_reg);
  if (!text) return fail(std::move(text.error()));
  auto value = value_in(user_reg, *text, name);
  if (!value) return fail(std::move(value.error()));
  if (native_first(*value)) return {};

  auto edited = set_registry_string(*text, kDllOverridesKey, name, kNativeFirst, ctx.now_unix());
  if (!edited) return fail(CommandError::io_text(reading(user_reg), edited.error().display()));
  if (auto kept = keep_original(user_reg, *text); !kept) return kept;
  if (auto written = write_atomic_unique(user_reg, *edited); !written) return written;
  if (*value) {
    ctx.emit_log(fmt::format("Replaced the Proton override {}={} with {} in {}", name, shown(**value), kNativeFirst,
                             display_path(user_reg)));
  } else {
    ctx.emit_log(fmt::format("Set the Proton override {}={} in {}", name, kNativeFirst, display_path(user_reg)));
  }
  return {};
}

// Without a prefix the launch options alone decide.
ProtonOverride without_prefix(const Context& ctx, std::string_view name) {
  return {steam_launch_options_prefer_native(ctx, name) ? OverrideState::set_by_launch_option
                                                        : OverrideState::no_prefix,
          std::nullopt, std::nullopt};
}

// The first prefix's state when its value is not native first, for `why`.
ProtonOverride not_in_prefix(const Context& ctx, const fs::path& user_reg, std::string_view name, std::string why) {
  if (steam_launch_options_prefer_native(ctx, name))
    return {OverrideState::set_by_launch_option, std::nullopt, display_path(user_reg)};
  return {OverrideState::missing, std::move(why), display_path(user_reg)};
}

}  // namespace

std::string_view override_state_code(OverrideState state) {
  switch (state) {
    case OverrideState::set_in_prefix: return "set_in_prefix";
    case OverrideState::set_by_launch_option: return "set_by_launch_option";
    case OverrideState::missing: return "missing";
    case OverrideState::no_prefix: return "no_prefix";
  }
  return "missing";
}

nlohmann::ordered_json ProtonOverride::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = override_state_code(state);
  out["reason"] = reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json(nullptr);
  out["user_reg"] = user_reg ? nlohmann::ordered_json(*user_reg) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string override_name(std::string_view proxy) {
  if (proxy.size() > 4 && equals_ascii_ci(proxy.substr(proxy.size() - 4), ".dll")) proxy.remove_suffix(4);
  return std::string(proxy);
}

bool prefers_native(std::string_view data) {
  const std::size_t first = data.find_first_not_of(" \t");
  return first != std::string_view::npos && (data[first] == 'n' || data[first] == 'N');
}

std::vector<fs::path> prefix_registries(const Context& ctx, const fs::path& game_dir) {
  std::vector<fs::path> out;
  if (!runs_in_proton(ctx)) return out;
  for (const std::string& prefix : game_proton_prefixes(ctx, from_fs_path(game_dir))) {
    fs::path user_reg = to_fs_path(prefix) / to_fs_path(kUserRegName);
    // One that cannot even be looked at is there as far as we know; reading
    // it then names the problem.
    auto kind = entry_kind(user_reg);
    if (kind && *kind == EntryKind::missing) continue;
    out.push_back(std::move(user_reg));
  }
  return out;
}

Result<std::string> read_prefix_registry(const fs::path& user_reg) {
  auto kind = entry_kind(user_reg);
  if (!kind) return fail(CommandError::io(reading(user_reg), kind.error()));
  if (*kind == EntryKind::link)
    return fail(CommandError::io_text(reading(user_reg), "it is a link, and links in the prefix are not followed"));
  if (*kind != EntryKind::file && *kind != EntryKind::missing)
    return fail(CommandError::io_text(reading(user_reg), "not a regular file"));
  auto bytes = read_regular_file(user_reg);
  if (!bytes) return fail(CommandError::io(reading(user_reg), bytes.error()));
  return std::move(*bytes);
}

std::optional<ProtonOverride> proton_override_state(const Context& ctx, const fs::path& game_dir,
                                                    std::string_view proxy) {
  if (!runs_in_proton(ctx)) return std::nullopt;
  const std::string name = override_name(proxy);
  const std::vector<fs::path> registries = prefix_registries(ctx, game_dir);
  if (registries.empty()) return without_prefix(ctx, name);

  const fs::path& user_reg = registries.front();
  auto text = read_prefix_registry(user_reg);
  if (!text) return not_in_prefix(ctx, user_reg, name, reason_of(ctx, text.error()));
  auto value = value_in(user_reg, *text, name);
  if (!value) return not_in_prefix(ctx, user_reg, name, reason_of(ctx, value.error()));
  if (native_first(*value)) return ProtonOverride{OverrideState::set_in_prefix, std::nullopt, display_path(user_reg)};
  return not_in_prefix(ctx, user_reg, name,
                       *value ? fmt::format("set to {} instead", shown(**value)) : std::string("not set yet"));
}

std::optional<ProtonOverride> set_proton_override(Context& ctx, const fs::path& game_dir, std::string_view proxy) {
  if (!runs_in_proton(ctx)) return std::nullopt;
  const std::string name = override_name(proxy);
  const std::vector<fs::path> registries = prefix_registries(ctx, game_dir);
  if (registries.empty()) return without_prefix(ctx, name);

  std::optional<std::string> first_failure;
  for (std::size_t i = 0; i < registries.size(); ++i) {
    auto ok = set_in(ctx, registries[i], name);
    if (ok) continue;
    const std::string reason = reason_of(ctx, ok.error());
    ctx.emit_log(fmt::format("Could not set the Proton override: {}", reason));
    if (i == 0) first_failure = reason;
  }
  if (first_failure) return not_in_prefix(ctx, registries.front(), name, *first_failure);
  return ProtonOverride{OverrideState::set_in_prefix, std::nullopt, display_path(registries.front())};
}

void remove_proton_override(Context& ctx, const fs::path& game_dir, std::string_view proxy) {
  if (!runs_in_proton(ctx)) return;
  const std::string name = override_name(proxy);
  for (const fs::path& user_reg : prefix_registries(ctx, game_dir)) {
    const auto removed = [&]() -> Result<bool> {
      auto text = read_prefix_registry(user_reg);
      if (!text) return fail(std::move(text.error()));
      auto value = value_in(user_reg, *text, name);
      if (!value) return fail(std::move(value.error()));
      if (!*value || !(*value)->is_string || !equals_ascii_ci((*value)->data, kNativeFirst)) return false;
      auto edited = remove_registry_value(*text, kDllOverridesKey, name);
      if (!edited) return fail(CommandError::io_text(reading(user_reg), edited.error().display()));
      if (auto written = write_atomic_unique(user_reg, *edited); !written) return fail(std::move(written.error()));
      return true;
    }();
    if (!removed) {
      ctx.emit_log(fmt::format("Could not remove the Proton override: {}", reason_of(ctx, removed.error())));
    } else if (*removed) {
      ctx.emit_log(fmt::format("Removed the Proton override {} from {}", name, display_path(user_reg)));
    }
  }
}

}  // namespace qmm
