// The Linux window module: GTK 3 with a WebKitGTK web view showing the
// embedded page from the program's app:// origin. It knows nothing of the
// commands: the program serves the page's files, receives the page's
// messages and sends back scripts to evaluate (window_module.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window/window_module.h"

namespace {

constexpr const char* kMessageChannel = "qmm";

// What outlives the window: worker threads of the program may still post
// scripts after it closed. Its members are only touched on the window thread.
struct FolderRequest {
  void (*done)(void* user, const char* folder);
  void* user;
};

struct PageChannel {
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  std::string screenshot;
  bool failed = false;
  // Folder choosers open now; each is answered once (on teardown with null).
  std::vector<std::pair<GtkFileChooserNative*, FolderRequest>> choosers;
};

struct Shell {
  const qmm_window_host* host;
  std::shared_ptr<PageChannel> channel;
};

struct PendingScript {
  std::shared_ptr<PageChannel> channel;
  std::string script;
};

void evaluate_later(void* window, const char* script, size_t size) {
  auto& channel = *static_cast<std::shared_ptr<PageChannel>*>(window);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingScript*>(data);
        if (pending->channel->view != nullptr)
          webkit_web_view_evaluate_javascript(pending->channel->view, pending->script.data(),
                                              static_cast<gssize>(pending->script.size()), nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      new PendingScript{channel, std::string(script, size)},
      [](gpointer data) { delete static_cast<PendingScript*>(data); });
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  shell->host->message(shell->host->self, text, std::char_traits<char>::length(text));
  g_free(text);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<const Shell*>(data);
  const qmm_window_host* host = shell->host;
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  qmm_window_file file{};
  if (!uri.starts_with(host->origin) || host->page_file(host->self, path != nullptr ? path : "", &file) == 0) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the page: %s", std::string(uri).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The program's files outlive the window, so the stream reads them in place.
  GInputStream* stream = g_memory_input_stream_new_from_data(file.data, static_cast<gssize>(file.size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.size));
  webkit_uri_scheme_response_set_content_type(response, file.content_type);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", host->csp);
  soup_message_headers_append(headers, "Content-Type", file.content_type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the embedded page may be shown; links leave through open_link, and no
// page opens windows of its own.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* shell = static_cast<const Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && std::string_view(uri).starts_with(shell->host->origin)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

void close_window(PageChannel& channel) {
  if (channel.window != nullptr) gtk_widget_destroy(channel.window);
}

// A close asked for by the program, on the window thread: keeps a picture of
// the page first when one was asked for.
gboolean on_close_requested(gpointer data) {
  PageChannel& ch = **static_cast<std::shared_ptr<PageChannel>*>(data);
  if (ch.view == nullptr) return G_SOURCE_REMOVE;
  if (ch.screenshot.empty()) {
    close_window(ch);
    return G_SOURCE_REMOVE;
  }
  webkit_web_view_get_snapshot(
      ch.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        auto* ch = static_cast<PageChannel*>(user);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface != nullptr) {
          gchar* folder = g_path_get_dirname(ch->screenshot.c_str());
          g_mkdir_with_parents(folder, 0755);
          g_free(folder);
          if (cairo_surface_write_to_png(surface, ch->screenshot.c_str()) != CAIRO_STATUS_SUCCESS)
            std::fprintf(stderr, "could not save the screenshot to %s\n", ch->screenshot.c_str());
          cairo_surface_destroy(surface);
        } else {
          std::fprintf(stderr, "could not take a screenshot: %s\n", error != nullptr ? error->message : "unknown");
          g_clear_error(&error);
        }
        close_window(*ch);
      },
      &ch);
  return G_SOURCE_REMOVE;
}

void close_later(void* window) {
  auto& channel = *static_cast<std::shared_ptr<PageChannel>*>(window);
  g_idle_add_full(G_PRIORITY_DEFAULT, on_close_requested, new std::shared_ptr<PageChannel>(channel),
                  [](gpointer data) { delete static_cast<std::shared_ptr<PageChannel>*>(data); });
}

void answer_chooser(PageChannel& channel, GtkFileChooserNative* chooser, const char* folder) {
  for (auto it = channel.choosers.begin(); it != channel.choosers.end(); ++it) {
    if (it->first != chooser) continue;
    const FolderRequest request = it->second;
    channel.choosers.erase(it);
    request.done(request.user, folder);
    g_object_unref(chooser);
    return;
  }
}

struct PendingChooser {
  std::shared_ptr<PageChannel> channel;
  std::string title;
  FolderRequest request;
};

// GTK's own chooser, which goes through the desktop portal where there is one
// (a sandbox, a desktop of another toolkit) and is GTK's dialog elsewhere.
gboolean on_choose_folder(gpointer data) {
  auto* pending = static_cast<PendingChooser*>(data);
  PageChannel& channel = *pending->channel;
  if (channel.window == nullptr) {
    pending->request.done(pending->request.user, nullptr);
    return G_SOURCE_REMOVE;
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(pending->title.c_str(), GTK_WINDOW(channel.window),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  channel.choosers.emplace_back(chooser, pending->request);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer user) {
                     auto* ch = static_cast<PageChannel*>(user);
                     auto* native = GTK_FILE_CHOOSER_NATIVE(dialog);
                     gchar* folder = response == GTK_RESPONSE_ACCEPT
                                         ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))
                                         : nullptr;
                     answer_chooser(*ch, native, folder);
                     g_free(folder);
                   }),
                   &channel);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return G_SOURCE_REMOVE;
}

