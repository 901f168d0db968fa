// The Linux window, as the program sees it: the module with GTK and WebKitGTK
// is loaded here, when a window is opened, and never by `invoke`, `--help` or
// `--serve`. The program keeps what touches the commands: the page's files,
// the calls and their replies, progress lines and exit_app. Where the module
// cannot load or start (no WebKitGTK, as on SteamOS), the page opens in the
// browser app window instead; with no display at all, its address is printed.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/window/browser_app_window.h"
#include "app/bridge/bridge_http.h"
#include "app/bridge/bridge_protocol.h"
#include "app/invoke.h"
#include "app/menu_entry.h"
#include "app/window/window.h"
#include "app/window/single_file.h"
#include "app/bridge/ui_assets.h"
#include "app/window/window_module.h"
#include "base/app_folders.h"
#include "base/file_read.h"
#include "base/paths.h"
#include "fsops/fsops.h"
#include "platform/sha256.h"

namespace qmm {

namespace {

constexpr const char* kOrigin = "app://main/";
// The page's own background (--page in ui/app.css): the window shows it from
// its first frame instead of a white view until the page has drawn.
constexpr const char* kPageBackground = "#0b0c10";

// Scripts for the page from any thread; dropped while no window is attached.
class PageLink {
 public:
  void attach(const qmm_window_control* control) {
    std::lock_guard lock(mutex_);
    control_ = control;
  }
  void evaluate(const std::string& script) {
    std::lock_guard lock(mutex_);
    if (control_ != nullptr) control_->evaluate(control_->window, script.data(), script.size());
  }
  void close() {
    std::lock_guard lock(mutex_);
    if (control_ != nullptr) control_->close(control_->window);
  }
  // The window's folder chooser, from a command's worker: waits for the
  // player's answer (nothing when they cancelled or the window went).
  std::optional<std::string> choose_folder(const std::string& title) {
    std::promise<std::optional<std::string>> answer;
    auto chosen = answer.get_future();
    {
      std::lock_guard lock(mutex_);
      if (control_ == nullptr) return std::nullopt;
      control_->choose_folder(control_->window, title.c_str(), folder_chosen, &answer);
    }
    return chosen.get();
  }

 private:
  static void folder_chosen(void* user, const char* folder) {
    auto* answer = static_cast<std::promise<std::optional<std::string>>*>(user);
    answer->set_value(folder != nullptr ? std::optional<std::string>(folder) : std::nullopt);
  }

