/*
 * Runs a Python server as a child process and works with it through files in one temporary folder.
 * The constructor spawns it and returns once its port takes connections; the destructor stops and
 * reaps it. Tests steer it with files under root() and a table of behaviours, and learn what
 * happened from JSON logs with one record per line. Those logs are read from disk again on each
 * call.
 */
#include "standins/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace qmm::testing {

namespace fs = std::filesystem;

namespace {

// A completed TCP connect to loopback counts as ready; no TLS handshake is made and no HTTP
// request is sent.
bool answers_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Leading slashes go first because joining an absolute path would discard root: "/downloads/x"
// becomes root/downloads/x, not /downloads/x.
fs::path file_for(const fs::path& root, std::string_view url_path) {
  while (url_path.starts_with('/')) url_path.remove_prefix(1);
  return root / fs::path(std::string(url_path));
}

}  // namespace

StandinService::StandinService() {
  const std::string state = state_.path().string();
  const std::string log = (state_ / "service.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in the order added, so stdout is already the log when stderr becomes a copy of
  // it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> args{"python3", QMM_STANDIN_SERVICE_SCRIPT, "--state", state};
  std::vector<char*> argv;
  // argv borrows the strings' buffers, so args must stay alive and unchanged until the spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("the stand-in service could not be started");
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(state_ / "port");
    // Until a port can be read and connected to, the loop tries again every 20 ms, for up to 30
    // seconds.
    if (in >> port_ && answers_on(port_)) return;
    port_ = 0;
    int status = 0;
    // WNOHANG gives 0 while the child runs. Getting its pid back means it has ended and been
    // reaped, so the pid is dropped and the start fails at once with the log's text.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the stand-in service ended at start: " + read_file(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the stand-in service did not answer: " + read_file(log));
}

StandinService::~StandinService() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // A signal can interrupt the wait, hence the retry. state_ is destroyed after this body, so the
  // folder outlasts the process using it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string StandinService::host() const { return "127.0.0.1:" + std::to_string(port_); }
std::string StandinService::base_url() const { return "https://" + host(); }
fs::path StandinService::ca_bundle() const { return state_ / "ca.pem"; }
fs::path StandinService::root() const { return state_ / "root"; }

void StandinService::put_file(std::string_view url_path, std::string_view content) const {
  write_file(file_for(root(), url_path), content);
}

void StandinService::remove_file(std::string_view url_path) const { fs::remove(file_for(root(), url_path)); }

void StandinService::set_behaviour(const std::string& path, const Behaviour& behaviour) {
  behaviours_[path] = behaviour;
  write_behaviours();
}

void StandinService::clear_behaviours() {
  behaviours_.clear();
  write_behaviours();
}

void StandinService::write_behaviours() const {
  nlohmann::json table = nlohmann::json::object();
  for (const auto& [path, b] : behaviours_) {
    nlohmann::json rule = nlohmann::json::object();
    // Only what is set goes into a rule: {.truncate = 4} becomes {"truncate":4}, and a delay of 0
    // is left out.
    if (b.status) rule["status"] = *b.status;
    if (b.body) rule["body"] = *b.body;
    if (b.delay_seconds > 0) rule["delay"] = b.delay_seconds;
    if (b.spread_seconds > 0) rule["spread"] = b.spread_seconds;
    if (b.truncate) rule["truncate"] = *b.truncate;
    if (b.cut) rule["cut"] = *b.cut;
    if (b.oversize) rule["oversize"] = *b.oversize;
    table[path] = rule;
  }
  // Renamed into place: the service re-reads the file on every request.
  const fs::path target = state_ / "behaviours.json";
  write_file(state_ / "behaviours.json.tmp", table.dump());
  fs::rename(state_ / "behaviours.json.tmp", target);
}

std::vector<RecordedRequest> StandinService::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream in(state_ / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A line that does not parse, such as one only partly written, is skipped instead of throwing.
    if (j.is_discarded()) continue;
    RecordedRequest r;
    r.method = j.value("method", "");
    r.path = j.value("path", "");
    r.body = j.value("body", "");
    if (j.contains("headers"))
      for (const auto& [k, v] : j["headers"].items()) r.headers[k] = v.get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<RecordedRequest> StandinService::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : requests()) {
    // Without a '?' find() gives npos and substr() keeps the whole path; "/f?v=1" is compared as
    // "/f".
    const std::string_view bare = std::string_view(r.path).substr(0, r.path.find('?'));
    if (bare == path) out.push_back(std::move(r));
  }
  return out;
}

void StandinService::clear_requests() const {
  std::error_code ignored;
  fs::remove(state_ / "requests.jsonl", ignored);
  // The byte counts go too, so those already logged no longer reach bytes_sent().
  fs::remove(state_ / "sent.jsonl", ignored);
}

std::optional<std::uint64_t> StandinService::bytes_sent(std::string_view path) const {
  // Up to 100 passes 50 ms apart, about 5 seconds. Each pass reads the whole log, and the last
  // matching line wins.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::optional<std::uint64_t> last;
    std::ifstream in(state_ / "sent.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      const std::string sent_path = j.value("path", "");
      if (std::string_view(sent_path).substr(0, sent_path.find('?')) == path) last = j.value("sent", std::uint64_t{0});
    }
    if (last) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace qmm::testing