void choose_folder_later(void* window, const char* title, void (*done)(void* user, const char* folder), void* user) {
  auto& channel = *static_cast<std::shared_ptr<PageChannel>*>(window);
  g_idle_add_full(G_PRIORITY_DEFAULT, on_choose_folder,
                  new PendingChooser{channel, title != nullptr ? title : "", FolderRequest{done, user}},
                  [](gpointer data) { delete static_cast<PendingChooser*>(data); });
}

// Choosers still open when the window went: answered "none".
void answer_open_choosers(PageChannel& channel) {
  while (!channel.choosers.empty()) answer_chooser(channel, channel.choosers.front().first, nullptr);
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* channel = static_cast<PageChannel*>(data);
  channel->failed = true;
  close_window(*channel);
  return TRUE;
}

// Variables set for the start of the view only; see qmm_window_run.
class StartupEnvironment {
 public:
  struct Variable {
    const char* name;
    const char* value;
  };
  explicit StartupEnvironment(std::initializer_list<Variable> variables) {
    for (const Variable& v : variables) {
      if (g_getenv(v.name) != nullptr) continue;
      g_setenv(v.name, v.value, TRUE);
      set_.push_back(v.name);
    }
  }
  StartupEnvironment(const StartupEnvironment&) = delete;
  StartupEnvironment& operator=(const StartupEnvironment&) = delete;
  void restore() {
    for (const char* name : set_) g_unsetenv(name);
    set_.clear();
  }

 private:
  std::vector<const char*> set_;
};

WebKitWebView* make_view(Shell& shell) {
  // The page keeps nothing in the browser's storage, so an ephemeral context
  // spares the disk caches and their memory. One small page: no page cache
  // or memory caches beyond what it needs.
  //
  // The web process's footprint is a few tens of megabytes: past a limit
  // just above it, it drops its caches and collects garbage early rather
  // than grow with what the page did before.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 64);
  // The strict threshold first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, &shell, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (shell.host->bridge_script != nullptr) {
    std::string only_our_page = std::string(shell.host->origin) + "*";
    const gchar* allow[] = {only_our_page.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(shell.host->bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  const std::string signal = std::string("script-message-received::") + kMessageChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler(content, kMessageChannel);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GdkRGBA background;
  if (shell.host->background != nullptr && gdk_rgba_parse(&background, shell.host->background))
    webkit_web_view_set_background_color(view, &background);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shell.channel.get());
  return view;
}

// The window's first and smallest sizes: 440 x 680 and 400 x 520 logical
// pixels, or the monitor's work area where that is smaller (a Steam Deck's
// 1280 x 800 at a scale of 2 leaves 640 x 400 minus its panels), so Play and
// the footer are always on the screen; the page scrolls below 400 x 520.
void fit_window_to_monitor(GtkWindow* window) {
  int width = 440, height = 680, min_width = 400, min_height = 520;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width > 0 && area.height > 0) {
      width = std::min(width, area.width);
      height = std::min(height, area.height);
      min_width = std::min(min_width, area.width);
      min_height = std::min(min_height, area.height);
    }
  }
  gtk_window_set_default_size(window, width, height);
  GdkGeometry minimum{};
  minimum.min_width = min_width;
  minimum.min_height = min_height;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
}

