#include <windows.h>

#include <array>
#include <optional>

#include "platform/spawn.h"
#include "platform/windows_cmdline.h"
#include "platform/windows_text.h"

namespace qmm::os {

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    reset();
    h_ = other.h_;
    other.h_ = nullptr;
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_ = nullptr;
};

std::wstring system_folder(UINT (*query)(LPWSTR, UINT)) {
  std::wstring out(MAX_PATH, L'\0');
  const UINT n = query(out.data(), static_cast<UINT>(out.size()));
  out.resize(n < out.size() ? n : 0);
  return out;
}

// The full path of a tool named without a folder, taken from the system
// folders only (System32, its Windows PowerShell folder, the Windows folder):
// never from this program's folder, where a portable copy in Downloads may sit
// beside a planted "cmd.exe", nor from the current folder or PATH. A name
// with a folder is taken as it is.
std::expected<std::wstring, OsError> resolve_program(const std::string& program) {
  std::wstring name = win::widen(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  const std::wstring system = system_folder(GetSystemDirectoryW);
  const std::wstring search =
      system + L';' + system + L"\\WindowsPowerShell\\v1.0;" + system_folder(GetWindowsDirectoryW);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        SearchPathW(search.c_str(), name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return std::unexpected(win::os_error(ERROR_FILE_NOT_FOUND));
    if (n < found.size()) {
      found.resize(n);
      return found;
    }
    found.resize(n);
  }
}

// A handle the child inherits, for one of its standard streams.
bool make_inheritable(HANDLE h) { return SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0; }

std::expected<Handle, OsError> open_null(DWORD access) {
  Handle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (h.get() == nullptr || !make_inheritable(h.get())) return std::unexpected(win::last_os_error());
  return h;
}

// Starts the program with the given standard handles (all three, made
// inheritable by the caller) or none. Only those handles reach the child:
// the attribute list names them, so a pipe of a call running at the same
// time on another thread is never inherited as well. The child starts in
// `folder` when one is given.
std::expected<PROCESS_INFORMATION, OsError> create_child(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const std::array<HANDLE, 3>* stdio, DWORD flags,
                                                         const std::filesystem::path* folder = nullptr) {
  auto path = resolve_program(program);
  if (!path) return std::unexpected(path.error());
  std::wstring command_line = win::widen(windows_command_line(program, args));

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  std::vector<char> attribute_storage;
  std::array<HANDLE, 3> inherited{};
  if (stdio != nullptr) {
    inherited = *stdio;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = inherited[0];
    info.StartupInfo.hStdOutput = inherited[1];
    info.StartupInfo.hStdError = inherited[2];
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size))
      return std::unexpected(win::last_os_error());
    // Two streams may share one handle (the null device); list each once.
    std::size_t count = 1;
    for (std::size_t i = 1; i < 3; ++i) {
      bool seen = false;
      for (std::size_t j = 0; j < count; ++j) seen = seen || inherited[j] == inherited[i];
      if (!seen) inherited[count++] = inherited[i];
    }
    if (!UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      const OsError error = win::last_os_error();
      DeleteProcThreadAttributeList(info.lpAttributeList);
      return std::unexpected(error);
    }
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION process{};
  // ERROR_INTERNAL_ERROR (1359) is transient: seen under Wine on a loaded
  // machine while the server is busy starting another process. It alone is
  // tried again, a few times with a short pause; every other failure is the
  // answer.
  BOOL started = FALSE;
  OsError error;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) Sleep(50u << attempt);
    started = CreateProcessW(path->c_str(), command_line.data(), nullptr, nullptr, stdio != nullptr,
                             flags | CREATE_UNICODE_ENVIRONMENT, nullptr, folder != nullptr ? folder->c_str() : nullptr,
                             &info.StartupInfo, &process);
    if (started) break;
    error = win::last_os_error();
    if (error.code != ERROR_INTERNAL_ERROR) break;
  }
  if (info.lpAttributeList != nullptr) DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!started) return std::unexpected(error);
  CloseHandle(process.hThread);
  return process;
}

std::expected<int, OsError> exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return std::unexpected(win::last_os_error());
  return static_cast<int>(code);
}

// Appends what the pipe holds right now, without waiting for more. Whether
// anything was read.
bool read_available(HANDLE pipe, std::string& sink) {
  bool any = false;
  char buffer[65536];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return any;
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) || got == 0)
      return any;
    sink.append(buffer, got);
    any = true;
  }
}

}  // namespace

RunResult spawn_collect(const std::string& program, const std::vector<std::string>& args,
                        const std::filesystem::path* folder) {
  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(in_read.out(), in_write.out(), nullptr, 0) ||
      !CreatePipe(out_read.out(), out_write.out(), nullptr, 0) ||
      !CreatePipe(err_read.out(), err_write.out(), nullptr, 0))
    return std::unexpected(win::last_os_error());
  // Standard input is empty and already at its end.
  in_write.reset();
  for (HANDLE h : {in_read.get(), out_write.get(), err_write.get()})
    if (!make_inheritable(h)) return std::unexpected(win::last_os_error());

  const std::array<HANDLE, 3> stdio{in_read.get(), out_write.get(), err_write.get()};
  auto child = create_child(program, args, &stdio, CREATE_NO_WINDOW, folder);
  if (!child) return std::unexpected(child.error());
  Handle process(child->hProcess);
  in_read.reset();
  out_write.reset();
  err_write.reset();

  // The end of the child is what counts, not the end of the pipes: a process
  // it left running may hold them open for as long as it likes. So the pipes
  // are read as data arrives while the process handle is watched.
  RunOutput result;
  for (;;) {
    const bool got = read_available(out_read.get(), result.out) | read_available(err_read.get(), result.err);
    const DWORD waited = WaitForSingleObject(process.get(), got ? 0 : 10);
    if (waited == WAIT_OBJECT_0) break;
    if (waited == WAIT_FAILED) {
      const OsError error = win::last_os_error();
      TerminateProcess(process.get(), 1);
      return std::unexpected(error);
    }
  }
  // What the child wrote before it ended is all in the pipes now.
  while (read_available(out_read.get(), result.out) | read_available(err_read.get(), result.err)) {
  }
  auto code = exit_code_of(process.get());
  if (!code) return std::unexpected(code.error());
  result.exit_code = *code;
  return result;
}

std::expected<int, OsError> spawn_wait(const std::string& program, const std::vector<std::string>& args) {
  // What the tool starts (a browser, Steam) may keep running and write to its
  // output: none of it may reach our own output or hold a caller's pipe open.
  auto null_in = open_null(GENERIC_READ);
  if (!null_in) return std::unexpected(null_in.error());
  auto null_out = open_null(GENERIC_WRITE);
  if (!null_out) return std::unexpected(null_out.error());
  const std::array<HANDLE, 3> stdio{null_in->get(), null_out->get(), null_out->get()};
  auto child = create_child(program, args, &stdio, CREATE_NO_WINDOW);
  if (!child) return std::unexpected(child.error());
  Handle process(child->hProcess);
  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) return std::unexpected(win::last_os_error());
  return exit_code_of(process.get());
}

std::expected<void, OsError> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  // No console and no handles of ours: the program outlives this process.
  auto child = create_child(program, args, nullptr, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (!child) return std::unexpected(child.error());
  CloseHandle(child->hProcess);
  return {};
}

}  // namespace qmm::os
