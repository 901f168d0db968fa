/*
 * Serves the embedded page, command calls and progress lines over HTTP on the loopback address. A
 * gate runs ahead of routing and refuses requests with a foreign host or origin or without the
 * secret; past it, a call goes to the command runner, an event stream drains its own queue, and
 * other GETs are answered from the page table. Log lines enter through the context's sink and wake
 * the server threads that wait on those queues. bind() has to succeed before url() or serve(),
 * because the port is part of the address, the cookie name and the gate's checks.
 */
#include "app/bridge_http.h"

#include <httplib.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "app/invoke.h"
#include "app/ui_assets.h"
#include "base/paths.h"

namespace qmm {

namespace {

// Longest silence on an event stream. The comment sent after it lets a vanished browser show up as
// a failed write.
constexpr std::chrono::seconds kKeepAliveComment{15};

// Keeps a missing header apart from an empty one: the gate lets a missing Origin through but
// refuses an empty one.
std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

void set_page_headers(httplib::Response& res, const Context& ctx) {
  res.set_header("Content-Security-Policy", content_security_policy(ctx.settings().service_host));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
}

void answer_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

std::shared_ptr<LogFanout::Stream> LogFanout::open() {
  std::lock_guard<std::mutex> guard(mutex_);
  // An open stream occupies one server thread, so the limit of 8 leaves 24 of the 32 for calls and
  // page files. Null is also returned once shutdown has begun.
  if (stopping_ || streams_.size() >= kMaxStreams) return nullptr;
  auto stream = std::make_shared<Stream>();
  streams_.insert(stream);
  return stream;
}

void LogFanout::close(const std::shared_ptr<Stream>& stream) {
  std::lock_guard<std::mutex> guard(mutex_);
  streams_.erase(stream);
}

void LogFanout::publish(const std::string& event) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& stream : streams_) {
      // A full queue loses its oldest event before the new one is added, so its length stays at
      // 1000 and publishing does not wait for a slow reader.
      if (stream->queued.size() >= kMaxQueued) stream->queued.pop_front();
      stream->queued.push_back(event);
    }
  }
  // The streams share one condition variable, so every waiter is woken and checks its own queue
  // again.
  changed_.notify_all();
}

std::optional<std::deque<std::string>> LogFanout::next(Stream& stream, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping too, so events queued between two calls are returned
  // at once.
  changed_.wait_for(lock, wait, [&] { return stopping_ || !stream.queued.empty(); });
  // Shutdown comes before delivery: events still queued at this point are dropped.
  if (stopping_) return std::nullopt;
  std::deque<std::string> batch;
  // Swapping empties the queue while the lock is held; the caller then writes to the socket
  // without holding it.
  batch.swap(stream.queued);
  return batch;
}

void LogFanout::shut_down() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the mutex, so a thread that has just tested its predicate cannot fall asleep and
    // miss the wake-up. Nothing resets it, so a stopped fanout stays stopped.
    stopping_ = true;
  }
  changed_.notify_all();
}

HttpBridge::HttpBridge(Context& ctx, CommandRunner& runner, BridgeSecret secret)
    : ctx_(ctx), runner_(runner), secret_(std::move(secret)), server_(std::make_unique<httplib::Server>()) {
  // Browsers keep up to six connections open and the page calls several
  // commands at once, each waiting for its reply on a server thread.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_payload_max_length(kMaxBody);
  // An idle connection also holds a server thread; two seconds gives it back soon.
  server_->set_keep_alive_timeout(2);
  install_routes();
}

HttpBridge::~HttpBridge() {
  stop();
  // The sink installed by serve() captures this object, so it must be gone before the members are
  // destroyed.
  ctx_.set_log_sink({});
}

std::expected<std::uint16_t, std::string> HttpBridge::bind(std::uint16_t port) {
  int bound = -1;
  if (port == 0) {
    bound = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  // A taken fixed port leaves -1 here and bind_to_any_port reports failure as a negative number,
  // so one test covers both.
  if (bound <= 0) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port));
  port_ = static_cast<std::uint16_t>(bound);
  return port_;
}

std::string HttpBridge::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + secret_.value;
}

