#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/os_shell.h"
#include "base/paths.h"
#include "platform/random.h"
#include "platform/spawn.h"

namespace qmm {

namespace {

// A file of the user's own that forwards the browser to the address: the
// address then never appears on a command line, which every user of the
// machine can read.
std::filesystem::path forwarder_path(const Context& ctx) {
  std::array<std::byte, 8> unique{};
  if (!random_bytes(unique)) return {};
  std::string name = "quorvale-mod-manager-";
  for (std::byte b : unique) name += std::to_string(std::to_integer<unsigned>(b) % 10);
  name += ".html";
  if (auto runtime = ctx.platform().env("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
    return to_fs_path(*runtime) / to_fs_path(name);
  if (auto data = ctx.platform().roaming_app_data())
    return *data / to_fs_path(ctx.settings().identifier) / to_fs_path(name);
  return {};
}

// The forwarding page's path for the signal handler, which may not allocate.
char page_to_remove[4096];

void remove_page_and_end(int signal_number) {
  ::unlink(page_to_remove);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A companion ended by a signal (the player's Ctrl+C, a logout) removes the
// page too, as a normal end does. Signals something else already handles are
// left to it.
void remove_page_on_signal(const std::filesystem::path& page) {
  const std::string& native = page.native();
  if (native.size() >= sizeof page_to_remove) return;
  std::memcpy(page_to_remove, native.c_str(), native.size() + 1);
  struct sigaction action {};
  action.sa_handler = remove_page_and_end;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      ::sigaction(signal_number, &action, nullptr);
  }
}

// The desktop's own message tools read markup in their text.
std::string without_markup(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::expected<std::filesystem::path, std::string> open_in_default_browser(Context& ctx, const std::string& url) {
  const std::filesystem::path forwarder = forwarder_path(ctx);
  if (forwarder.empty()) return std::unexpected("no private folder for the forwarding page");
  std::error_code ec;
  std::filesystem::create_directories(forwarder.parent_path(), ec);
  { std::ofstream create(forwarder, std::ios::trunc); }
  remove_page_on_signal(forwarder);
  std::filesystem::permissions(forwarder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  if (ec) return std::unexpected("cannot make the forwarding page private: " + ec.message());
  {
    std::ofstream out(forwarder, std::ios::trunc);
    out << "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
        << "<title>HALCYRON Ver Odevazire</title><script>location.replace(" << '"' << url << '"'
        << ")</script><p><a href=\"" << url << "\">Open HALCYRON Ver Odevazire</a></p>\n";
    if (!out.flush()) return std::unexpected("cannot write the forwarding page");
  }
  auto opened = ctx.platform().run_and_wait("xdg-open", {from_fs_path(forwarder)});
  if (!opened || *opened != 0) return std::unexpected("xdg-open could not open a browser");
  return forwarder;
}

void attach_parent_console() {}

// On stderr, and where the desktop offers a way, where the player sees it:
// a companion started from a menu has nobody reading its stderr. The first
// tool that can be run shows it (a dialog waits to be dismissed).
void show_failure(const std::string& text) {
  std::cerr << text << '\n' << std::flush;
  const std::string title = "HALCYRON Ver Odevazire";
  const std::string shown = without_markup(text);
  const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
      {"zenity", {"--error", "--title=" + title, "--text=" + shown}},
      {"kdialog", {"--title", title, "--error", text}},
      {"notify-send", {"--app-name=" + title, "--urgency=critical", title, shown}},
  };
  for (const auto& [program, args] : tools)
    if (os::spawn_collect(program, args)) return;
}

std::shared_ptr<void> hold_running_mark(const Settings&) { return nullptr; }

}  // namespace qmm
