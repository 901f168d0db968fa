// The browser bridge: the embedded page and the command table over HTTP on
// 127.0.0.1 (Boost.Beast over Boost.Asio, the same code on every system).
// The page's files are served to our own origin; calls and the event stream
// must also carry the per-run secret in a header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/bridge/bridge_protocol.h"
#include "base/context.h"
#include "commands/runner.h"

namespace qmm {

struct BridgeOptions {
  // A connection must deliver a request's headers within this time (also the
  // idle time of a kept-alive connection between requests).
  std::chrono::milliseconds header_time{10'000};
  // Connections that have not yet shown the secret; beyond this many the
  // oldest of them is closed, so trickling clients cannot crowd out the page.
  std::size_t max_unproved = 16;
  // When set, the bridge stops by itself once no page has held an event
  // stream for this long after the last one closed (the Windows window).
  std::optional<std::chrono::milliseconds> end_when_page_gone;
  // When set, the bridge stops by itself if no page opens an event stream
  // within this time of serve().
  std::optional<std::chrono::milliseconds> end_without_page;
};

class HttpBridge {
 public:
  static constexpr std::size_t kMaxBody = 1024 * 1024;
  static constexpr std::size_t kMaxHeader = 16 * 1024;
  static constexpr std::size_t kMaxEventStreams = 8;
  static constexpr std::size_t kMaxQueuedEvents = 1000;

  HttpBridge(Context& ctx, CommandRunner& runner, BridgeSecret secret, BridgeOptions options = {});
  // Waits for the calls still running to reply.
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Binds 127.0.0.1:`port`; port 0 picks a free one. Returns the port bound,
  // or the reason it could not.
  std::expected<std::uint16_t, std::string> bind(std::uint16_t port);
  // http://127.0.0.1:PORT/PAGE#qmm-ticket=TICKET: the address for a browser
  // the companion starts itself. The ticket buys the secret once (POST
  // /session), so the address is worthless once the page has opened,
  // wherever the browser keeps it. `start_page` is an embedded page with an
  // optional "#fragment" of its own ("dev/smoke.html#report").
  std::string opening_url(std::string_view start_page = "") const;
  // Answers requests on the calling thread until stop() or the page's
  // lifetime rule ends it; progress lines of the context go to the page's
  // event streams meanwhile. Returns once the calls it started have replied.
  void serve();
  // From any thread: no new connections or requests; replies still owed are
  // written, then serve() returns.
  void stop();
  // Whether serve() ended by the lifetime rule rather than stop().
  bool ended_by_itself() const;

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

// `--serve [--port N] [--no-open]`: prints the opening address (with the
// one-time ticket) as the first line on stdout, opens it in the browser
// unless `open` is false, and serves until exit_app. Returns the process's
// exit code. A program that drives the bridge itself trades the ticket for
// the secret as the page does (POST /session with X-QMM-Ticket).
int run_browser_bridge(Context& ctx, CommandTable table, std::optional<std::uint16_t> port, bool open);

}  // namespace qmm
