/*
 * Picks the loader package and the plugin for an install and turns the package's entry names into
 * the list of files to place. prepare_payload prefers local copies of the package but lets an
 * announced version decide the plugin; downloads go to a ".part" name beside their target and are
 * renamed when complete. validate_payload_archive looks at names alone and extracts nothing. Its
 * steps build on each other: names are split, a wrapping folder is removed, and only then are the
 * proxy, the core folder and the top-level names judged.
 */
#include "bepinex/payload.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/app_folders.h"
#include "base/paths.h"
#include "base/service.h"
#include "base/text.h"
#include "bepinex/layout.h"
#include "bepinex/manifest.h"
#include "fsops/fsops.h"
#include "json/record.h"
#include "process/download_progress.h"
#include "process/tools.h"
#include "system/resource_folder.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

std::string downloads_url(const Context& ctx, std::string_view file_name) {
  return service_url(ctx.settings(), fmt::format("{}/{}", kDownloadsPath, file_name));
}

// Downloads `url` to "<target>.part" and moves it into place only when curl
// reports success, so an interrupted transfer (or one stopped at the size
// limit) never takes the final name. The outcome is otherwise not examined:
// a missing file is reported by the install that needs it.
void download_unchecked(Context& ctx, const std::string& url, const fs::path& target, std::string_view what) {
  fs::path partial = target;
  partial += ".part";
  // A partial file left by an interrupted run goes first, so the is_file test below sees only what
  // this transfer wrote.
  remove_quietly(partial);
  // The lambda limits the progress object's life to the transfer: it is destroyed before the
  // partial file is renamed or removed.
  auto run = [&] {
    const DownloadProgress progress(ctx, partial, fmt::format("Fetching {}", what), std::nullopt);
    return curl_to_file(ctx, {url}, partial, kMaxUnannouncedDownload);
  }();
  std::error_code ec;
  // A file already at the target stays as it was unless this rename succeeds. After a successful
  // rename the removal below has nothing left to delete.
  if (run && run->exit_code == 0 && is_file(partial)) fs::rename(partial, target, ec);
  remove_quietly(partial);
}

Result<fs::path> announced_plugin(Context& ctx, const fs::path& cache, const LatestClient& announced) {
  // The version is part of the file name, so the cache check concerns this version and a download
  // does not replace another version's file.
  const fs::path target = cache / to_fs_path(fmt::format("HalcyronClient-{}.dll", announced.version));
  std::error_code ec;
  const std::uint64_t cached_size = fs::file_size(target, ec);
  // The size is compared first because it is cheap; the digest is looked at only when the sizes
  // agree. A file that is not cached sets ec and leads to the download.
  if (!ec && cached_size == announced.size && digest_matches(target, announced)) return target;

  ctx.emit_log(fmt::format("Downloading HalcyronClient v{}...", announced.version));
  fs::path partial = target;
  partial += ".part";
  const std::string what = fmt::format("HalcyronClient v{}", announced.version);
  auto downloaded = [&] {
    const DownloadProgress progress(ctx, partial, fmt::format("Downloading {}", what), announced.size);
    return download_announced(ctx, {downloads_url(ctx, kPluginFileName)}, partial, announced, what);
  }();
  if (!downloaded) return fail(std::move(downloaded.error()));
  // Both names lie in the cache folder, so this is a plain rename, and it replaces a cached file
  // that failed the check above. Unlike in download_unchecked, a failure is returned, since the
  // caller would otherwise get a path to the wrong file or to none.
  fs::rename(partial, target, ec);
  if (ec) return fail(CommandError::io(fmt::format("saving {}", display_path(target)), ec));
  return target;
}

}  // namespace

std::optional<LatestClient> parse_latest_client(std::string_view text) { return parse_announcement(text); }

std::optional<LatestClient> fetch_latest_client(Context& ctx) {
  return fetch_announcement(ctx, kClientAnnouncementPath);
}