 public:
 private:
  std::mutex mutex_;
  const qmm_window_control* control_ = nullptr;
};

struct Host {
  Context& ctx;
  CommandRunner& runner;
  std::shared_ptr<PageLink> link;
  std::string settings_module;
  std::string settings_type;
  std::string asset_type;  // keeps the last asset's type alive for the module
};

void deliver_reply(PageLink& link, const Json& id, const Reply& reply) {
  link.evaluate("window.__qmmBridge.reply(" + compact_json(id) + "," + compact_json(reply_envelope(reply)) + ")");
}

int page_file(void* self, const char* path, qmm_window_file* out) {
  auto* host = static_cast<Host*>(self);
  if (names_page_settings(path)) {
    *out = {host->settings_module.data(), host->settings_module.size(), host->settings_type.c_str()};
    return 1;
  }
  const UiAsset* asset = find_ui_asset(path);
  if (asset == nullptr) return 0;
  // Called on the window thread only, one request at a time: the module
  // copies the type into the response before asking for the next file.
  host->asset_type = content_type_for(asset->path);
  *out = {reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size(), host->asset_type.c_str()};
  return 1;
}

// A message from the page: {"id": ..., "name": "...", "args": {...}} as text.
void page_message(void* self, const char* text, size_t size) {
  auto* host = static_cast<Host*>(self);
  auto call = read_window_call(std::string_view(text, size));
  if (!call) return;
  if (auto* refused = std::get_if<Reply>(&call->args)) {
    deliver_reply(*host->link, call->id, *refused);
    return;
  }
  // Inline commands (launch_args) answer right here on the window thread.
  host->runner.call(call->name, std::get<nlohmann::json>(call->args),
                    [link = host->link, id = call->id](Reply reply) { deliver_reply(*link, id, reply); });
}

void attach(void* self, const qmm_window_control* control) { static_cast<Host*>(self)->link->attach(control); }

// The page's zoom, kept in "window-zoom" in the data folder between starts.
std::optional<std::filesystem::path> zoom_file(const Context& ctx) {
  auto data = app_data_dir(ctx);
  if (!data) return std::nullopt;
  return *data / "window-zoom";
}

double saved_zoom(const Context& ctx) {
  const auto file = zoom_file(ctx);
  if (!file) return 1.0;
  auto text = read_file_if_present(*file, 64);
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  const double level = std::strtod((*text)->c_str(), &end);
  return end != (*text)->c_str() && level >= 0.5 && level <= 3.0 ? level : 1.0;
}

void zoom_changed(void* self, double level) {
  const auto file = zoom_file(static_cast<Host*>(self)->ctx);
  if (!file) return;
  // A zoom that cannot be kept is only not kept.
  if (create_folders(file->parent_path())) (void)write_atomic(*file, fmt::format("{:.3f}", level));
}

// Why the window did not open; the page then opens in a browser.
void explain_fallback(std::string_view why) {
  std::cerr << "The window cannot start (" << why << "); the page opens in a browser instead.\n";
}

// A display the window (or a browser) can open on.
bool has_display(const Platform& platform) {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    auto value = platform.env(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

// Beside the program's real file (a build tree or an unpacked archive), then
// the installed private library folder relative to the program's folder, so
// a package works from any prefix.
std::vector<std::filesystem::path> window_module_candidates(const std::filesystem::path& exe) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(exe, ec);
  if (ec) real = exe;
  const std::filesystem::path folder = real.parent_path();
  return {folder / QMM_WINDOW_MODULE_NAME, folder / QMM_WINDOW_MODULE_FROM_BIN / QMM_WINDOW_MODULE_NAME};
}

std::string dl_error(std::string_view fallback) {
  const char* why = dlerror();
  return why != nullptr ? std::string(why) : std::string(fallback);
}

// The module file of a build tree or a package.
std::expected<void*, std::string> open_module_file(const Context& ctx) {
  const auto exe = ctx.platform().executable_path();
  if (!exe) return std::unexpected("the path of this program is unknown");
  std::string last_error = "its window module is missing";
  for (const auto& candidate : window_module_candidates(*exe)) {
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec)) continue;
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) return module;
    last_error = "its window module cannot be loaded: " + dl_error(display_path(candidate));
  }
  return std::unexpected(last_error);
}

// The module inside the single file, loaded from an anonymous memory file:
// nothing is written to disk, and no file of another build can stand in.
std::expected<void*, std::string> open_embedded_module(const EmbeddedFiles& embedded) {
  const std::span<const unsigned char> bytes = embedded.window_module;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (sha256_hex(text) != embedded.window_module_sha256) return std::unexpected("its window module is damaged");
  const int fd = memfd_create(QMM_WINDOW_MODULE_NAME, MFD_CLOEXEC);
  if (fd < 0) return std::unexpected("its window module cannot be unpacked: " + OsError::from_errno(errno).describe());
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const OsError error = OsError::from_errno(errno);
      close(fd);
      return std::unexpected("its window module cannot be unpacked: " + error.describe());
    }
    done += static_cast<std::size_t>(wrote);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The loader keeps its own mapping of the file.
  close(fd);
  if (module == nullptr) return std::unexpected("its window module cannot be loaded: " + dl_error(path));
  return module;
}

