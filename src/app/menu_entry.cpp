/*
 * Derives a desktop entry from the packaged one, rewriting its launch lines for the running
 * executable, and installs or removes it together with an icon. A marker line inside the entry is
 * the sole proof of ownership: both the refresh and the removal read it back before touching an
 * existing entry. The icon carries no such proof, so it follows whatever was decided for the
 * entry. Refreshing gives up silently, while removal reports each outcome and returns an exit
 * code.
 */
#include "app/menu_entry.h"

#include <unistd.h>

#include "app/window/single_file.h"
#include "base/file_read.h"
#include "base/paths.h"
#include "fsops/fsops.h"
#include "launch/shortcut.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Entries and icons are small; anything larger at their place is not ours.
constexpr std::uint64_t kMaxMenuFile = 1 << 20;

// The text at `path`; nothing when it is absent, unreadable or too large.
std::optional<std::string> read_small(const fs::path& path) {
  auto text = read_file_if_present(path, kMaxMenuFile);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

// A folder of the player's own: writable by us and not below /usr, where
// only a package (whose entry is in the system's menu) puts programs.
bool player_folder(const fs::path& folder) {
  const std::string text = from_fs_path(folder);
  // The slash keeps the match to whole folder names: "/usr/bin" is refused, "/usr2" goes on to the
  // write check. Root could pass that check even below /usr, so the prefix is tested first.
  if (text == "/usr" || text.starts_with("/usr/")) return false;
  return access(folder.c_str(), W_OK) == 0;
}

// Writes `text` at `path` unless it is there already.
void put_file(const fs::path& path, std::string_view text) {
  // An unreadable or oversized file yields nothing here and so counts as different.
  if (auto current = read_small(path); current && *current == text) return;
  if (!create_folders(path.parent_path())) return;
  (void)write_atomic(path, text);
}

}  // namespace

std::string menu_entry_text(std::string_view packaged, const fs::path& exe) {
  const std::string exe_text = from_fs_path(exe);
  std::string out;
  for (std::size_t start = 0; start < packaged.size();) {
    std::size_t end = packaged.find('\n', start);
    if (end == std::string_view::npos) end = packaged.size();
    const std::string_view line = packaged.substr(start, end - start);
    start = end + 1;
    // Dropped here because both are written anew below; keeping them would leave duplicate keys.
    if (line.starts_with("TryExec=") || line.starts_with(kMenuEntryMark)) continue;
    if (line.starts_with("Exec=")) {
      // Arguments on the packaged line are not carried over. The path is quoted as an Exec
      // argument first and then escaped as an entry value; TryExec takes a bare path, so it gets
      // only the second step.
      out += "Exec=" + desktop_entry_value(desktop_exec_argument(exe_text)) + "\n";
      out += "TryExec=" + desktop_entry_value(exe_text) + "\n";
      continue;
    }
    out.append(line);
    out += '\n';
  }
  out.append(kMenuEntryMark);
  out += '\n';
  return out;
}

bool is_own_menu_entry(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // The whole line must match, so the mark inside a longer line does not count.
    if (text.substr(start, end - start) == kMenuEntryMark) return true;
    start = end + 1;
  }
  return false;
}

std::optional<MenuEntryFiles> menu_entry_files(const Context& ctx) {
  auto data = ctx.platform().roaming_app_data();
  if (!data) return std::nullopt;
  const std::string& id = ctx.settings().identifier;
  return MenuEntryFiles{
      .entry = *data / "applications" / to_fs_path(id + ".desktop"),
      .icon = *data / "icons" / "hicolor" / "scalable" / "apps" / to_fs_path(id + ".svg"),
  };
}

void refresh_menu_entry(Context& ctx) {
  const auto embedded = embedded_files();
  const auto exe = ctx.platform().executable_path();
  const auto files = menu_entry_files(ctx);
  if (!embedded || !exe || !files || !player_folder(exe->parent_path())) return;
  std::error_code ec;
  if (fs::exists(files->entry, ec)) {
    auto current = read_small(files->entry);
    // An entry that exists but cannot be read is treated as someone else's.
    if (!current || !is_own_menu_entry(*current)) return;
  }
  put_file(files->entry, menu_entry_text(embedded->desktop_entry, *exe));
  put_file(files->icon, embedded->icon_svg);
}

int remove_menu_entry(Context& ctx, std::ostream& out, std::ostream& err) {
  const auto files = menu_entry_files(ctx);
  if (!files) {
    err << "The data folder is unknown (neither XDG_DATA_HOME nor HOME is set).\n";
    return 1;
  }
  std::error_code ec;
  if (!fs::exists(files->entry, ec)) {
    out << "There is no menu entry at " << display_path(files->entry) << ".\n";
    return 0;
  }
  auto current = read_small(files->entry);
  if (!current || !is_own_menu_entry(*current)) {
    err << "The menu entry at " << display_path(files->entry) << " was not made by this program; it is left alone.\n";
    return 1;
  }
  // False with no error means the file vanished since the check, which counts as removed.
  if (!fs::remove(files->entry, ec) && ec) {
    err << "Cannot remove " << display_path(files->entry) << ": " << OsError::from_error_code(ec).describe() << "\n";
    return 1;
  }
  out << "Removed " << display_path(files->entry) << "\n";
  if (remove_quietly(files->icon)) out << "Removed " << display_path(files->icon) << "\n";
  return 0;
}

}  // namespace qmm