Result<fs::path> resource_payload_dir(const Context& ctx) {
  auto resources = resource_dir(ctx);
  if (!resources) return fail(std::move(resources.error()));
  return *resources / "payload";
}

Result<fs::path> payload_cache_dir(const Context& ctx) {
  auto data = app_data_dir(ctx);
  if (!data) return fail(std::move(data.error()));
  return *data / "payload";
}

Result<PreparedPayload> prepare_payload(Context& ctx) {
  auto bundled = resource_payload_dir(ctx);
  if (!bundled) return fail(std::move(bundled.error()));
  auto cache = payload_cache_dir(ctx);
  if (!cache) return fail(std::move(cache.error()));
  // The cache must exist before any download, because the partial files are created in it.
  if (auto ok = create_folders(*cache); !ok) return fail(std::move(ok.error()));

  PreparedPayload payload;
  const fs::path bundled_package = *bundled / to_fs_path(kLoaderPackageName);
  if (is_file(bundled_package)) {
    payload.package = bundled_package;
  } else {
    payload.package = *cache / to_fs_path(kLoaderPackageName);
    // A package already in the cache spares the download. The path is set beforehand and kept even
    // when nothing arrives.
    if (!is_file(payload.package)) {
      ctx.emit_log(fmt::format("Fetching BepInEx package from {}...", ctx.settings().service_host));
      download_unchecked(ctx, downloads_url(ctx, kLoaderPackageName), payload.package, "BepInEx package");
    }
  }

  // Once a version is announced, failing to obtain it ends the preparation; the bundled plugin is
  // a fallback for a missing announcement, not for a failed download.
  if (auto announced = fetch_latest_client(ctx)) {
    auto plugin = announced_plugin(ctx, *cache, *announced);
    if (!plugin) return fail(std::move(plugin.error()));
    payload.plugin = std::move(*plugin);
    payload.plugin_version = announced->version;
    return payload;
  }

  const fs::path bundled_plugin = *bundled / to_fs_path(kPluginFileName);
  if (is_file(bundled_plugin)) {
    ctx.emit_log("Version info unavailable; installing the bundled HalcyronClient");
    payload.plugin = bundled_plugin;
  } else {
    ctx.emit_log(fmt::format("Fetching {} from {}...", kPluginFileName, ctx.settings().service_host));
    payload.plugin = *cache / to_fs_path(kPluginFileName);
    // An earlier cached copy does not spare this download, unlike for the package: the name
    // carries no version, so nothing tells how old that copy is.
    download_unchecked(ctx, downloads_url(ctx, kPluginFileName), payload.plugin, kPluginFileName);
  }
  payload.plugin_version = std::string(kFallbackPluginVersion);
  return payload;
}

namespace {

using Components = std::vector<std::string>;

// Iterating a path yields its components, so "BepInEx/core/a.dll" becomes "BepInEx", "core",
// "a.dll". path_of joins them again after the list has been edited.
Components components_of(const fs::path& relative) {
  Components out;
  for (const fs::path& part : relative) out.push_back(from_fs_path(part));
  return out;
}

fs::path path_of(const Components& components) {
  fs::path out;
  for (const std::string& c : components) out /= to_fs_path(c);
  return out;
}

bool is_proxy_name(std::string_view name) {
  return std::any_of(kProxyNames.begin(), kProxyNames.end(),
                     [&](std::string_view p) { return equals_ascii_ci(name, p); });
}

bool is_root_proxy(const Components& path) { return path.size() == 1 && is_proxy_name(path.front()); }

}  // namespace

