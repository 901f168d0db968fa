// The browser bridge's server: Asio accepts connections, and each session
// serves calls one after another or holds the event stream. The request
// rules (routes, the secret, the origin checks) live in bridge_protocol; this
// file keeps the server, its sessions and the run loop together, longer than
// most, because the sessions reach into the server's private state.
#include "app/bridge/bridge_http.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <iostream>
#include <list>
#include <set>
#include <variant>
#include <vector>

#include "app/os_shell.h"
#include "app/invoke.h"
#include "app/bridge/ui_assets.h"
#include "commands/decode.h"

namespace qmm {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A request's body must follow its headers within this time, and a reply
// must be taken by the client within this time.
constexpr std::chrono::seconds kBodyTime{30};
constexpr std::chrono::seconds kWriteTime{30};
constexpr std::chrono::seconds kKeepAliveComment{15};
// After a last reply, what the client still sends is read and dropped for a
// while, so a refusal sent before a body was read reaches the client instead
// of being lost to a reset connection.
constexpr std::chrono::seconds kLingerTime{2};
// With the 16 KiB reads of drain, 256 full reads reach this ceiling exactly and the next byte
// closes the connection.
constexpr std::size_t kMaxLinger = 4 * 1024 * 1024;

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// Tells an absent header (nullopt) from an empty one. The view points into the request and must
// not outlive it.
std::optional<std::string_view> field(const Request& req, std::string_view name) {
  const auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return view(it->value());
}

// field hands over a single value, so with a repeated header the gate could not know which one
// counts. This result goes to it as a separate input.
bool repeats_a_gate_header(const Request& req) {
  for (std::string_view name : kGateHeaders)
    if (req.count(beast::string_view(name.data(), name.size())) > 1) return true;
  return false;
}

// Version 11 is Beast's notation for HTTP/1.1. The length and connection headers are left to
// respond, which sets them just before writing.
Response text_response(http::status status, std::string_view text) {
  Response res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::string(text) + "\n";
  return res;
}

Response json_response(const Json& value) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = compact_json(value);
  return res;
}

// The reply to one call's body, or the argument error that keeps it from
// reaching a command.
std::variant<nlohmann::json, Reply> call_arguments(const std::string& command, const std::string& body) {
  // A call without a body is a call without arguments and skips the parser.
  if (body.empty()) return nlohmann::json::object();
  auto parsed = parse_call_args(command, body);
  if (auto* refused = std::get_if<ArgumentError>(&parsed))
    return Reply{Reply::Kind::argument_error, Json(refused->text)};
  auto& args = std::get<nlohmann::json>(parsed);
  // A discarded value is nlohmann's mark for text that did not parse. It is tested before
  // is_object, because it is not an object either and would get the reply meant for valid JSON of
  // another type.
  if (args.is_discarded()) return Reply{Reply::Kind::argument_error, Json("the arguments are not JSON")};
  if (!args.is_object()) return not_an_object_reply(command, Json(args));
  return std::move(args);
}

}  // namespace

// The state the sessions share and the io_context they run on. serve runs that context on one
// thread; log lines, command replies and stop requests are posted to it, so the plain members need
// no lock. A stop closes the acceptor and the idle connections, then lets the context run dry once
// the calls in flight are answered.
class HttpBridge::Server {
 public:
  class Session;

  Server(Context& ctx, CommandRunner& runner, BridgeSecret secret, BridgeOptions options)
      : ctx(ctx), runner(runner), secret(std::move(secret)), options(options) {
    if (auto ticket_value = make_bridge_secret()) ticket = ticket_value->value;
  }

  void accept();
  void begin_stop();
  void arm_lifetime(std::chrono::milliseconds after);
  void stream_opened();
  void stream_closed(const std::shared_ptr<Session>& stream);
  void close_oldest_unproved();
  void call_replied();
  void publish(std::string event);

