// A stand-in browser for the tests of the browser app window: on Windows
// registered as msedge.exe (App Paths) or as the http handler in the test
// prefix, on Linux found as chromium on PATH. It appends to the file
// QMM_STANDIN_BROWSER_LOG:
//   arg ARGUMENT          each argument it was started with
//   mark held|free        whether the companion's running mark exists
//                         (Windows, whose setup program looks for it)
//   page STATUS           GET of the page the address names
//   settings STATUS       GET /settings.js
//   session STATUS        the ticket traded for the secret
//   launch_args REPLY     one call through the bridge
//   events STATUS         the event stream, held open, then closed
//   done
// and then exits, closing the page's last connection.
#ifdef _WIN32
#include <windows.h>
// (after windows.h, whose types it uses)
#include <shellapi.h>

#include "platform/windows_text.h"
#endif

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/http_client.h"

namespace {

using qmm::testing::http_request;
using qmm::testing::RawConnection;

#ifdef _WIN32
// The arguments as UTF-8, whatever the code page.
std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* items = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) out.push_back(qmm::win::narrow(items[i]));
  LocalFree(items);
  return out;
}

void log_mark(std::ofstream& log) {
  const char* name = std::getenv("QMM_STANDIN_MARK");
  const std::string mark = "Local\\" + std::string(name != nullptr ? name : "");
  HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, qmm::win::widen(mark).c_str());
  log << "mark " << (held != nullptr ? "held" : "free") << "\n" << std::flush;
  if (held != nullptr) CloseHandle(held);
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void log_mark(std::ofstream&) {}
#endif

// What follows `key` up to the next "&" in the fragment.
std::string fragment_value(const std::string& fragment, const std::string& key) {
  const auto at = fragment.find(key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 1;
  return fragment.substr(start, fragment.find('&', start) - start);
}

}  // namespace

int main(int argc, char** argv) {
  const char* log_path = std::getenv("QMM_STANDIN_BROWSER_LOG");
  if (log_path == nullptr) return 3;
  std::ofstream log(log_path, std::ios::app);
  std::string url;
  for (const std::string& arg : arguments(argc, argv)) {
    log << "arg " << arg << "\n";
    if (arg.starts_with("--app="))
      url = arg.substr(6);
    else if (arg.starts_with("http://"))
      url = arg;
  }
  log_mark(log);

  // http://127.0.0.1:PORT/PAGE#FRAGMENT
  const std::string prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) {
    log << "done\n";
    return 2;
  }
  const auto slash = url.find('/', prefix.size());
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
  const auto hash = url.find('#');
  const std::string page = url.substr(slash, hash - slash);
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash + 1);

  log << "page " << http_request(port, "GET", page, {{"Sec-Fetch-Site", "none"}}).status << "\n";
  log << "settings " << http_request(port, "GET", "/settings.js", {{"Sec-Fetch-Site", "same-origin"}}).status << "\n";
  const std::string origin = prefix + std::to_string(port);
  const auto session = http_request(port, "POST", "/session",
                                    {{"X-QMM-Ticket", fragment_value(fragment, "qmm-ticket")}, {"Origin", origin}});
  log << "session " << session.status << "\n" << std::flush;
  std::string secret;
  if (const auto at = session.body.find("\"secret\":\""); at != std::string::npos)
    secret = session.body.substr(at + 10, 64);

  {
    RawConnection events(port);
    events.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-QMM-Secret: " + secret +
                "\r\n\r\n");
    const bool open = events.read_until(": installer://log\n\n");
    log << "events " << (open ? "open" : "refused") << "\n" << std::flush;
    const auto call =
        http_request(port, "POST", "/call/launch_args", {{"X-QMM-Secret", secret}, {"Origin", origin}}, "{}");
    log << "launch_args " << call.body << "\n" << std::flush;
    events.close();
  }
  log << "done\n";
  return 0;
}
