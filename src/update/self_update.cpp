#include "update/self_update.h"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/app_folders.h"
#include "base/paths.h"
#include "base/service.h"
#include "fsops/fsops.h"
#include "json/write.h"
#include "platform/file.h"
#include "platform/hex.h"
#include "process/announcement.h"
#include "process/download_progress.h"
#include "process/tools.h"
#include "system/system_rules.h"
#include "update/program_format.h"
#include "update/version_order.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kUninstallKeys = {
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\HALCYRON Ver Odevazire)",
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvale Red Irerero)",
};

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += to_fs_path(suffix);
  return out;
}

// What a copy that cannot write beside its own executable (a system package
// in /usr/bin) says instead of updating itself: the way that does work.
CommandError cannot_replace_itself(const Context& ctx, const fs::path& exe, const OsError& why) {
  return CommandError::io_text(
      fmt::format("updating {}", display_path(exe)),
      fmt::format("this copy cannot replace itself in {} ({}); update it with the package manager that installed it, "
                  "or download the new version from https://{}/downloads",
                  display_path(exe.parent_path()), why.describe(), ctx.settings().service_host));
}

// Whether the system refuses new files in `folder`, found by making (and
// removing) a file of a name nobody else uses: a permission check alone
// would say yes to root on a read-only or special file system.
std::optional<OsError> creation_refused(const fs::path& folder) {
  auto token = random_hex(8);
  if (!token) return std::nullopt;
  const std::string name = ".qmm-probe-" + *token;
  const fs::path probe = folder / to_fs_path(name);
  auto file = File::create(probe);
  if (!file) return file.error().access_denied ? std::optional<OsError>(file.error()) : std::nullopt;
  (void)file->close();
  remove_quietly(probe);
  return std::nullopt;
}

// The new version's file beside the executable ("<exe>.new"), created before
// anything is downloaded, so a copy that can never replace itself refuses
// at once.
Result<File> claim_staging_file(const Context& ctx, const fs::path& exe, const fs::path& staged) {
  remove_quietly(staged);
  auto file = File::create(staged);
  if (file) return std::move(*file);
  if (file.error().access_denied) return fail(cannot_replace_itself(ctx, exe, file.error()));
  return fail(CommandError::io(fmt::format("preparing the update beside {}", display_path(exe)), file.error()));
}

// Copies the verified download into the staging file, flushed to the device
// and executable, so that what is renamed over the executable is whole.
std::optional<CommandError> fill_staging_file(File& staged, const fs::path& download, const fs::path& exe) {
  const auto failed = [&](const OsError& error) {
    return CommandError::io(fmt::format("putting the new version at {}", display_path(exe)), error);
  };
  auto source = File::open_read(download);
  if (!source) return failed(source.error());
  std::vector<char> buffer(1 << 20);
  for (std::uint64_t offset = 0;;) {
    auto got = source->read_at(offset, buffer);
    if (!got) return failed(got.error());
    if (*got == 0) break;
    if (auto wrote = staged.write_all(std::string_view(buffer.data(), *got)); !wrote) return failed(wrote.error());
    offset += *got;
  }
  if (auto synced = staged.sync(); !synced) return failed(synced.error());
  if (auto closed = staged.close(); !closed) return failed(closed.error());
  return std::nullopt;
}