void HttpBridge::serve() {
  ctx_.set_log_sink([this](const LogLine& line) {
    // One server-sent event: a name line, a data line and the blank line that ends it. JSON
    // escapes line breaks inside the message, so a message cannot end the event early.
    fanout_.publish("event: " + std::string(kLogEvent) + "\ndata: " + compact_json(log_line_json(line)) + "\n\n");
  });
  server_->listen_after_bind();
  ctx_.set_log_sink({});
}

void HttpBridge::stop() {
  // The fanout goes first: stream threads may sleep in next() for up to 15 seconds, and serve()
  // cannot return until they finish.
  fanout_.shut_down();
  server_->stop();
}

void HttpBridge::install_routes() {
  // Every request proves itself before any handler runs, and before a body is read.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // httplib hands out copies; they live here while the gate looks at them.
    std::optional<std::string> query;
    // The address may carry the secret on a GET alone; a POST has to use the header or the cookie.
    if (req.method == "GET" && req.has_param("token")) query = req.get_param_value("token");
    const std::string host = req.get_header_value("Host");
    const auto origin = header(req, "Origin");
    const auto secret = header(req, "X-QMM-Secret");
    const auto cookie = header(req, "Cookie");
    const Gate gate = check_bridge_request({.host = host,
                                            .origin = origin,
                                            .secret_header = secret,
                                            .cookie_header = cookie,
                                            .secret_query = query},
                                           port_, secret_);
    if (gate == Gate::pass) return httplib::Server::HandlerResponse::Unhandled;
    // Each refusal gets the same answer, so the reply does not tell which check failed.
    answer_text(res, 403, "forbidden");
    return httplib::Server::HandlerResponse::Handled;
  });

  server_->Post(R"(/call/([A-Za-z0-9_]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    Json args = Json::object();
    // An empty body counts as {}. With exceptions off, broken JSON becomes a discarded value,
    // which has to be tested before is_object() to get its own message.
    if (!req.body.empty()) args = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    Reply reply = args.is_discarded()         ? Reply{Reply::Kind::argument_error, Json("the arguments are not JSON")}
                  : !args.is_object()         ? not_an_object_reply(name, args)
                                              : runner_.call_sync(name, nlohmann::json(args));
    res.set_header("Cache-Control", "no-store");
    // No status is set, so failed commands also travel as HTTP 200 and the envelope's kind tells
    // them apart.
    res.set_content(compact_json(reply_envelope(reply)), "application/json");
  });

  server_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto stream = fanout_.open();
    if (!stream) return answer_text(res, 503, "too many event streams");
    res.set_header("Cache-Control", "no-store");
    bool greeted = false;
    // httplib calls the provider repeatedly until it reports done or a write fails, so `greeted`
    // lives in the mutable closure. The second callback runs when the response ends either way and
    // frees the stream's slot; without it, eight closed tabs would block new streams.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, greeted](std::size_t, httplib::DataSink& sink) mutable {
          if (!greeted) {
            greeted = true;
            // A line with a leading colon is a comment that EventSource ignores. It goes out at
            // once instead of after the first wait.
            const std::string hello = ": " + std::string(kLogEvent) + "\n\n";
            return sink.write(hello.data(), hello.size());
          }
          auto batch = fanout_.next(*stream, kKeepAliveComment);
          if (!batch) {
            sink.done();
            return true;
          }
          if (batch->empty()) batch->push_back(": keep-alive\n\n");
          for (const std::string& event : *batch)
            if (!sink.write(event.data(), event.size())) return false;
          return true;
        },
        [this, stream](bool) { fanout_.close(stream); });
  });

  // httplib tries routes in the order they were added, so this catch-all must stay behind /events.
  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("token")) {
      // The secret arrives once in the address; from here on the browser
      // keeps it as a cookie only our own pages send, and the address bar
      // forgets it.
      res.set_header("Set-Cookie",
                     secret_.cookie_name(port_) + "=" + secret_.value + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_header("Cache-Control", "no-store");
      // Back to the same page without the secret; anything else goes to the
      // start page, so the address can never send the browser elsewhere.
      const UiAsset* target = find_ui_asset(req.path);
      // The target is rebuilt from the table's own path: "//index.html" leads to "/index.html",
      // not to a host of that name. Status 303 makes the browser follow with a GET.
      res.set_redirect(target != nullptr && req.path != "/" ? "/" + std::string(target->path) : "/", 303);
      return;
    }
    // Tested before the table, so the generated module wins over an embedded file of the same
    // name.
    if (names_page_settings(req.path)) {
      set_page_headers(res, ctx_);
      res.set_content(page_settings_module(ctx_.settings()), std::string(content_type_for("settings.js")));
      return;
    }
    const UiAsset* asset = find_ui_asset(req.path);
    if (asset == nullptr) return answer_text(res, 404, "not found");
    set_page_headers(res, ctx_);
    res.set_content(std::string(asset->text()), std::string(content_type_for(asset->path)));
  });
}

