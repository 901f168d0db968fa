// Small Windows tools the tests place beside their executables, where the
// program search looks first. One source, built once per tool:
//   tasklist.exe    prints the line in QMM_STANDIN_TASKLIST; without it, the
//                   system's running processes that match the image name of
//                   "/FI IMAGENAME eq NAME", as CSV lines, or the notice that
//                   no task matches
//   curl.exe        follows the stand-in service's "status", "body" and
//                   "spread" behaviours (behaviours.json beside the folder);
//                   answers a GET of a URL from the folder
//                   QMM_STANDIN_CURL_ROOT (stdout, or the file after "-o"); a
//                   missing file is exit 22. A POST (-X POST --data-binary
//                   @FILE) of /api/support/logs answers {"ok":true}, any
//                   other 404; "-w" adds its text with %{http_code} filled in.
//                   With QMM_STANDIN_CURL_REQUESTS set, each request is
//                   appended there as one JSON line {"method", "path", "body"}
//   powershell.exe  with QMM_STANDIN_DESKTOP set, carries out the play
//                   shortcut script in that folder instead of the desktop (the
//                   shortcut is a file holding the script); exits 0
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
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The running processes whose image name is `image` (any case), as
// tasklist's CSV lines.
std::string running_tasks(const std::string& image) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return "";
  std::string lines;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (CompareStringOrdinal(entry.szExeFile, -1, widen(image).c_str(), -1, TRUE) != CSTR_EQUAL) continue;
    lines.append("\"").append(narrow(entry.szExeFile)).append("\",\"").append(std::to_string(entry.th32ProcessID));
    lines.append("\",\"Console\",\"1\",\"1 K\"\r\n");
  }
  CloseHandle(snapshot);
  return lines;
}

int tasklist(const std::vector<std::string>& args) {
  std::string lines = env("QMM_STANDIN_TASKLIST");
  if (!lines.empty()) {
    lines += "\r\n";
  } else {
    const std::string prefix = "IMAGENAME eq ";
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "/FI" && args[i + 1].starts_with(prefix)) lines = running_tasks(args[i + 1].substr(prefix.size()));
  }
  write(stdout, lines.empty() ? "INFO: No tasks are running which match the specified criteria.\r\n" : lines);
  return 0;
}

std::string read_all(const std::string& file) {
  std::ifstream in(widen(file).c_str(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void record_request(const std::string& method, const std::string& path, const std::string& body) {
  const std::string log = env("QMM_STANDIN_CURL_REQUESTS");
  if (log.empty()) return;
  const nlohmann::json entry = {{"method", method}, {"path", path}, {"body", body}};
  std::ofstream(widen(log).c_str(), std::ios::binary | std::ios::app)
      << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

// The behaviour the stand-in service would give `path`: its behaviours.json
// beside the served folder (tests/standins/service.py), of which this curl
// follows "status", "body" and "spread"; an empty object when there is none.
nlohmann::json behaviour(const std::string& path) {
  const nlohmann::json table =
      nlohmann::json::parse(read_all(env("QMM_STANDIN_CURL_ROOT") + "\\..\\behaviours.json"), nullptr, false);
  if (!table.is_object()) return nlohmann::json::object();
  if (table.contains(path)) return table[path];
  const std::string bare = path.substr(0, path.find('?'));
  return table.contains(bare) ? table[bare] : nlohmann::json::object();
}

int curl_post(const std::string& path, const std::string& body_file, const std::string& write_out) {
  record_request("POST", path, read_all(body_file));
  const nlohmann::json rule = behaviour(path);
  const bool known = path.substr(0, path.find('?')) == "/api/support/logs";
  const int status = rule.value("status", known ? 200 : 404);
  std::string out = rule.value("body", std::string(known ? "{\"ok\":true}" : "not found"));
  std::string extra = write_out;
  if (const auto at = extra.find("%{http_code}"); at != std::string::npos)
    extra.replace(at, 12, std::to_string(status));
  write(stdout, out + extra);
  return 0;
}

int curl(const std::vector<std::string>& args) {
  std::string url, target, method = "GET", body_file, write_out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      target = args[++i];
    else if (args[i] == "-X" && i + 1 < args.size())
      method = args[++i];
    else if (args[i] == "-w" && i + 1 < args.size())
      write_out = args[++i];
    else if (args[i] == "--data-binary" && i + 1 < args.size())
      body_file = args[++i].substr(1);
    else if (args[i].starts_with("https://"))
      url = args[i];
  }
  // https://host/path?query -> <root>\path
  const std::string full_path = url.substr(url.find('/', 8) == std::string::npos ? url.size() : url.find('/', 8));
  if (method == "POST") return curl_post(full_path, body_file, write_out);
  record_request(method, full_path, "");
  std::string path = full_path.substr(0, full_path.find('?'));
  for (char& c : path)
    if (c == '/') c = '\\';
  std::ifstream in(widen(env("QMM_STANDIN_CURL_ROOT") + path).c_str(), std::ios::binary);
  if (env("QMM_STANDIN_CURL_ROOT").empty() || path.empty() || !in) {
    write(stderr, "curl: (22) The requested URL returned error: 404\n");
    return 22;
  }
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const nlohmann::json rule = behaviour(full_path);
  if (rule.value("status", 200) >= 400) {
    write(stderr, "curl: (22) The requested URL returned error\n");
    return 22;
  }
  if (target.empty()) {
    write(stdout, body);
  } else {
    // A slow line writes the file in 20 parts over the "spread" seconds.
    const double spread = rule.value("spread", 0.0);
    const std::size_t parts = spread > 0 ? 20 : 1;
    const std::size_t step = std::max<std::size_t>(1, (body.size() + parts - 1) / parts);
    std::ofstream out(widen(target).c_str(), std::ios::binary | std::ios::trunc);
    for (std::size_t at = 0; at < body.size(); at += step) {
      out << body.substr(at, step) << std::flush;
      if (spread > 0) Sleep(static_cast<DWORD>(spread * 1000 / parts));
    }
  }
  return 0;
}

// The play shortcut's script names the shortcut as (Join-Path $d 'NAME'),
// with ' doubled inside the quotes; it makes it with CreateShortcut and
// removes it with Remove-Item.
int powershell(const std::vector<std::string>& args) {
  const std::string desktop = env("QMM_STANDIN_DESKTOP");
  if (desktop.empty() || args.empty()) return 0;
  const std::string& script = args.back();
  const std::string opening = "(Join-Path $d '";
  std::size_t at = script.find(opening);
  if (at == std::string::npos) return 0;
  std::string name;
  for (at += opening.size(); at < script.size(); ++at) {
    if (script[at] == '\'' && script.compare(at, 2, "''") != 0) break;
    if (script[at] == '\'') ++at;
    name += script[at];
  }
  const std::wstring file = widen(desktop + "\\" + name);
  if (script.find("CreateShortcut") != std::string::npos)
    std::ofstream(file.c_str(), std::ios::binary) << script;
  else if (script.find("Remove-Item") != std::string::npos)
    DeleteFileW(file.c_str());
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
  return powershell(args);
}
