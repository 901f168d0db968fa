// The browser bridge: the embedded page and the command table over HTTP on
// 127.0.0.1, for a browser where no web view is available. Every request must
// carry the per-run secret and come from our own origin.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/bridge_protocol.h"
#include "base/context.h"
#include "commands/runner.h"

namespace httplib {
class Server;
}

namespace qmm {

// Progress lines waiting for the page's event streams. Each stream has its
// own bounded queue, so a stalled browser tab only loses its own oldest lines.
class LogFanout {
 public:
  static constexpr std::size_t kMaxStreams = 8;
  static constexpr std::size_t kMaxQueued = 1000;

  struct Stream {
    std::deque<std::string> queued;
  };

  // Null when kMaxStreams streams are already open.
  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& stream);
  void publish(const std::string& event);
  // Waits up to `wait` for lines; nothing when the fanout is shutting down,
  // an empty batch on timeout.
  std::optional<std::deque<std::string>> next(Stream& stream, std::chrono::milliseconds wait);
  void shut_down();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::shared_ptr<Stream>> streams_;
  bool stopping_ = false;
};

class HttpBridge {
 public:
  static constexpr std::size_t kMaxBody = 1024 * 1024;

  HttpBridge(Context& ctx, CommandRunner& runner, BridgeSecret secret);
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Binds 127.0.0.1:`port`; port 0 picks a free one. Returns the port bound,
  // or the reason it could not.
  std::expected<std::uint16_t, std::string> bind(std::uint16_t port);
  // http://127.0.0.1:PORT/?token=SECRET: opens the page and hands it the secret.
  std::string url() const;
  // Answers requests until stop(). Progress lines of the context go to the
  // page's event streams meanwhile.
  void serve();
  // From any thread; serve() returns once running requests are answered.
  void stop();

 private:
  void install_routes();

  Context& ctx_;
  CommandRunner& runner_;
  BridgeSecret secret_;
  std::uint16_t port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  LogFanout fanout_;
};

// `--serve [--port N] [--no-open]`: prints the address as the first line on
// stdout, opens it in the browser unless `open` is false, and serves until
// exit_app. Returns the process's exit code.
int run_browser_bridge(Context& ctx, CommandTable table, std::optional<std::uint16_t> port, bool open);

}  // namespace qmm
