#include "update/self_update.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/service.h"
#include "process/announcement.h"
#include "process/tools.h"
#include "platform/file.h"
#include "update/version_order.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kUninstallKeys = {
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\HALCYRON Ver Odevazire)",
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvale Red Irerero)",
};

void remove_ignoring_failure(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Moves the verified download to the executable's path. A rename cannot
// cross volumes (the temporary folder may live on another one), so the file
// is then first copied beside the executable and renamed from there.
std::optional<CommandError> put_in_place(const fs::path& download, const fs::path& exe) {
  const auto failed = [&](const auto& error) {
    return CommandError::io(fmt::format("putting the new version at {}", display_path(exe)), error);
  };
  auto moved = rename_replacing(download, exe);
  if (moved) return std::nullopt;
  if (!is_cross_volume(moved.error())) return failed(moved.error());
  fs::path staged = exe;
  staged += ".new";
  std::error_code ec;
  fs::copy_file(download, staged, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    remove_ignoring_failure(staged);
    return failed(ec);
  }
  if (moved = rename_replacing(staged, exe); !moved) {
    remove_ignoring_failure(staged);
    return failed(moved.error());
  }
  remove_ignoring_failure(download);
  return std::nullopt;
}

// Records the new version under each uninstall key the setup program made.
void register_version(Context& ctx, const std::string& version) {
  for (std::string_view key : kUninstallKeys) {
    auto query = run_hidden(ctx, "reg", {"query", std::string(key)});
    if (!query || query->exit_code != 0) continue;
    (void)run_hidden(ctx, "reg",
                     {"add", std::string(key), "/v", "DisplayVersion", "/t", "REG_SZ", "/d", version, "/f"});
  }
}

}  // namespace

AppRelease app_release(OsFamily family) {
  if (family == OsFamily::windows)
    return {"/downloads/app-version.json", "QuorvaleModManager.exe", "QuorvaleModManager-{}.exe.part"};
  return {"/downloads/app-version-linux.json", "quorvale-mod-manager-linux-x86_64",
          "quorvale-mod-manager-linux-x86_64-{}.part"};
}

nlohmann::ordered_json AppUpdateCheck::to_json() const {
  nlohmann::ordered_json out;
  out["current"] = current;
  out["latest"] = latest ? nlohmann::ordered_json(*latest) : nlohmann::ordered_json(nullptr);
  out["reachable"] = reachable;
  out["update_available"] = update_available;
  return out;
}

AppUpdateCheck check_app_update(Context& ctx) {
  AppUpdateCheck check;
  check.current = ctx.settings().version;
  if (auto latest = fetch_announcement(ctx, app_release(ctx.platform().family()).announcement)) {
    check.reachable = true;
    check.update_available = is_newer_version(check.current, latest->version);
    check.latest = std::move(latest->version);
  }
  return check;
}

Result<std::string> install_app_update(Context& ctx) {
  const AppRelease release = app_release(ctx.platform().family());
  auto latest = fetch_announcement(ctx, release.announcement);
  if (!latest)
    return fail(CommandError::payload_invalid(
        fmt::format("could not reach {} to check for a new version", ctx.settings().service_host)));
  const std::string& version = latest->version;
  if (!is_newer_version(ctx.settings().version, version))
    return fail(CommandError::invalid_input("already on the latest version"));

  auto exe = ctx.platform().executable_path();
  if (!exe) return fail(CommandError::io_text("finding the running app", "the system did not name it"));

  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail(CommandError::io("finding the temporary folder", ec));
  const fs::path download = temp / to_fs_path(fmt::format(fmt::runtime(release.partial_name), version));
  remove_ignoring_failure(download);

  ctx.emit_log(fmt::format("Downloading Red Irerero v{}...", version));
  const std::string url =
      service_url(ctx.settings(), fmt::format("/downloads/{}?v={}", release.file_name, version));
  if (auto got = download_announced(ctx, {"--max-time", "300", url}, download, *latest, fmt::format("v{}", version));
      !got)
    return fail(std::move(got.error()));

  fs::path old = *exe;
  old += ".old";
  remove_ignoring_failure(old);
  // Windows lets a running executable be renamed, though not replaced.
  if (auto moved = rename_replacing(*exe, old); !moved)
    return fail(CommandError::io(fmt::format("moving {} aside", display_path(*exe)), moved.error()));
  if (auto failure = put_in_place(download, *exe)) {
    (void)rename_replacing(old, *exe);
    return fail(std::move(*failure));
  }
  // A download arrives without the executable bits that other systems need
  // to start it; Windows ignores them.
  fs::permissions(*exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);

  if (ctx.platform().family() == OsFamily::windows && file_exists(exe->parent_path() / to_fs_path("uninstall.exe")))
    register_version(ctx, version);

  if (auto started = ctx.platform().start_detached(*exe, {}); !started)
    return fail(CommandError::io("starting the new version", started.error()));
  return version;
}

}  // namespace qmm
