// The Linux window: GTK 3 with a WebKitGTK web view showing the embedded page
// from app://main/. The page talks to the command table through a script
// message channel; replies and progress lines come back as scripts evaluated
// on the window thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>

#include "app/bridge_protocol.h"
#include "app/invoke.h"
#include "app/shell.h"
#include "app/ui_assets.h"
#include "base/paths.h"

namespace qmm {

namespace {

constexpr const char* kOrigin = "app://main/";
// The signal name in make_view spells this channel out again as "::qmm"; the two must stay equal
// or messages go unheard.
constexpr const char* kMessageChannel = "qmm";

// What outlives the window: worker threads may still hold it when their
// reply arrives after the window closed. Its members other than exit_code
// are only touched on the window thread.
struct PageChannel {
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  std::optional<std::filesystem::path> screenshot;
  // Atomic because the exit handler stores it on whatever thread calls it, while run_window reads
  // it on the window thread.
  std::atomic<int> exit_code{0};
  // Set when the web process ends by itself; run_window then returns 1 whatever exit_code holds.
  bool failed = false;
};

// Lives on run_window's stack inside the block that runs the loop. WebKit callbacks hold plain
// pointers to it, and settings_module is streamed in place, so it must stay put until the loop
// ends.
struct Shell {
  Context& ctx;
  CommandRunner& runner;
  std::shared_ptr<PageChannel> channel;
  std::string csp;
  std::string settings_module;
};

// Owns a share of the channel, so the test for a closed view is valid however late the script gets
// its turn.
struct PendingScript {
  std::shared_ptr<PageChannel> channel;
  std::string script;
};

// Queues `script` for the window thread; from any thread.
void run_in_page(const std::shared_ptr<PageChannel>& channel, std::string script) {
  // g_idle_add_full may be called from any thread and moves the work to the main loop. The last
  // argument frees the PendingScript when the source is removed, whether or not it ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingScript*>(data);
        // The window's destroy handler nulls view, so a script that arrives later is dropped.
        if (pending->channel->view != nullptr)
          webkit_web_view_evaluate_javascript(pending->channel->view, pending->script.data(),
                                              static_cast<gssize>(pending->script.size()), nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      new PendingScript{channel, std::move(script)}, [](gpointer data) { delete static_cast<PendingScript*>(data); });
}

// Both arguments are written as JSON, which the script reads as literals: id 7 becomes
// window.__qmmBridge.reply(7,{...}).
void deliver_reply(const std::shared_ptr<PageChannel>& channel, const Json& id, const Reply& reply) {
  run_in_page(channel, "window.__qmmBridge.reply(" + compact_json(id) + "," + compact_json(reply_envelope(reply)) + ")");
}

// A message from the page: {"id": ..., "name": "...", "args": {...}} as text.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // The call is used after text is freed, so it must own its strings.
  auto call = read_window_call(text);
  g_free(text);
  if (!call) return;
  // args holds either the arguments or a ready refusal; a refusal is answered at once and does not
  // reach the runner.
  if (auto* refused = std::get_if<Reply>(&call->args)) {
    deliver_reply(shell->channel, call->id, *refused);
    return;
  }
  // Inline commands (launch_args) answer right here on the window thread.
  shell->runner.call(call->name, std::get<nlohmann::json>(call->args),
                     [channel = shell->channel, id = call->id](Reply reply) { deliver_reply(channel, id, reply); });
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<const Shell*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path != nullptr ? raw_path : "";
  std::string_view bytes;
  std::string type;
  // The settings module is generated at run time, so its path is tested before the embedded table.
  // The origin is tested as well, since the handler is registered for the whole app scheme and the
  // path alone does not show the host.
  if (uri.starts_with(kOrigin) && names_page_settings(path)) {
    bytes = shell->settings_module;
    type = content_type_for("settings.js");
  } else if (const UiAsset* asset = uri.starts_with(kOrigin) ? find_ui_asset(path) : nullptr; asset != nullptr) {
    bytes = asset->text();
    type = content_type_for(asset->path);
  } else {
    // An unknown path fails the load with an error instead of returning a page with a 404 status.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the page: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Both sources outlive the window, so the stream can read them in place.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The response takes ownership of these headers, so unlike response and stream they are not
  // released here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", shell->csp.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the embedded page may be shown; links leave through open_link, and no
// page opens windows of its own.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Applies to the first load too, so the start address must begin with kOrigin.
      if (uri != nullptr && std::string_view(uri).starts_with(kOrigin)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // FALSE leaves other decisions, such as those about responses, to WebKit's default handling;
    // TRUE above means the decision was made here.
    default:
      return FALSE;
  }
}

// Destroying the window runs its destroy handler, which nulls both pointers and quits the loop. A
// second call therefore does nothing.
void close_window(PageChannel& channel) {
  if (channel.window != nullptr) gtk_widget_destroy(channel.window);
}

// exit_app on the window thread: keeps a picture of the page first when the
// dev executable asked for one.
gboolean on_exit_requested(gpointer data) {
  auto* channel = static_cast<std::shared_ptr<PageChannel>*>(data);
  PageChannel& ch = **channel;
  // The window may have closed between the request and this turn of the loop.
  if (ch.view == nullptr) return G_SOURCE_REMOVE;
  if (!ch.screenshot) {
    close_window(ch);
    return G_SOURCE_REMOVE;
  }
  // The snapshot is asynchronous, so closing waits for its callback. The idle source's share of
  // the channel is freed on return; &ch stays valid because run_window keeps its own share until
  // the loop is over.
  webkit_web_view_get_snapshot(
      ch.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        auto* ch = static_cast<PageChannel*>(user);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface != nullptr) {
          std::error_code ignored;
          // A failure here is ignored because the write below reports it. For a bare "page.png"
          // the parent is empty, no folder is made and the file goes to the current directory.
          std::filesystem::create_directories(ch->screenshot->parent_path(), ignored);
          if (cairo_surface_write_to_png(surface, ch->screenshot->c_str()) != CAIRO_STATUS_SUCCESS)
            std::cerr << "could not save the screenshot to " << display_path(*ch->screenshot) << '\n';
          cairo_surface_destroy(surface);
        } else {
          std::cerr << "could not take a screenshot: " << (error != nullptr ? error->message : "unknown") << '\n';
          g_clear_error(&error);
        }
        // Reached with or without a picture, so a failed snapshot cannot keep the program open.
        close_window(*ch);
      },
      &ch);
  return G_SOURCE_REMOVE;
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* channel = static_cast<PageChannel*>(data);
  channel->failed = true;
  close_window(*channel);
  return TRUE;
}