  // Borrowed, like the runner: both must outlive the server.
  Context& ctx;
  CommandRunner& runner;
  const BridgeSecret secret;
  std::string ticket;  // empty when the system could not make one: no opening address works then
  const BridgeOptions options;
  // 0 until bind succeeds, then the port really in use; the gate and the opening address depend on
  // it.
  std::uint16_t port = 0;

  // Declared before the acceptor and the timers built on it, so it is destroyed after them.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer lifetime{ioc};
  // Keeps run from returning while nothing is pending. begin_stop drops it, or call_replied if
  // calls were still in flight.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::atomic<bool> ended_by_itself{false};

  // Everything below is used on the I/O thread only.
  bool stopping = false;
  // Set by the first successful trade and never cleared, so the opening address works once.
  bool ticket_spent = false;
  // Calls given to the runner whose replies have not yet come back to the I/O thread.
  std::size_t calls_in_flight = 0;
  // Weak, because a session lives through the handlers it has pending; dead entries are pruned at
  // the next accept.
  std::list<std::weak_ptr<Session>> sessions;  // in the order they were accepted
  // Owns the sessions that hold an event stream; while it is not empty, the lifetime timer cannot
  // end the server.
  std::set<std::shared_ptr<Session>> streams;
};

// One connection: requests one after another (keep-alive), or, once it asks
// for /events, the event stream until either side closes it.
class HttpBridge::Server::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)), ping_(server.ioc) {}

  // Starts one round of header, gate, body and reply; respond comes back here when the connection
  // is kept alive.
  void read_header() {
    busy_ = false;
    // A parser handles one message, so each request gets a new one. buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kMaxHeader);
    parser_->body_limit(kMaxBody);
    // This limit also covers the idle wait between two requests on a kept-alive connection.
    stream_.expires_after(server_.options.header_time);
    // The shared pointer in the handler keeps the session alive during the operation; once no
    // handler or set holds one, the session is destroyed.
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  // Whether the connection has shown the secret (or traded the ticket).
  bool proved() const { return proved_; }
  // True from the parsed header until the next header read or the start of a stream, so a stop can
  // tell a connection owed a reply from an idle one.
  bool busy() const { return busy_; }

  void close() {
    if (closed_) return;
    // Set before anything is cancelled: the handlers of cancelled operations still run, and
    // several of them call close again.
    closed_ = true;
    beast::error_code ignored;
    ping_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    // Takes the session out of the stream set, so no later event reaches it and the last one to
    // leave can arm the lifetime timer.
    if (streaming_) server_.stream_closed(shared_from_this());
  }

  void push_event(const std::string& event) {
    // A slow page loses its oldest waiting event instead of growing the queue without bound. The
    // event being written has already left the queue and is not affected.
    if (queued_.size() >= kMaxQueuedEvents) queued_.pop_front();
    queued_.push_back(event);
    write_events();
  }

 private:
  // Owns its strings, so it can travel through the asynchronous body read and outlast the views
  // taken from the request.
  struct Target {
    Route route;
    std::string command;
    std::string path;
  };

  // Decides from the headers alone. The gate runs before the server's state is revealed and before
  // a body is read, so a request that fails it costs no more than its headers.
  void on_header(beast::error_code ec) {
    if (ec == http::error::header_limit)
      return refuse(http::status::request_header_fields_too_large, "headers too large");
    // A declared length over the limit fails as the headers are read.
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "request body too large");
    // Timeouts, clients that hang up between requests and malformed headers end here without a
    // reply.
    if (ec || closed_) return close();
    busy_ = true;
    const Request& req = parser_->get();
    const RouteMatch match = route_request(view(req.method_string()), view(req.target()));
    const Gate gate = check_bridge_request({.host = field(req, "Host").value_or(""),
                                            .origin = field(req, "Origin"),
                                            .fetch_site = field(req, "Sec-Fetch-Site"),
                                            .fetch_mode = field(req, "Sec-Fetch-Mode"),
                                            .fetch_dest = field(req, "Sec-Fetch-Dest"),
                                            .secret_header = field(req, "X-QMM-Secret"),
                                            .repeated = repeats_a_gate_header(req)},
                                           match.route, server_.port, server_.secret);
    if (gate == Gate::repeated_header) return refuse(http::status::bad_request, "bad request");
    if (gate != Gate::pass) return refuse(http::status::forbidden, "forbidden");
    if (server_.stopping) return refuse(http::status::service_unavailable, "the companion is closing");
    // A page request proves nothing, and a ticket trade counts only once the ticket has matched,
    // in trade_ticket. Unproved connections are the ones close_oldest_unproved may drop.
    if (match.route == Route::call || match.route == Route::events) proved_ = true;
    if (match.route == Route::events) return start_event_stream();

    // The body is read only now that the request has proved itself, and no
    // more of it than the limit, whatever its framing.
    if (!plain_content_encoding(field(req, "Content-Encoding")))
      return refuse(http::status::unsupported_media_type, "compressed bodies are not accepted");
    // A chunked body declares no length and passes here; the parser's body limit stops it in
    // read_body.
    if (const auto length = parser_->content_length(); length && *length > kMaxBody)
      return refuse(http::status::payload_too_large, "request body too large");
    Target target{.route = match.route, .command = std::string(match.command), .path = std::string(match.path)};
    // Already true for a request without a body, which then needs neither the read nor its
    // deadline.
    if (parser_->is_done()) return handle(std::move(target));
    const bool continue_expected = field(req, "Expect").has_value();
    // One deadline covers both the interim reply and the body read that follows it.
    stream_.expires_after(kBodyTime);
    if (!continue_expected) return read_body(std::move(target));
    // Clients that wait for permission before sending a body get it now.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this(), target = std::move(target)](beast::error_code ec,
                                                                              std::size_t) mutable {
                        if (ec) return self->close();
                        self->read_body(std::move(target));
                      });
  }

  void read_body(Target target) {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this(), target = std::move(target)](beast::error_code ec,
                                                                             std::size_t) mutable {
                       if (ec == http::error::body_limit)
                         return self->refuse(http::status::payload_too_large, "request body too large");
                       if (ec || self->closed_) return self->close();
                       self->handle(std::move(target));
                     });
  }

  void handle(Target target) {
    // Moves the request out of the parser, so everything still needed must come from req or
    // target.
    Request req = parser_->release();
    const bool keep_alive = req.keep_alive();
    switch (target.route) {
      case Route::page: return respond(page_response(target.path), keep_alive);
      case Route::session: return trade_ticket(req, keep_alive);
      case Route::call: return call(target.command, req.body(), keep_alive);
      // The events route does not get this far: on_header has already turned it into a stream.
      default: return respond(text_response(http::status::not_found, "not found"), keep_alive);
    }
  }

  Response page_response(const std::string& path) const {
    std::string body;
    std::string_view type;
    // Tested before the assets, so the module built from the current settings wins over an asset
    // of the same path.
    if (names_page_settings(path)) {
      body = page_settings_module(server_.ctx.settings());
      type = content_type_for("settings.js");
    } else if (const UiAsset* asset = find_ui_asset(path); asset != nullptr) {
      body = std::string(asset->text());
      type = content_type_for(asset->path);
    } else {
      return text_response(http::status::not_found, "not found");
    }
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res.set("Content-Security-Policy", content_security_policy(server_.ctx.settings().service_host));
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
  }

  // The opening ticket buys the secret once; the page keeps it in its own
  // session storage.
  void trade_ticket(const Request& req, bool keep_alive) {
    const auto offered = field(req, "X-QMM-Ticket");
    // The emptiness test comes first, because an empty header would equal a ticket that could not
    // be made. The comparison takes constant time, so its duration does not tell how much of a
    // guess was right.
    if (server_.ticket.empty() || server_.ticket_spent || !offered || !equal_in_constant_time(*offered, server_.ticket))
      return refuse(http::status::forbidden, "forbidden");
    server_.ticket_spent = true;
    proved_ = true;
    Json answer = Json::object();
    answer["secret"] = server_.secret.value;
    respond(json_response(answer), keep_alive);
  }

  // Bad arguments are answered at once and never reach the runner. They still travel as status
  // 200, with the error inside the envelope.
  void call(const std::string& command, const std::string& body, bool keep_alive) {
    auto args = call_arguments(command, body);
    if (auto* refused = std::get_if<Reply>(&args)) return respond(json_response(reply_envelope(*refused)), keep_alive);
    // Counted before the runner gets the call, since its reply may come at any moment and a stop
    // must not drop the work guard in between.
    ++server_.calls_in_flight;
    auto self = shared_from_this();
    server_.runner.call(command, std::get<nlohmann::json>(args), [self, keep_alive](Reply reply) {
      // Whatever thread the reply comes on, posting moves it to the I/O thread, where the session
      // and the counter may be touched.
      asio::post(self->server_.ioc, [self, keep_alive, reply = std::move(reply)] {
        self->respond(json_response(reply_envelope(reply)), keep_alive);
        // Runs even if the client has gone and respond returned early; a missed decrement would
        // keep a stopping server from ending.
        self->server_.call_replied();
      });
    });
  }

  // A refusal always ends the connection: the unread rest of a body would otherwise be taken for
  // the next request.
  void refuse(http::status status, std::string_view text) { respond(text_response(status, text), false); }

  void respond(Response res, bool keep_alive) {
    if (closed_) return;
    // async_write refers to the message without copying it, so the handler's shared pointer keeps
    // it alive until the write is done.
    auto message = std::make_shared<Response>(std::move(res));
    message->keep_alive(keep_alive && !server_.stopping);
    message->prepare_payload();
    stream_.expires_after(kWriteTime);
    http::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      // stopping is looked at again, because a stop may have come while the reply was being
      // written.
      if (!message->keep_alive() || self->server_.stopping) return self->linger();
      self->read_header();
    });
  }

  // Ends our sending side but goes on reading. The deadline is set once and not renewed by drain,
  // so a client that trickles bytes is still cut off after two seconds.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    lingering_.resize(16 * 1024);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(lingering_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->closed_ || self->drained_ > kMaxLinger) return self->close();
      self->drain();
    });
  }

  void start_event_stream() {
    if (server_.streams.size() >= kMaxEventStreams)
      return refuse(http::status::service_unavailable, "too many event streams");
    // From here on close reports to the server. No reply is owed any more, so busy_ is cleared and
    // a stop may close the stream at once.
    streaming_ = true;
    busy_ = false;
    server_.streams.insert(shared_from_this());
    server_.stream_opened();
    // A stream may be quiet for long; the deadline left over from reading the header would cut it
    // off.
    stream_.expires_never();
    auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
    head->set(http::field::content_type, "text/event-stream");
    head->set(http::field::cache_control, "no-store");
    head->chunked(true);
    auto writer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    // Holds back events that arrive before the header is out: they queue until the handler below
    // clears the flag.
    writing_ = true;
    http::async_write_header(stream_, *writer,
                             [self = shared_from_this(), head, writer](beast::error_code ec, std::size_t) {
                               self->writing_ = false;
                               if (ec) return self->close();
                               // A line that starts with a colon is a comment in the event stream
                               // format: the page receives bytes at once but sees no event. The
                               // push also sets off the writing of what has queued meanwhile.
                               self->push_event(": " + std::string(kLogEvent) + "\n\n");
                               self->keep_alive_later();
                             });
    // The page never sends anything on this connection: whatever ends the
    // read (mostly the page closing) ends the stream.
    stream_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
  }

  // Allows one write at a time, since overlapping writes could mix their bytes. Each completion
  // starts the next until the queue is empty.
  void write_events() {
    if (writing_ || closed_ || queued_.empty()) return;
    writing_ = true;
    // make_chunk only refers to the text, so the handler has to keep it alive.
    auto text = std::make_shared<std::string>(std::move(queued_.front()));
    queued_.pop_front();
    asio::async_write(stream_, http::make_chunk(asio::buffer(*text)),
                      [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
                        self->writing_ = false;
                        if (ec) return self->close();
                        self->write_events();
                      });
  }

  // A comment now and then shows a connection that went away without a word.
  void keep_alive_later() {
    ping_.expires_after(kKeepAliveComment);
    ping_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      // A waiting event tests the connection just as well, so the comment is added only to an
      // empty queue. If the write fails, its handler closes the session.
      if (self->queued_.empty()) self->push_event(": keep-alive\n\n");
      self->keep_alive_later();
    });
  }

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  asio::steady_timer ping_;
  std::deque<std::string> queued_;
  std::array<char, 64> discard_{};
  std::vector<char> lingering_;
  std::size_t drained_ = 0;
  bool proved_ = false;
  bool busy_ = false;
  bool closed_ = false;
  bool streaming_ = false;
  bool writing_ = false;
};