// The first bytes of `file`, as many as it has up to kProgramHeadBytes.
std::expected<std::string, OsError> read_head(const fs::path& file) {
  auto source = File::open_read(file);
  if (!source) return std::unexpected(source.error());
  std::string head(kProgramHeadBytes, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    auto got = source->read_at(filled, std::span<char>(head.data() + filled, head.size() - filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  head.resize(filled);
  return head;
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

// Downloads the announced version into the companion's own data folder (no
// other user can write there, unlike the shared temporary folder), fills the
// staging file from it, and swaps it in. The executable's path names a whole
// program at every moment: the old one is kept as "<exe>.old", then the
// complete new one is renamed over it.
Status download_and_swap(Context& ctx, const AppRelease& release, const Announcement& latest, const fs::path& exe,
                         File& staged, const fs::path& staged_path) {
  auto data = app_data_dir(ctx);
  if (!data) return fail(std::move(data.error()));
  if (auto ok = create_folders(*data); !ok) return ok;
  const std::string& version = latest.version;
  const fs::path download = *data / to_fs_path(fmt::format(fmt::runtime(release.partial_name), version));
  remove_quietly(download);

  ctx.emit_log(fmt::format("Downloading Red Irerero v{}...", version));
  const std::string url = service_url(ctx.settings(), fmt::format("/downloads/{}?v={}", release.file_name, version));
  auto got = [&] {
    const DownloadProgress progress(ctx, download, fmt::format("Downloading Red Irerero v{}", version), latest.size);
    return download_announced(ctx, {"--max-time", "300", url}, download, latest, fmt::format("v{}", version));
  }();
  if (!got) return fail(std::move(got.error()));
  // The announced size (and digest, when there is one) matched; what takes
  // the executable's place must also be a program this system can start.
  if (auto head = read_head(download); !head || !is_program_of(release.format, *head)) {
    remove_quietly(download);
    return fail(CommandError::payload_invalid(
        fmt::format("download of v{} is not {}; try again in a minute", version, program_description(release.format))));
  }
  auto filled = fill_staging_file(staged, download, exe);
  remove_quietly(download);
  if (filled) return fail(std::move(*filled));
  // A download arrives without the executable bits that other systems need
  // to start it; Windows ignores them.
  std::error_code ignored;
  fs::permissions(staged_path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ignored);

  const fs::path old = with_suffix(exe, ".old");
  if (auto kept = keep_old_copy(exe, old); !kept)
    return fail(CommandError::io(fmt::format("moving {} aside", display_path(exe)), kept.error()));
  if (auto moved = rename_replacing(staged_path, exe); !moved) {
    if (!file_exists(exe)) (void)rename_replacing(old, exe);
    return fail(CommandError::io(fmt::format("putting the new version at {}", display_path(exe)), moved.error()));
  }
  (void)sync_folder(exe.parent_path());
  return {};
}

// The new version would not start: the old one, kept beside it, takes the
// executable's place again, so the shortcuts keep starting a working program.
CommandError put_back_old_version(const fs::path& exe, const OsError& why) {
  const fs::path old = with_suffix(exe, ".old");
  if (auto restored = rename_replacing(old, exe); !restored)
    return CommandError::io_text("starting the new version",
                                 fmt::format("{}; the previous version could not be put back ({}) and is kept as {}",
                                             why.describe(), restored.error().describe(), display_path(old)));
  (void)sync_folder(exe.parent_path());
  return CommandError::io_text("starting the new version",
                               fmt::format("{}; the previous version was put back", why.describe()));
}

}  // namespace

nlohmann::ordered_json AppUpdateCheck::to_json() const {
  nlohmann::ordered_json out;
  out["current"] = current;
  out["latest"] = json::value_or_null(latest);
  out["reachable"] = reachable;
  out["update_available"] = update_available;
  out["install_blocked"] = json::value_or_null(install_blocked);
  return out;
}

AppUpdateCheck check_app_update(Context& ctx) {
  AppUpdateCheck check;
  check.current = ctx.settings().version;
  if (auto latest = fetch_announcement(ctx, system_rules(ctx).app_release().announcement)) {
    check.reachable = true;
    check.update_available = is_newer_version(check.current, latest->version);
    check.latest = std::move(latest->version);
  }
  // Told before the player presses Update rather than after a refusal.
  if (auto exe = ctx.platform().executable_path(); check.update_available && exe) {
    if (auto refused = creation_refused(exe->parent_path()))
      check.install_blocked = cannot_replace_itself(ctx, *exe, *refused).message(ctx.settings().service_host);
  }
  return check;
}

Result<std::string> install_app_update(Context& ctx) {
  const AppRelease release = system_rules(ctx).app_release();
  auto latest = fetch_announcement(ctx, release.announcement);
  if (!latest)
    return fail(CommandError::payload_invalid(
        fmt::format("could not reach {} to check for a new version", ctx.settings().service_host)));
  const std::string& version = latest->version;
  if (!is_newer_version(ctx.settings().version, version))
    return fail(CommandError::invalid_input("already on the latest version"));

  auto exe = ctx.platform().executable_path();
  if (!exe) return fail(CommandError::io_text("finding the running app", "the system did not name it"));
  const fs::path staged_path = with_suffix(*exe, ".new");
  auto staged = claim_staging_file(ctx, *exe, staged_path);
  if (!staged) return fail(std::move(staged.error()));
  if (auto swapped = download_and_swap(ctx, release, *latest, *exe, *staged, staged_path); !swapped) {
    remove_quietly(staged_path);
    return fail(std::move(swapped.error()));
  }

  if (auto started = ctx.platform().start_detached(*exe, {}); !started)
    return fail(put_back_old_version(*exe, started.error()));

  // Only a version that started is registered as the installed one.
  if (auto uninstaller = system_rules(ctx).uninstaller_name();
      uninstaller && file_exists(exe->parent_path() / to_fs_path(*uninstaller)))
    register_version(ctx, version);
  return version;
}

}  // namespace qmm
