// A small blocking HTTP client for the bridge tests (Boost.Beast), the same
// on Linux and under Wine.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qmm::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;  // 0: no answer (the connection was closed)
  std::string body;
  boost::beast::http::fields headers;
  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

// A connected socket on 127.0.0.1:`port`, for requests written by hand.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  }
  void send(const std::string& text) { boost::asio::write(socket_, boost::asio::buffer(text)); }
  // Reads until `marker` has arrived; false when the connection ended first.
  bool read_until(const std::string& marker) {
    while (received_.find(marker) == std::string::npos)
      if (!read_some()) return false;
    return true;
  }
  // Reads until the bridge closes the connection.
  void read_to_end() {
    while (read_some()) {
    }
  }
  const std::string& received() const { return received_; }
  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  bool read_some() {
    char buffer[4096];
    boost::system::error_code ec;
    const std::size_t n = socket_.read_some(boost::asio::buffer(buffer), ec);
    received_.append(buffer, n);
    return !ec;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string received_;
};

// One request on a fresh connection. Host is 127.0.0.1:PORT unless `headers`
// names one or more; `chunked` sends the body in chunked framing.
inline HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                              const Headers& headers = {}, const std::string& body = "", bool chunked = false) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  boost::system::error_code ec;
  stream.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return {};
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  // Every header as given, repeated ones too; Host only when none is given.
  const bool own_host =
      std::any_of(headers.begin(), headers.end(), [](const auto& h) { return boost::beast::iequals(h.first, "Host"); });
  if (!own_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) req.insert(name, value);
  req.body() = body;
  if (chunked)
    req.chunked(true);
  else if (!body.empty() || method == "POST")
    req.prepare_payload();
  // A refusal may come before the whole body is sent: read it all the same.
  http::write(stream, req, ec);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buffer, parser, ec);
  if (ec) return {};
  HttpReply reply;
  reply.status = static_cast<int>(parser.get().result_int());
  reply.body = parser.get().body();
  for (const auto& field : parser.get()) reply.headers.set(field.name_string(), field.value());
  return reply;
}

// What a program that drives --serve itself does with the address it
// prints (http://127.0.0.1:PORT/#qmm-ticket=TICKET): trades the ticket for
// the secret once, as the page does. Empty when the trade is refused.
inline std::string trade_ticket(std::uint16_t port, const std::string& ticket) {
  const HttpReply traded = http_request(port, "POST", "/session", {{"X-QMM-Ticket", ticket}});
  if (traded.status != 200) return {};
  const std::string key = "\"secret\":\"";
  const auto at = traded.body.find(key);
  if (at == std::string::npos) return {};
  const auto end = traded.body.find('"', at + key.size());
  return end == std::string::npos ? std::string() : traded.body.substr(at + key.size(), end - at - key.size());
}

}  // namespace qmm::testing