Result<Payload> validate_payload_archive(const fs::path& package, const zip::ZipReader& archive) {
  const auto invalid = [&](std::string_view reason) {
    return fail(CommandError::payload_invalid(fmt::format("{}: {}", display_path(package), reason)));
  };

  // The index stays the entry's number in the archive while the path is unwrapped and renamed
  // below, so the entry can still be found for extraction.
  struct Kept {
    std::size_t index;
    Components path;
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    const std::string& name = archive.entry(i).name;
    // Folder entries are recognised by a trailing separator of either kind. An archive holding
    // nothing else therefore counts as empty.
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    auto relative = safe_entry_path(name);
    if (!relative) return fail(std::move(relative.error()));
    kept.push_back({i, components_of(*relative)});
  }
  // The code below relies on this when it takes kept.front().
  if (kept.empty()) return invalid("archive is empty");

  // A package that wraps everything in one top folder is read from inside it.
  const bool has_root_proxy =
      std::any_of(kept.begin(), kept.end(), [](const Kept& k) { return is_root_proxy(k.path); });
  // A proxy at the root shows the package is not wrapped. Without this test an archive holding
  // only "version.dll" would count that file as its one top folder and lose it.
  if (!has_root_proxy) {
    const std::string& first = kept.front().path.front();
    // "Pack/version.dll" and "Pack/BepInEx/core/a.dll" share "Pack" and become "version.dll" and
    // "BepInEx/core/a.dll". The reference `first` points into the first path, so it must not be
    // used once the loop below starts erasing components.
    const bool one_top = std::all_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.path.front() == first; });
    if (one_top) {
      std::vector<Kept> unwrapped;
      for (Kept& k : kept) {
        k.path.erase(k.path.begin());
        // A file that itself bears the shared top name has no path left and is dropped. If that
        // empties the list, the proxy check below refuses the package.
        if (!k.path.empty()) unwrapped.push_back(std::move(k));
      }
      kept = std::move(unwrapped);
    }
  }

  // Holds the spelling from kProxyNames, not the archive's: "VERSION.DLL" is recorded as
  // "version.dll". Each proxy is counted once, however many entries match it.
  std::vector<std::string_view> shipped;
  for (std::string_view proxy : kProxyNames) {
    const bool found = std::any_of(kept.begin(), kept.end(), [&](const Kept& k) {
      return k.path.size() == 1 && equals_ascii_ci(k.path.front(), proxy);
    });
    if (found) shipped.push_back(proxy);
  }
  if (shipped.empty())
    return invalid(fmt::format("no Doorstop proxy ({}) at archive root", fmt::join(kProxyNames, " or ")));
  if (shipped.size() > 1) return invalid("archive ships more than one Doorstop proxy");
  const std::string proxy(shipped.front());

  const bool has_core = std::any_of(kept.begin(), kept.end(), [](const Kept& k) {
    return k.path.size() >= 2 && k.path[0] == "BepInEx" && k.path[1] == "core";
  });
  if (!has_core) return invalid("BepInEx/core not found; is this a BepInEx 6 IL2CPP build?");

  Payload payload;
  payload.proxy = proxy;
  for (const Kept& k : kept) {
    // Runs after unwrapping, so it judges the names that would land in the game folder:
    // "Pack/UnityPlayer.dll" is caught as "UnityPlayer.dll". The manifest parser applies the same
    // rule, so names accepted here are also accepted when read back.
    if (!is_safe_top_level_name(k.path.front()))
      return invalid(fmt::format("archive would overwrite game file {}", k.path.front()));
    payload.top_level.insert(k.path.front());
  }

  for (Kept& k : kept) {
    // Renamed before the path is built, so the file is placed under the same spelling that
    // payload.proxy records.
    if (k.path.size() == 1 && equals_ascii_ci(k.path.front(), proxy)) k.path.front() = proxy;
    payload.files.push_back({k.index, path_of(k.path)});
  }
  // The set compares bytes, so the archive's spelling would remain beside the canonical one.
  // {"BepInEx", "Version.DLL"} loses its second name here and gets "version.dll" from the insert.
  std::erase_if(payload.top_level, [&](const std::string& name) { return equals_ascii_ci(name, proxy); });
  payload.top_level.insert(proxy);
  return payload;
}

}  // namespace qmm