// The module's entry point, or why there is none. The module stays loaded
// for the rest of the process: late replies may still reach its code.
std::expected<qmm_window_run_fn, std::string> load_window_module(const Context& ctx) {
  const auto embedded = embedded_files();
  auto module = embedded ? open_embedded_module(*embedded) : open_module_file(ctx);
  if (!module) return std::unexpected(module.error());
  void* entry = dlsym(*module, QMM_WINDOW_ENTRY);
  if (entry == nullptr) {
    dlclose(*module);
    return std::unexpected("its window module has no entry point");
  }
  return reinterpret_cast<qmm_window_run_fn>(entry);
}

// Opens the module's window; what stopped it when it did not run to a close.
std::expected<int, std::string> run_module_window(Context& ctx, qmm_window_run_fn run, CommandTable table,
                                                  const ShellOptions& options) {
  auto link = std::make_shared<PageLink>();
  int exit_code = 0;
  int outcome = QMM_WINDOW_CLOSED;
  {
    CommandRunner runner(std::move(table), ctx, game_running_check());
    Host host{.ctx = ctx,
              .runner = runner,
              .link = link,
              .settings_module = page_settings_module(ctx.settings()),
              .settings_type = std::string(content_type_for("settings.js")),
              .asset_type = {}};
    const std::string csp = content_security_policy(ctx.settings().service_host);
    const std::string start = kOrigin + options.start_page;
    const UiAsset* bridge = find_ui_asset("bridge.js");
    const std::string bridge_script = bridge != nullptr ? std::string(bridge->text()) : std::string();
    const std::string screenshot = options.screenshot ? from_fs_path(*options.screenshot) : std::string();

    ctx.set_log_sink([link](const LogLine& line) {
      link->evaluate("window.__qmmBridge.event(" + compact_json(Json(std::string(kLogEvent))) + "," +
                     compact_json(log_line_json(line)) + ")");
    });
    std::atomic<int> requested_code{0};
    ctx.set_exit_handler([link, &requested_code](int code) {
      requested_code = code;
      link->close();
    });
    ctx.set_folder_chooser([link](const std::string& title) { return link->choose_folder(title); });

    const qmm_window_host window{
        .abi = QMM_WINDOW_ABI,
        .self = &host,
        .title = "HALCYRON Ver Odevazire",
        .program_name = ctx.settings().identifier.c_str(),
        .start_url = start.c_str(),
        .origin = kOrigin,
        .csp = csp.c_str(),
        .bridge_script = bridge != nullptr ? bridge_script.c_str() : nullptr,
        .screenshot_png = options.screenshot ? screenshot.c_str() : nullptr,
        .background = kPageBackground,
        .zoom_level = saved_zoom(ctx),
        .page_file = page_file,
        .message = page_message,
        .attach = attach,
        .zoom_changed = zoom_changed,
    };
    outcome = run(&window);

    ctx.set_folder_chooser({});
    ctx.set_exit_handler({});
    ctx.set_log_sink({});
    exit_code = requested_code;
    // The runner's destructor lets running commands finish; their replies
    // find the page gone and are dropped.
  }
  switch (outcome) {
    case QMM_WINDOW_CLOSED: return exit_code;
    case QMM_WINDOW_NO_DISPLAY: return std::unexpected("no display");
    case QMM_WINDOW_VIEW_STOPPED: return std::unexpected("the web view stopped");
    default: return std::unexpected("its window module belongs to another build");
  }
}

}  // namespace

int run_window(Context& ctx, CommandTable table, const ShellOptions& options) {
  if (embedded_files()) refresh_menu_entry(ctx);
  if (!has_display(ctx.platform())) {
    // Nothing can be shown here: the address is for a browser elsewhere
    // (or this machine's, once a desktop runs), as `--serve` gives it.
    std::cerr << "No display: the page is served at the address below; open it in a browser.\n";
    return run_browser_bridge(ctx, std::move(table), std::nullopt, false);
  }
  auto run = load_window_module(ctx);
  if (run) {
    auto closed = run_module_window(ctx, *run, table, options);
    if (closed) return *closed;
    explain_fallback(closed.error());
  } else {
    explain_fallback(run.error());
  }
  return run_app_window(ctx, std::move(table), options);
}

}  // namespace qmm