void HttpBridge::Server::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor also brings this handler, with an error; returning without a new accept
    // ends the chain. After another error the server goes on accepting.
    if (!acceptor.is_open() || stopping) return;
    if (!ec) {
      auto session = std::make_shared<Session>(*this, std::move(socket));
      sessions.push_back(session);
      // Runs after the newcomer is listed, so it counts towards the limit, and at the back of the
      // list it is the last to be dropped.
      close_oldest_unproved();
      session->read_header();
    }
    accept();
  });
}

// The first pass prunes dead entries and counts the unproved, the second closes from the front.
// With a limit of 2 and three unproved sessions, the one accepted first is closed; proved ones are
// skipped.
void HttpBridge::Server::close_oldest_unproved() {
  std::size_t unproved = 0;
  for (auto it = sessions.begin(); it != sessions.end();) {
    auto session = it->lock();
    if (!session) {
      it = sessions.erase(it);
      continue;
    }
    if (!session->proved()) ++unproved;
    ++it;
  }
  for (auto it = sessions.begin(); unproved > options.max_unproved && it != sessions.end(); ++it) {
    auto session = it->lock();
    if (session && !session->proved()) {
      session->close();
      --unproved;
    }
  }
}

void HttpBridge::Server::arm_lifetime(std::chrono::milliseconds after) {
  lifetime.expires_after(after);
  lifetime.async_wait([this](beast::error_code ec) {
    // Re-arming or cancelling the timer ends the earlier wait with an error. A wait already due
    // when a stream opened can still arrive without one, hence the look at streams.
    if (ec || stopping || !streams.empty()) return;
    ended_by_itself = true;
    begin_stop();
  });
}

