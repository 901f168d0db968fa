// The payload of an install: the BepInEx loader package (a ZIP archive) and
// the HalcyronClient plugin DLL. prepare_payload finds or downloads both;
// validate_payload_archive checks the package before anything of it reaches
// the game folder and decides which Doorstop proxy the install uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "process/announcement.h"
#include "zip/zip_reader.h"

namespace qmm {

inline constexpr std::string_view kLoaderPackageName = "BepInEx-Unity.IL2CPP-win-x64.zip";
inline constexpr std::string_view kClientAnnouncementPath = "/downloads/client-version.json";
inline constexpr std::string_view kDownloadsPath = "/downloads";
// The plugin version recorded when the service announces none.
inline constexpr std::string_view kFallbackPluginVersion = "1.0.0";

// The plugin's announcement (client-version.json).
using LatestClient = Announcement;

// parse_announcement under the name the plugin code uses.
std::optional<LatestClient> parse_latest_client(std::string_view text);

// Asks the service for the newest plugin, limited to 8 seconds. Every problem
// (no curl, no answer, an HTTP error, a bad document) means nothing.
std::optional<LatestClient> fetch_latest_client(Context& ctx);

// The payload folders: "payload" in the resource folder (read only) and in
// the application data folder (the download cache).
Result<std::filesystem::path> resource_payload_dir(const Context& ctx);
Result<std::filesystem::path> payload_cache_dir(const Context& ctx);

struct PreparedPayload {
  std::filesystem::path package;
  std::filesystem::path plugin;
  std::string plugin_version;
};

// Finds or fetches the loader package and the plugin, emitting progress lines.
//
// Package: the resource payload folder's copy, else the cache's, else it is
// downloaded into the cache (a failed download is not an error here: the
// install reports the missing file). Plugin: the announced version from the
// cache when its size (and announced digest) match, else downloaded; without
// an announcement the bundled plugin or a fresh unversioned download, recorded
// as version "1.0.0". A download of the announced version that is short, or
// whose digest differs, is payload_invalid and leaves no file behind.
Result<PreparedPayload> prepare_payload(Context& ctx);

struct PayloadFile {
  std::size_t index = 0;       // entry index in the archive
  std::filesystem::path path;  // safe relative path below the game folder
};

struct Payload {
  std::string proxy;                // "version.dll" or "winhttp.dll", in this case
  std::vector<PayloadFile> files;   // every file entry, in archive order
  std::set<std::string> top_level;  // first components, byte order; proxy canonical
};

// Checks the package: folder entries skipped, every name safe, one wrapping
// top folder removed, exactly one proxy at the root, BepInEx/core present
// (exact case), no game file at the top level. Errors: unsafe_archive_path
// with the stored name, or payload_invalid "<package>: <reason>".
Result<Payload> validate_payload_archive(const std::filesystem::path& package, const zip::ZipReader& archive);

}  // namespace qmm
