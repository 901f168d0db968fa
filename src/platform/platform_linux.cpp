// The Linux answers of the operating-system seam.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/xdg_user_dirs.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// The content of a small /proc file ("" when it cannot be read); plain
// system calls, since the running check reads two per process.
std::string read_small_file(const std::string& path) {
  std::string out;
  // O_CLOEXEC keeps this descriptor from leaking into a program that another thread starts while
  // the file is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[4096];
  for (;;) {
    // Files in /proc report a size of 0, so the length can't be asked for beforehand; reading goes
    // on until a read returns 0.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // A signal may interrupt the read before it gives data, so that case is tried again. Another
    // error ends the loop, and the caller gets what was read so far.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return out;
}

// How long an opener may take to fail before it counts as started.
constexpr std::chrono::seconds kOpenerWait{3};

// The program `name` in a folder of PATH, when one is there to run.
std::optional<std::string> find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    // Takes one folder per round: "/usr/bin:/bin" gives "/usr/bin" and leaves "/bin". Without a
    // colon, find gives npos, substr takes the whole rest, and the emptied rest ends the loop.
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // By the shell's rules an empty item, as in "/usr/bin::/bin", means the current folder.
    // Skipping it keeps a tool from being picked up there.
    if (folder.empty()) continue;
    const std::string candidate = std::string(folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The desktop's folder chooser tool: kdialog on KDE, else zenity, else
// kdialog; none without a desktop session to show it on.
std::optional<std::string> folder_chooser_tool() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return std::nullopt;
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // The variable can hold a colon-separated list such as "KDE:plasma", so the name is searched
  // for, not compared whole.
  const bool kde = desktop != nullptr && std::string_view(desktop).find("KDE") != std::string_view::npos;
  if (kde) {
    if (auto kdialog = find_on_path("kdialog")) return kdialog;
  }
  if (auto zenity = find_on_path("zenity")) return zenity;
  return find_on_path("kdialog");
}

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform(int argc, char** argv) {
    // Item 0 is the program name. The arguments are copied into strings, so argv isn't needed
    // after construction.
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
  }

  OsFamily family() const override { return OsFamily::posix; }

  std::optional<std::string> env(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // A variable that is set but empty gives an empty string, not nothing; callers for which empty
    // means unset, such as home_dir, test for it themselves.
    return std::string(value);
  }

  std::optional<std::string> registry_string(RegistryRoot, const std::string&, const std::string&) const override {
    return std::nullopt;
  }

  bool drive_present(char) const override { return false; }

  std::optional<fs::path> home_dir() const override {
    auto home = env("HOME");
    if (!home || home->empty()) return std::nullopt;
    return fs::path(*home);
  }

  std::optional<fs::path> executable_path() const override {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
  }

  std::vector<std::string> arguments() const override { return args_; }

  std::optional<fs::path> roaming_app_data() const override {
    auto xdg = env("XDG_DATA_HOME");
    // The XDG rules say to ignore a relative path here: "data" would otherwise depend on the
    // current folder, so it falls through to ~/.local/share.
    if (xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
  }

  // XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop.
  std::optional<fs::path> desktop_dir() const override {
    auto home = home_dir();
    if (!home) return std::nullopt;
    if (auto configured = configured_desktop(*home)) return fs::path(*configured);
    return *home / "Desktop";
  }

  bool desktop_dir_configured() const override {
    auto home = home_dir();
    return home && configured_desktop(*home);
  }

  RunResult run_hidden(const std::string& program, const std::vector<std::string>& args) override {
    return os::spawn_collect(program, args);
  }

  RunResult run_hidden_in(const fs::path& folder, const std::string& program,
                          const std::vector<std::string>& args) override {
    return os::spawn_collect(program, args, &folder);
  }

  std::expected<int, OsError> run_and_wait(const std::string& program, const std::vector<std::string>& args) override {
    return os::spawn_opener(program, args, kOpenerWait);
  }

  std::expected<void, OsError> start_detached(const fs::path& program, const std::vector<std::string>& args) override {
    return os::spawn_detached(program.string(), args);
  }

  bool has_folder_chooser() const override { return folder_chooser_tool().has_value(); }

  // zenity and kdialog print the folder on a line and exit with 0, or exit
  // with 1 when the player cancels.
  std::expected<std::optional<std::string>, OsError> choose_folder(const std::string& title) override {
    const auto tool = folder_chooser_tool();
    // The base class answers with the error that this system has no folder chooser.
    if (!tool) return Platform::choose_folder(title);
    // find_on_path returns folder, slash and name, so the ending tells which tool was found:
    // "/usr/bin/zenity" matches, "/usr/bin/kdialog" doesn't. The two take different arguments.
    const bool zenity = tool->ends_with("/zenity");
    const auto home = home_dir();
    const std::vector<std::string> args =
        zenity ? std::vector<std::string>{"--file-selection", "--directory", "--title=" + title}
               : std::vector<std::string>{"--title", title, "--getexistingdirectory", home ? home->string() : "/"};
    auto run = os::spawn_collect(*tool, args);
    if (!run) return std::unexpected(run.error());
    // Must come before the general exit code test below, which would report a cancelled dialog as
    // a failure.
    if (run->exit_code == 1) return std::nullopt;
    std::string folder = run->out;
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
    // A tool that exits with 0 but prints no folder is an error too, so an empty path never
    // reaches the caller as a choice.
    if (run->exit_code != 0 || folder.empty()) {
      // Only the first line of the error output is kept; with no line feed, find gives npos and
      // the whole text is taken. "no display\nmore" from zenity becomes "zenity failed: no
      // display".
      std::string why = run->err.substr(0, run->err.find('\n'));
      return std::unexpected(
          OsError{.code = run->exit_code,
                  .text = fs::path(*tool).filename().string() + " failed" + (why.empty() ? "" : ": " + why)});
    }
    return folder;
  }

  std::vector<ProcessEntry> processes() const override {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    // The error_code forms keep a failed listing from throwing; the loop then ends and the entries
    // gathered so far are returned.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string pid = it->path().filename().string();
      // Process folders are named by number alone: "1234" passes, "self" and "meminfo" are
      // skipped.
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string dir = "/proc/" + pid + "/";
      // A process may end between the listing and this read; its file then reads as empty and it
      // is skipped as well.
      const std::string command_line = read_small_file(dir + "cmdline");
      // Only a zombie (ended, waiting for its parent to collect it) or a
      // kernel thread has no command line: neither runs a program.
      if (command_line.empty()) continue;
      ProcessEntry entry;
      // The kernel separates arguments with NUL bytes, so "/usr/bin/game\0-x\0" gives
      // "/usr/bin/game".
      entry.program = command_line.substr(0, command_line.find('\0'));
      // The kernel cuts this name to 15 characters, so a longer program name arrives shortened. It
      // is empty if the process ended after its command line was read.
      entry.name = read_small_file(dir + "comm");
      while (!entry.name.empty() && entry.name.back() == '\n') entry.name.pop_back();
      out.push_back(std::move(entry));
    }
    return out;
  }

  std::uint64_t now_unix() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // The sign is tested before the cast, since a negative count would wrap to a huge unsigned
    // number.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  }

 private:
  std::optional<std::string> configured_desktop(const fs::path& home) const {
    fs::path config = home / ".config";
    // An empty value isn't an absolute path, so this one test also rejects a variable that is set
    // but empty and keeps ~/.config.
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) config = *xdg;
    // A missing file isn't an error here: the stream fails to open and the text stays empty. The
    // file is read anew on each call, so a changed setting counts at once.
    std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return xdg_desktop_dir(text, home.native());
  }

  std::vector<std::string> args_;
};

}  // namespace

OsError OsError::from_error_code(const std::error_code& ec) {
  const int err = ec.value();
  // The value is compared with errno numbers, so EACCES gives code 13, "Permission denied" and
  // access_denied set, while ENOENT leaves the flag false.
  return OsError{err, ec.message(), err == EACCES || err == EPERM || err == EROFS};
}

// Tools are found on PATH, which the tests set themselves.
std::unique_ptr<Platform> make_os_platform(int argc, char** argv, const PlatformOptions&) {
  return std::make_unique<LinuxPlatform>(argc, argv);
}

}  // namespace qmm