void HttpBridge::Server::stream_opened() { lifetime.cancel(); }

void HttpBridge::Server::stream_closed(const std::shared_ptr<Session>& stream) {
  streams.erase(stream);
  // The delay gives a page that reloads, closing its old stream first, time to open a new one
  // before the server ends.
  if (streams.empty() && !stopping && options.end_when_page_gone) arm_lifetime(*options.end_when_page_gone);
}

void HttpBridge::Server::call_replied() {
  // The last reply of a stopping server releases the context; writes still pending keep it running
  // until they are done.
  if (--calls_in_flight == 0 && stopping) work.reset();
}

void HttpBridge::Server::publish(std::string event) {
  asio::post(ioc, [this, event = std::move(event)] {
    // Pushing never closes a session on the spot, as write failures arrive in later handlers, so
    // the set does not change during the loop.
    for (const auto& stream : streams) stream->push_event(event);
  });
}

void HttpBridge::Server::begin_stop() {
  if (stopping) return;
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  lifetime.cancel();
  // Connections waiting for a request close now; those owed a reply close
  // once it is written.
  const auto open_streams = streams;
  // Walks the copy, because close erases the session from streams.
  for (const auto& stream : open_streams) stream->close();
  for (const auto& weak : sessions)
    if (auto session = weak.lock(); session && !session->busy()) session->close();
  if (calls_in_flight == 0) work.reset();
}

