// Small Windows tools the tests place beside their executables, where the
// program search looks first. One source, built once per tool:
//   tasklist.exe    prints the line in QMM_STANDIN_TASKLIST, or the notice
//                   that no task matches
//   curl.exe        answers a URL from the folder QMM_STANDIN_CURL_ROOT
//                   (stdout, or the file after "-o"); a missing file is exit 22
//   powershell.exe  exits 0
//   probe.exe       "args": prints each argument as "[arg]\n";
//                   "exit N OUT ERR": writes OUT and ERR, exits with N;
//                   "leave-child": starts "probe.exe sleep 20" with our own
//                   output handles, says "started", exits 4;
//                   "sleep N": sleeps N seconds
// Every tool but the probe appends its arguments, one per line and a blank
// line after them, to the file QMM_STANDIN_LOG when that is set.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows_cmdline.h"
#include "platform/windows_text.h"

namespace {

using qmm::win::narrow;
using qmm::win::widen;

std::vector<std::string> arguments() {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* items = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) out.push_back(narrow(items[i]));
  LocalFree(items);
  return out;
}

std::string env(const char* name) {
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(widen(name).c_str(), value.data(), static_cast<DWORD>(value.size()));
  value.resize(n < value.size() ? n : 0);
  return narrow(value);
}

void write(FILE* stream, const std::string& text) { fwrite(text.data(), 1, text.size(), stream); }

void log_arguments(const std::vector<std::string>& args) {
  const std::string log = env("QMM_STANDIN_LOG");
  if (log.empty()) return;
  std::ofstream out(widen(log).c_str(), std::ios::binary | std::ios::app);
  for (const auto& a : args) out << a << '\n';
  out << '\n';
}

int tasklist(const std::vector<std::string>&) {
  const std::string line = env("QMM_STANDIN_TASKLIST");
  write(stdout, line.empty() ? "INFO: No tasks are running which match the specified criteria.\r\n" : line + "\r\n");
  return 0;
}

int curl(const std::vector<std::string>& args) {
  std::string url, target;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) target = args[++i];
    else if (args[i].starts_with("https://")) url = args[i];
  }
  // https://host/path?query -> <root>\path
  std::string path = url.substr(url.find('/', 8) == std::string::npos ? url.size() : url.find('/', 8));
  path = path.substr(0, path.find('?'));
  for (char& c : path)
    if (c == '/') c = '\\';
  std::ifstream in(widen(env("QMM_STANDIN_CURL_ROOT") + path).c_str(), std::ios::binary);
  if (env("QMM_STANDIN_CURL_ROOT").empty() || path.empty() || !in) {
    write(stderr, "curl: (22) The requested URL returned error: 404\n");
    return 22;
  }
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (target.empty()) {
    write(stdout, body);
  } else {
    std::ofstream out(widen(target).c_str(), std::ios::binary | std::ios::trunc);
    out << body;
  }
  return 0;
}

int probe(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  if (args[0] == "args") {
    for (std::size_t i = 1; i < args.size(); ++i) write(stdout, "[" + args[i] + "]\n");
    return 0;
  }
  if (args[0] == "exit" && args.size() == 4) {
    write(stdout, args[2]);
    write(stderr, args[3]);
    return std::stoi(args[1]);
  }
  if (args[0] == "sleep" && args.size() == 2) {
    Sleep(static_cast<DWORD>(std::stoi(args[1]) * 1000));
    return 0;
  }
  if (args[0] == "leave-child") {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
    std::wstring line = widen(qmm::windows_command_line(narrow(self), {"sleep", "20"}));
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    info.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Inherits our output pipes and keeps them open after we end.
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &process))
      return 3;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    write(stdout, "started\n");
    fflush(stdout);
    return 4;
  }
  return 2;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const std::vector<std::string> args = arguments();
  const std::string tool = QMM_STANDIN_TOOL;
  if (tool != "probe") log_arguments(args);
  if (tool == "tasklist") return tasklist(args);
  if (tool == "curl") return curl(args);
  if (tool == "probe") return probe(args);
  return 0;  // powershell
}
