// Where Steam and its libraries may be: registry values and fixed folders on
// Windows; registry.vdf, the usual install folders and removable media on Linux.
#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "steam/discovery.h"
#include "base/paths.h"
#include "steam/steam_roots.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

constexpr OsFamily kWin = OsFamily::windows;
constexpr OsFamily kPosix = OsFamily::posix;

std::vector<std::string> windows_steam_roots(const Platform& platform) {
  struct RegistryValue {
    RegistryRoot root;
    const char* key;
    const char* value;
  };
  static constexpr RegistryValue kValues[] = {
      {RegistryRoot::current_user, "Software\\Valve\\Steam", "SteamPath"},
      {RegistryRoot::local_machine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
      {RegistryRoot::local_machine, "SOFTWARE\\Valve\\Steam", "InstallPath"},
  };
  std::vector<std::string> out;
  for (const RegistryValue& v : kValues) {
    auto text = platform.registry_string(v.root, v.key, v.value);
    if (!text) continue;
    // Steam writes SteamPath with forward slashes.
    std::replace(text->begin(), text->end(), '/', '\\');
    out.push_back(std::move(*text));
  }
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    if (auto folder = platform.env(variable)) out.push_back(join_path(kWin, *folder, "Steam"));
  }
  out.push_back("C:\\Program Files (x86)\\Steam");
  out.push_back("C:\\Program Files\\Steam");
  return out;
}

std::optional<std::string> home_text(const Platform& platform) {
  auto home = platform.home_dir();
  if (!home || home->empty()) return std::nullopt;
  return from_fs_path(*home);
}

std::vector<std::string> linux_steam_roots(const Platform& platform) {
  std::vector<std::string> out;
  const auto home = home_text(platform);
  if (home) {
    const std::string registry = join_path(kPosix, join_path(kPosix, *home, ".steam"), "registry.vdf");
    if (auto text = read_utf8_file(registry)) {
      if (auto doc = parse_vdf(*text)) {
        if (auto path = steam_path_from_registry_vdf(*doc)) out.push_back(std::move(*path));
      }
    }
  }
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
  const auto xdg = platform.env("XDG_DATA_HOME");
  if (xdg && xdg->starts_with('/')) {
    out.push_back(join_path(kPosix, *xdg, "Steam"));
  } else if (home) {
    out.push_back(*home + "/.local/share/Steam");
  }
  if (home) {
    for (const char* suffix : {"/.steam/steam", "/.steam/root", "/.steam/debian-installation",
                               "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
                               "/.var/app/com.valvesoftware.Steam/data/Steam", "/snap/steam/common/.local/share/Steam"}) {
      out.push_back(*home + suffix);
    }
  }
  return out;
}

// The user's name for the removable-media folders; never a path of its own.
std::optional<std::string> user_name(const Platform& platform) {
  auto user = platform.env("USER");
  if (!user || user->empty()) {
    auto home = platform.home_dir();
    if (!home) return std::nullopt;
    user = from_fs_path(home->filename());
  }
  if (user->empty() || *user == "." || *user == ".." || user->find('/') != std::string::npos) return std::nullopt;
  return user;
}

// Mounted removable media, sorted so the search order does not depend on the
// order the directory happens to list them in.
std::vector<std::string> removable_media_roots(const Platform& platform) {
  std::vector<std::string> out;
  const auto user = user_name(platform);
  if (!user) return out;
  for (const char* base : {"/run/media/", "/media/"}) {
    std::vector<std::string> mounts;
    std::error_code ec;
    for (fs::directory_iterator it(to_fs_path(base + *user), ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) mounts.push_back(from_fs_path(it->path()));
    }
    std::sort(mounts.begin(), mounts.end());
    out.insert(out.end(), mounts.begin(), mounts.end());
  }
  return out;
}

std::vector<std::string> drive_roots(const Platform& platform) {
  if (platform.family() != OsFamily::windows) return removable_media_roots(platform);
  std::vector<std::string> out;
  // A and B are floppy letters: probing them can stall on old machines.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (platform.drive_present(letter)) out.push_back(std::string(1, letter) + ":\\");
  }
  return out;
}

void append_libraries_from_file(std::vector<std::string>& out, const std::string& file) {
  const auto text = read_utf8_file(file);
  if (!text) return;
  const auto doc = parse_vdf(*text);
  if (!doc) return;
  for (std::string& library : library_paths_from_vdf(*doc)) out.push_back(std::move(library));
}

}  // namespace

std::optional<std::string> steam_path_from_registry_vdf(const VdfValue& document) {
  const VdfValue* node = &document;
  for (std::string_view key : {"Registry", "HKCU", "Software", "Valve", "Steam"}) {
    node = vdf_get(*node, key);
    if (node == nullptr) return std::nullopt;
  }
  const std::string* path = vdf_get_text(*node, "SteamPath");
  if (path == nullptr || path->empty()) return std::nullopt;
  return *path;
}

std::vector<std::string> find_steam_roots(const Platform& platform) {
  return platform.family() == OsFamily::windows ? windows_steam_roots(platform) : linux_steam_roots(platform);
}

std::vector<std::string> library_guesses(OsFamily family, std::string_view drive_root) {
  std::vector<std::string> out;
  for (std::string_view folder : {"SteamLibrary", "Steam"}) out.push_back(join_path(family, drive_root, folder));
  out.push_back(join_path(family, join_path(family, drive_root, "Program Files (x86)"), "Steam"));
  const std::string games = join_path(family, drive_root, "Games");
  out.push_back(join_path(family, games, "Steam"));
  out.push_back(join_path(family, games, "SteamLibrary"));
  return out;
}

std::vector<std::string> library_paths_from_vdf(const VdfValue& document) {
  std::vector<std::string> out;
  const VdfValue* folders = vdf_get(document, "libraryfolders");
  if (folders == nullptr || !folders->is_object()) return out;
  for (const VdfPair& pair : folders->pairs()) {
    // Numbered keys are libraries; others ("contentstatsid", ...) are not.
    if (!std::all_of(pair.key.begin(), pair.key.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string* path = pair.value.is_text() ? pair.value.as_text() : vdf_get_text(pair.value, "path");
    if (path == nullptr) continue;
    const std::string_view trimmed = trim_unicode(*path);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> library_candidates(const Platform& platform, const std::vector<std::string>& roots) {
  const OsFamily family = platform.family();
  std::vector<std::string> out;
  for (const std::string& root : roots) {
    out.push_back(root);
    if (auto steamapps = steamapps_dir(family, root)) {
      append_libraries_from_file(out, join_path(family, *steamapps, "libraryfolders.vdf"));
    }
    append_libraries_from_file(out, join_path(family, join_path(family, root, "config"), "libraryfolders.vdf"));
  }
  for (const std::string& drive : drive_roots(platform)) {
    for (std::string& guess : library_guesses(family, drive)) out.push_back(std::move(guess));
  }
  return out;
}

}  // namespace qmm
