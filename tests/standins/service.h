// The stand-in community service for tests: service.py run on a free port of
// 127.0.0.1 over HTTPS, with a test CA made for it at start. Point curl at it
// with CURL_CA_BUNDLE=ca_bundle() and the companion with
// QMM_SERVICE_HOST=host(); certificate verification stays on.
//
//   StandinService service;
//   service.put_file("/downloads/client-version.json", R"({"version":"1.2.0","size":3})");
//   service.set_behaviour("/downloads/HalcyronClient.dll", {.status = 500});
//   ... run the code under test ...
//   EXPECT_EQ(service.requests().size(), 2u);
//
// Starting fails the test with an exception; the destructor stops the server.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace qmm::testing {

// How the stand-in answers one path (its query included or not), for every
// method. Unset members keep the normal answer: the file for GET, 200
// {"ok":true} for the support POST.
struct Behaviour {
  std::optional<int> status;
  std::optional<std::string> body;
  double delay_seconds = 0;             // wait before answering
  std::optional<std::size_t> truncate;  // send only this many bytes, honest length
  std::optional<std::size_t> cut;       // announce all, send this many, hang up
  std::optional<std::size_t> oversize;  // this many bytes of filler, honest length
  double spread_seconds = 0;            // send the body in small parts over this long
};

struct RecordedRequest {
  std::string method;
  std::string path;  // with the query
  std::map<std::string, std::string> headers;
  std::string body;
};

class StandinService {
 public:
  StandinService();
  ~StandinService();
  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;

  int port() const { return port_; }
  std::string host() const;      // "127.0.0.1:<port>", the service host setting
  std::string base_url() const;  // "https://127.0.0.1:<port>"
  std::filesystem::path ca_bundle() const;
  // The folder it serves: "/downloads/x" is root() / "downloads/x".
  std::filesystem::path root() const;

  // Writes a file the service will serve at `url_path` ("/downloads/x").
  void put_file(std::string_view url_path, std::string_view content) const;
  void remove_file(std::string_view url_path) const;

  void set_behaviour(const std::string& path, const Behaviour& behaviour);
  void clear_behaviours();

  // Every request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  // Only those whose path (query ignored) is `path`.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests() const;
  // The body bytes the client took of the last answer to `path` (query
  // ignored), waiting a few seconds for that answer to end; nothing when none
  // ended.
  std::optional<std::uint64_t> bytes_sent(std::string_view path) const;

 private:
  void write_behaviours() const;

  TempDir state_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::map<std::string, Behaviour> behaviours_;
};

}  // namespace qmm::testing
