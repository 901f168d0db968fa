#include "launch/shortcut.h"

#include <fmt/format.h>

#include "base/app_folders.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsops/fsops.h"
#include "process/tools.h"
#include "system/system_rules.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// PowerShell ends a single-quoted string at the ASCII quote and at the
// typographic single quotes U+2018 to U+201B; each is doubled to stay literal.
bool is_powershell_quote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }

// Writes an executable launcher file, making its folder when `make_folder`.
bool write_launcher(const fs::path& folder, const fs::path& file, const std::string& text, bool make_folder) {
  std::error_code ec;
  if (make_folder) fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  if (!write_atomic(file, text)) return false;
  fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                  ec);
  return !ec;
}

// Linux: a launcher file instead of a .lnk shortcut, on the desktop and in
// the applications menu (a desktop that shows no files, or a player with no
// desktop folder, still finds it there). The desktop folder is made only
// when the player's settings name it. Answers whether a launcher is in
// place; any failure answers false, as a failing PowerShell script does on
// Windows.
bool place_desktop_entry(const Context& ctx, bool wanted, const fs::path& exe) {
  const Platform& platform = ctx.platform();
  std::optional<fs::path> desktop_file, menu_file;
  if (const auto desktop = platform.desktop_dir()) desktop_file = *desktop / to_fs_path(kLinuxShortcutName);
  if (const auto data = platform.roaming_app_data())
    menu_file = *data / "applications" / to_fs_path(ctx.settings().identifier + ".play.desktop");
  if (!wanted) {
    if (desktop_file) remove_quietly(*desktop_file);
    if (menu_file) remove_quietly(*menu_file);
    return false;
  }
  const std::string text = desktop_entry(exe, ctx.settings().service_host);
  const bool on_desktop = desktop_file && write_launcher(desktop_file->parent_path(), *desktop_file, text,
                                                         platform.desktop_dir_configured());
  const bool in_menu = menu_file && write_launcher(menu_file->parent_path(), *menu_file, text, true);
  return on_desktop || in_menu;
}

}  // namespace

std::string desktop_entry_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

std::string desktop_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

bool launch_args(const Platform& platform) {
  for (const std::string& arg : platform.arguments()) {
    if (arg == kPlayArgument) return true;
  }
  return false;
}

std::string shortcut_description(std::string_view service_host) {
  return fmt::format("Play Quorvale on {} (HALCYRON): checks for updates, then starts the game", service_host);
}

std::string powershell_single_quoted(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    const std::string_view piece = text.substr(start, pos - start);
    out.append(piece);
    if (is_powershell_quote(c)) out.append(piece);
  }
  return out;
}

std::string shortcut_script(bool wanted, std::string_view exe, std::string_view service_host) {
  const std::string name = powershell_single_quoted(kWindowsShortcutName);
  if (!wanted) {
    return fmt::format(
        "$d=[Environment]::GetFolderPath('Desktop'); Remove-Item -LiteralPath (Join-Path $d '{0}') "
        "-ErrorAction SilentlyContinue",
        name);
  }
  return fmt::format(
      "$d=[Environment]::GetFolderPath('Desktop'); $s=(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path "
      "$d '{0}')); $s.TargetPath='{1}'; $s.Arguments='--play'; $s.WorkingDirectory=(Split-Path '{1}'); "
      "$s.IconLocation='{1},0'; $s.Description='{2}'; $s.Save()",
      name, powershell_single_quoted(exe), powershell_single_quoted(shortcut_description(service_host)));
}

std::string desktop_entry(const fs::path& exe, std::string_view service_host) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Play HALCYRON\n"
      "Comment={}\n"
      "Exec={} {}\n"
      "Path={}\n"
      "Terminal=false\n"
      "Categories=Game;\n",
      desktop_entry_value(shortcut_description(service_host)),
      desktop_entry_value(desktop_exec_argument(from_fs_path(exe))), kPlayArgument,
      desktop_entry_value(from_fs_path(exe.parent_path())));
}

Result<fs::path> shortcut_marker_path(const Context& ctx) {
  auto folder = app_data_dir(ctx);
  if (!folder) {
    // app_data_dir fails only with an io error; its cause is kept under this context.
    const auto* failure = std::get_if<CommandError::Failure>(&folder.error().payload);
    return fail(CommandError::io_text("app data folder", failure ? failure->cause : std::string()));
  }
  return *folder / to_fs_path(kNoShortcutMarker);
}

Result<bool> play_shortcut(Context& ctx, const fs::path& marker, std::optional<bool> want) {
  std::error_code ec;
  bool wanted = true;
  if (!want) {
    wanted = !fs::exists(marker, ec);  // a marker that cannot be queried counts as absent
  } else if (*want) {
    remove_quietly(marker);
  } else {
    wanted = false;
    fs::create_directories(marker.parent_path(), ec);
    // A marker that cannot be written only means the wish is not remembered.
    static_cast<void>(write_atomic(marker, ""));
  }

  const auto exe = ctx.platform().executable_path();
  if (!exe) return fail(CommandError::io_text("finding this app", "the system does not name this program's file"));

  if (system_rules(ctx).play_shortcut() == PlayShortcutKind::desktop_entry)
    return place_desktop_entry(ctx, wanted, *exe);

  const std::string script = shortcut_script(wanted, from_fs_path(*exe), ctx.settings().service_host);
  const RunResult run =
      run_hidden(ctx, "powershell", {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", script});
  return wanted && run && run->exit_code == 0;
}

}  // namespace qmm