HttpBridge::HttpBridge(Context& ctx, CommandRunner& runner, BridgeSecret secret, BridgeOptions options)
    : server_(std::make_unique<Server>(ctx, runner, std::move(secret), options)) {}

// The sink refers to the server, so it is removed before the server is destroyed.
HttpBridge::~HttpBridge() { server_->ctx.set_log_sink({}); }

// Listens on the loopback address only. Must succeed before opening_url and serve are of use.
std::expected<std::uint16_t, std::string> HttpBridge::bind(std::uint16_t port) {
  Server& s = *server_;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  beast::error_code ec;
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  }
  // Read back from the socket, because with port 0 the system picks a free one.
  s.port = s.acceptor.local_endpoint().port();
  return s.port;
}

std::string HttpBridge::opening_url(std::string_view start_page) const {
  const auto hash = start_page.find('#');
  const std::string_view page = start_page.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? "" : start_page.substr(hash + 1);
  std::string url =
      "http://127.0.0.1:" + std::to_string(server_->port) + "/" + std::string(page) + "#qmm-ticket=" + server_->ticket;
  if (!fragment.empty()) url += "&" + std::string(fragment);
  return url;
}

// Blocks the calling thread, which becomes the I/O thread, until a stop has run its course.
void HttpBridge::serve() {
  Server& s = *server_;
  s.ctx.set_log_sink([&s](const LogLine& line) {
    s.publish("event: " + std::string(kLogEvent) + "\ndata: " + compact_json(log_line_json(line)) + "\n\n");
  });
  s.work.emplace(asio::make_work_guard(s.ioc));
  asio::post(s.ioc, [&s] {
    s.accept();
    if (s.options.end_without_page) s.arm_lifetime(*s.options.end_without_page);
  });
  s.ioc.run();
  s.ctx.set_log_sink({});
}