namespace {

// Opens the page through a small file that forwards the browser to the
// address: the secret then never appears on a command line, which every user
// of the machine can read.
void open_in_browser(Context& ctx, const std::string& url, const std::filesystem::path& forwarder) {
  std::error_code ec;
  {
    // Created empty and narrowed to its owner first; the address with the secret is written after
    // that.
    std::ofstream create(forwarder, std::ios::trunc);
  }
  std::filesystem::permissions(forwarder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
  if (ec) return;
  {
    std::ofstream out(forwarder, std::ios::trunc);
    out << "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" << url << "\">"
        << "<title>HALCYRON Ver Odevazire</title><p><a href=\"" << url << "\">Open HALCYRON Ver Odevazire</a></p>\n";
    // Flushing here reveals a failed write before the browser is sent to an incomplete file.
    if (!out.flush()) return;
  }
  auto opened = ctx.platform().run_and_wait("xdg-open", {from_fs_path(forwarder)});
  if (!opened || *opened != 0)
    std::cerr << "Could not open a browser; open the address above yourself.\n";
}

// The port in the name keeps bridges running side by side from sharing a forwarder. An empty path
// means no place was found, and the caller then opens no browser.
std::filesystem::path forwarder_path(const Context& ctx, std::uint16_t port) {
  const std::string name = "quorvale-mod-manager-" + std::to_string(port) + ".html";
  if (auto runtime = ctx.platform().env("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
    return to_fs_path(*runtime) / to_fs_path(name);
  if (auto data = ctx.platform().roaming_app_data()) return *data / to_fs_path(ctx.settings().identifier) / to_fs_path(name);
  return {};
}

}  // namespace

int run_browser_bridge(Context& ctx, CommandTable table, std::optional<std::uint16_t> port, bool open) {
  auto secret = make_bridge_secret();
  if (!secret) {
    std::cerr << "cannot read the system's random source for the bridge secret\n";
    return 1;
  }
  CommandRunner runner(std::move(table), ctx, game_running_check());
  HttpBridge bridge(ctx, runner, *secret);
  auto bound = bridge.bind(port.value_or(0));
  if (!bound) {
    std::cerr << bound.error() << '\n';
    return 1;
  }

  // Atomic because the exit handler may run on another thread than the one returning the code.
  std::atomic<int> exit_code{0};
  ctx.set_exit_handler([&](int code) {
    exit_code = code;
    bridge.stop();
  });
  // Flushed because serve() blocks, and a program reading this through a pipe needs the address
  // now.
  std::cout << bridge.url() << '\n' << std::flush;

  std::filesystem::path forwarder;
  std::jthread opener;
  if (open) {
    forwarder = forwarder_path(ctx, *bound);
    if (!forwarder.empty()) {
      std::error_code ignored;
      std::filesystem::create_directories(forwarder.parent_path(), ignored);
      // Runs beside serve(), since the launcher is waited for while the page already needs
      // answers.
      opener = std::jthread([&] { open_in_browser(ctx, bridge.url(), forwarder); });
    }
  }
  bridge.serve();
  // The handler refers to locals of this function, so it is removed before they go away.
  ctx.set_exit_handler({});
  // Joined before the removal below; otherwise the opener could write the file again afterwards.
  if (opener.joinable()) opener.join();
  if (!forwarder.empty()) {
    std::error_code ignored;
    std::filesystem::remove(forwarder, ignored);
  }
  return exit_code;
}

}  // namespace qmm