constexpr double kZoomStep = 1.1;
constexpr double kZoomMin = 0.5;
constexpr double kZoomMax = 3.0;

// Ctrl + and Ctrl - zoom the page in and out, Ctrl 0 back to 100 %; the
// program keeps the level for the next start.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  const auto* shell = static_cast<const Shell*>(data);
  WebKitWebView* view = shell->channel->view;
  if (view == nullptr) return FALSE;
  const double now = webkit_web_view_get_zoom_level(view);
  double next = now;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: next = std::min(kZoomMax, now * kZoomStep); break;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract: next = std::max(kZoomMin, now / kZoomStep); break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: next = 1.0; break;
    default: return FALSE;
  }
  // Steps land back on 100 % rather than a hair beside it.
  if (std::abs(next - 1.0) < 0.01) next = 1.0;
  if (next != now) {
    webkit_web_view_set_zoom_level(view, next);
    if (shell->host->zoom_changed != nullptr) shell->host->zoom_changed(shell->host->self, next);
  }
  return TRUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int qmm_window_run(const qmm_window_host* host) {
  if (host == nullptr || host->abi != QMM_WINDOW_ABI) return QMM_WINDOW_BAD_ABI;
  // Settings WebKit and JavaScriptCore read only from the environment. They
  // are set before GTK and WebKit start threads of their own (the program's
  // own workers are idle until the page calls them) and taken out of ours
  // again once the view and its web process have started, so that no program
  // started later (a browser for a link, Steam) inherits them. A value the
  // player set is left alone.
  //
  // JSC_useJIT: the page is one small screen of plain scripts: the
  // interpreter runs it fast enough, and the web process saves the JIT's code
  // and its memory (about 10 MB).
  //
  // WEBKIT_DISABLE_DMABUF_RENDERER: with hardware acceleration off, the web
  // process paints on the processor either way; without the DMA-BUF renderer
  // it hands the window plain shared-memory pictures, and the window process
  // spares the buffer import setup it would otherwise make with the graphics
  // driver (about 5 MB). It is the path WebKit itself takes on drivers
  // without DMA-BUF support, on X11 and Wayland alike; WebKit reads it when
  // the view is made.
  StartupEnvironment environment({{"JSC_useJIT", "0"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}});
  if (!gtk_init_check(nullptr, nullptr)) {
    environment.restore();
    return QMM_WINDOW_NO_DISPLAY;
  }
  g_set_prgname(host->program_name);

  auto channel = std::make_shared<PageChannel>();
  if (host->screenshot_png != nullptr) channel->screenshot = host->screenshot_png;
  Shell shell{host, channel};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), host->title);
  fit_window_to_monitor(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* ch = static_cast<PageChannel*>(data);
                     ch->view = nullptr;
                     ch->window = nullptr;
                     gtk_main_quit();
                   }),
                   channel.get());

  WebKitWebView* view = make_view(shell);
  if (host->zoom_level >= kZoomMin && host->zoom_level <= kZoomMax)
    webkit_web_view_set_zoom_level(view, host->zoom_level);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), &shell);
  channel->window = window;
  channel->view = view;

  std::shared_ptr<PageChannel> handle = channel;
  const qmm_window_control control{.window = &handle,
                                   .evaluate = evaluate_later,
                                   .close = close_later,
                                   .choose_folder = choose_folder_later};
  host->attach(host->self, &control);
  webkit_web_view_load_uri(view, host->start_url);
  environment.restore();
  gtk_widget_show_all(window);
  gtk_main();
  host->attach(host->self, nullptr);
  // Nothing new is asked now: the choosers still queued find the window gone
  // and answer "none", as do those still open.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  answer_open_choosers(*channel);

  return channel->failed ? QMM_WINDOW_VIEW_STOPPED : QMM_WINDOW_CLOSED;
}