void HttpBridge::stop() {
  // Posted, so it can be called from another thread, such as one running a command; a second stop
  // has no effect.
  asio::post(server_->ioc, [s = server_.get()] { s->begin_stop(); });
}

bool HttpBridge::ended_by_itself() const { return server_->ended_by_itself; }

int run_browser_bridge(Context& ctx, CommandTable table, std::optional<std::uint16_t> port, bool open) {
  auto secret = make_bridge_secret();
  if (!secret) {
    std::cerr << "cannot read the system's random source for the bridge secret\n";
    return 1;
  }
  CommandRunner runner(std::move(table), ctx, game_running_check());
  HttpBridge bridge(ctx, runner, *secret);
  // Without a given port, 0 asks the system for a free one.
  auto bound = bridge.bind(port.value_or(0));
  if (!bound) {
    std::cerr << bound.error() << '\n';
    return 1;
  }

  std::atomic<int> exit_code{0};
  ctx.set_exit_handler([&](int code) {
    // Stored before the stop is posted, so the code is in place when serve returns.
    exit_code = code;
    bridge.stop();
  });
  // The address printed and opened carries the one-time ticket, never the
  // secret: browsers keep what they open (history, sessions, icons), and
  // what they keep of it is spent once the page has traded it.
  const std::string address = bridge.opening_url();
  std::cout << address << '\n' << std::flush;

  std::filesystem::path leftover;
  std::jthread opener;
  // The browser may connect before serve runs: the port is already listening, and the connection
  // waits in its backlog.
  if (open)
    opener = std::jthread([&] {
      auto opened = open_in_default_browser(ctx, address);
      if (opened)
        leftover = *opened;
      else
        std::cerr << "Could not open a browser (" << opened.error() << "); open the address above yourself.\n";
    });
  bridge.serve();
  // The handler refers to locals of this function and must not stay behind in ctx.
  ctx.set_exit_handler({});
  // Joined before leftover is read, since the opener thread writes it.
  if (opener.joinable()) opener.join();
  if (!leftover.empty()) {
    std::error_code ignored;
    std::filesystem::remove(leftover, ignored);
  }
  // Stays 0 when the server ended without the exit handler being called, as after the page has
  // gone.
  return exit_code;
}

}  // namespace qmm
