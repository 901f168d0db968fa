// The rules that differ between Windows and Linux, one file per system
// (rules_windows.cpp, rules_linux.cpp): where Steam and the saves are, how the
// running game is seen, how links are opened, which Play shortcut is made, the
// companion's own release names and its resource folder.
//
// Both systems' rules are compiled into every build and picked by the
// platform's family, so the tests' fake platform runs the Windows rules on
// Linux. Subsystems ask these rules instead of testing the family themselves;
// the only other place that knows the system is platform/, and base/paths,
// which spells both systems' path syntax.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "platform/platform.h"

namespace qmm {

// Where Steam may be installed, in search order. When `registry_file` is set,
// the SteamPath it records (Steam's registry.vdf) comes before `folders`.
struct SteamRootSearch {
  std::optional<std::string> registry_file;
  std::vector<std::string> folders;
};

// The program and arguments that hand a link to the system's opener, which
// returns once the link is handed over.
struct OpenerCall {
  std::string program;
  std::vector<std::string> args;
  // Whether a non-zero exit means the opener failed (Explorer answers 1 when
  // it opened the folder).
  bool exit_code_counts = true;
};

// How the Play shortcut is made: a desktop entry the companion writes itself,
// or a shell link made by PowerShell.
enum class PlayShortcutKind { desktop_entry, shell_link };

// The kind of program file this system starts.
enum class ProgramFormat {
  pe_x86_64,   // a PE image for x86-64 (Windows)
  elf_x86_64,  // an ELF file for x86-64 (Linux)
};

// Where this system's build is announced and published.
struct AppRelease {
  std::string_view announcement;  // path on the service host
  std::string_view file_name;     // below "/downloads"
  std::string_view partial_name;  // "{}" = version, the download file's name
  ProgramFormat format;           // what the published file must be
};

class SystemRules {
 public:
  virtual ~SystemRules() = default;

  virtual SteamRootSearch steam_roots(const Platform& platform) const = 0;
  // Roots below which Steam libraries are guessed: the drives on Windows,
  // mounted removable media on Linux.
  virtual std::vector<std::string> library_drive_roots(const Platform& platform) const = 0;
  // Whether the game runs in a Proton prefix that Steam makes per library.
  virtual bool games_run_in_proton() const = 0;

  // The game's Proton prefixes that may hold saves, in order; asked only by
  // the systems whose games run in Proton.
  using PrefixFolders = std::function<std::vector<std::string>()>;
  // The LocalLow folders to look in for saves, in order, before duplicates are
  // removed.
  virtual std::vector<std::string> save_bases(const Platform& platform, const PrefixFolders& game_prefixes) const = 0;

  // Whether a process of `image` (such as "Quorvale.exe") runs. A check that
  // cannot run counts as not running.
  virtual bool image_running(Platform& platform, std::string_view image) const = 0;

  virtual std::string curl_program() const = 0;
  virtual OpenerCall opener(std::string_view target) const = 0;
  // The query that names the program registered for `scheme` links, which
  // answers nothing on its output when there is none; none where the opener
  // itself knows (Windows' start).
  virtual std::optional<OpenerCall> link_handler_query(std::string_view scheme) const = 0;
  // What hands a steam:// link to the Steam client itself when the opener
  // cannot, in the order tried: the steam command, each Steam root's own
  // launcher script, the Flatpak's when a root is the Flatpak's.
  // `steam_roots` are the Steam installations found. Empty where the opener
  // is all there is.
  virtual std::vector<OpenerCall> steam_client_calls(std::string_view link,
                                                     const std::vector<std::string>& steam_roots) const = 0;

  // The browsers that can show the page as an app window, as full paths in
  // the order tried; they need not exist.
  virtual std::vector<std::filesystem::path> app_browsers(const Platform& platform) const = 0;
  // The folder under which the companion keeps its own browser profile
  // ("<folder>/<identifier>/browser"), or nothing.
  virtual std::optional<std::filesystem::path> browser_profile_base(const Platform& platform) const = 0;
  // Shows a folder in the system's file manager; the path is handed over as
  // one argument, never through a shell.
  virtual OpenerCall folder_opener(const std::string& folder) const = 0;
  virtual PlayShortcutKind play_shortcut() const = 0;

  virtual AppRelease app_release() const = 0;
  // The setup's uninstaller beside the executable, whose registered version
  // an update keeps current; none where no setup program installs us.
  virtual std::optional<std::string_view> uninstaller_name() const = 0;
  // The folder of read-only files installed with the companion, given the
  // folder of the executable's real file. It need not exist.
  virtual std::filesystem::path resource_folder(const std::filesystem::path& exe_folder) const = 0;
};

const SystemRules& windows_rules();
const SystemRules& linux_rules();
const SystemRules& system_rules(OsFamily family);
inline const SystemRules& system_rules(const Context& ctx) { return system_rules(ctx.platform().family()); }

// The pure parts of the running checks, for their tests.
// tasklist's output, ASCII case folded, names the image.
bool tasklist_shows_image(std::string_view tasklist_output, std::string_view image);
// A process whose name is the image, or whose program (the first item of its
// command line) is a path ending in the image, ASCII case folded. The other
// arguments never count.
bool processes_show_image(const std::vector<ProcessEntry>& processes, std::string_view image);

}  // namespace qmm