// Context and content manager are set up first because the view accepts them only at construction.
// The returned view has a floating reference, which the window's container takes over.
WebKitWebView* make_view(Shell& shell) {
  // The page keeps nothing in the browser's storage, so an ephemeral context
  // spares the disk caches and their memory. One small page: no page cache
  // or memory caches beyond what it needs.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // No destroy notify is given: the Shell belongs to run_window and must outlive requests made
  // through this context.
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, &shell, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const UiAsset* bridge = find_ui_asset("bridge.js");
  if (bridge != nullptr) {
    const std::string source(bridge->text());
    const gchar* only_our_page[] = {"app://main/*", nullptr};
    // Injected at document start, so window.__qmmBridge can exist before the page's own scripts
    // run, and limited to the top frame of our origin.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_our_page, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // Connected before the channel is registered, so no message can arrive without a listener.
  g_signal_connect(content, "script-message-received::qmm", G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler(content, kMessageChannel);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  // The view holds its own references to both, so the local ones are released.
  g_object_unref(content);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shell.channel.get());
  return view;
}

void explain_failure(const Context& ctx, std::string_view why) {
  std::cerr << "The window cannot start (" << why << "); `--serve` shows the page in a browser and works "
            << "without a display.\n"
            << shell_failure_message(ctx.settings().service_host) << '\n';
}

}  // namespace

int run_window(Context& ctx, CommandTable table, const ShellOptions& options) {
  // gtk_init would end the process without a display; the check variant lets the caller get exit
  // code 1 and an explanation.
  if (!gtk_init_check(nullptr, nullptr)) {
    explain_failure(ctx, "no display");
    return 1;
  }
  // The desktop entry is named after the identifier; desktops match the
  // window to it (and to its icon) by this name.
  g_set_prgname(ctx.settings().identifier.c_str());

  // Declared outside the block because failed and exit_code are read after the runner and the
  // Shell are destroyed.
  auto channel = std::make_shared<PageChannel>();
  channel->screenshot = options.screenshot;
  int code = 0;
  {
    CommandRunner runner(std::move(table), ctx, game_running_check());
    Shell shell{ctx, runner, channel, content_security_policy(ctx.settings().service_host),
                page_settings_module(ctx.settings())};

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "main");
    gtk_window_set_role(GTK_WINDOW(window), "main");
    gtk_window_set_title(GTK_WINDOW(window), "HALCYRON Ver Odevazire");
    gtk_window_set_default_size(GTK_WINDOW(window), 440, 680);
    GdkGeometry minimum{};
    minimum.min_width = 400;
    minimum.min_height = 520;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // The one place that quits the loop: closing by the user, exit_app and a dead web process all
    // end here. The pointers are nulled so that queued scripts and exit requests see a closed
    // window.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* ch = static_cast<PageChannel*>(data);
                       ch->view = nullptr;
                       ch->window = nullptr;
                       gtk_main_quit();
                     }),
                     channel.get());

    WebKitWebView* view = make_view(shell);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Set before the sinks and the page load below, since run_in_page drops scripts while view is
    // null.
    channel->window = window;
    channel->view = view;

    // Log lines may come from worker threads, so they take the same queue as replies.
    ctx.set_log_sink([channel](const LogLine& line) {
      run_in_page(channel, "window.__qmmBridge.event(" + compact_json(Json(std::string(kLogEvent))) + "," +
                               compact_json(log_line_json(line)) + ")");
    });
    // The code is stored before the close is queued: an exit with 3 stores 3, the window closes,
    // and run_window returns 3. The heap-allocated shared_ptr gives the idle source its own share
    // of the channel.
    ctx.set_exit_handler([channel](int exit_code) {
      channel->exit_code = exit_code;
      g_idle_add_full(G_PRIORITY_DEFAULT, on_exit_requested, new std::shared_ptr<PageChannel>(channel),
                      [](gpointer data) { delete static_cast<std::shared_ptr<PageChannel>*>(data); });
    });

    const std::string start = kOrigin + options.start_page;
    // Loaded once the handlers are in place, so the page's first command can already log or exit.
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(window);
    gtk_main();

    // ctx belongs to the caller and outlives this window, so it must not keep functions that post
    // to a loop that has ended.
    ctx.set_exit_handler({});
    ctx.set_log_sink({});
    // The runner's destructor lets running commands finish; their replies
    // find the page gone and are dropped.
  }
  // Tested before exit_code, which is still 0 if the web process died without an exit request. A
  // window closed by the user also leaves 0, and that is returned as success.
  if (channel->failed) {
    explain_failure(ctx, "the web view stopped");
    return 1;
  }
  code = channel->exit_code;
  return code;
}

}  // namespace qmm
