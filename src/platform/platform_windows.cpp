// The Windows answers of the operating-system seam.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <cstdio>

#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/windows_text.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<fs::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr && *path != L'\0')
    out = fs::path(path);
  CoTaskMemFree(path);
  return out;
}

HKEY root_key(RegistryRoot root) { return root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

OsError com_error(HRESULT result, const char* what) {
  return OsError{.code = static_cast<int>(result & 0xFFFF), .text = std::string(what) + " failed"};
}

// The Windows folder dialog, on the calling thread (a command's worker, in a
// COM apartment of its own for the dialog's time), over the window in front:
// the page's browser window that asked for it.
std::expected<std::optional<std::string>, OsError> folder_dialog(const std::string& title) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return std::unexpected(com_error(init, "starting the folder dialog"));
  std::expected<std::optional<std::string>, OsError> out = std::nullopt;
  IFileOpenDialog* dialog = nullptr;
  HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (FAILED(result)) {
    out = std::unexpected(com_error(result, "opening the folder dialog"));
  } else {
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(win::widen(title).c_str());
    result = dialog->Show(GetForegroundWindow());
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
      out = std::nullopt;
    } else if (FAILED(result)) {
      out = std::unexpected(com_error(result, "showing the folder dialog"));
    } else {
      IShellItem* item = nullptr;
      PWSTR path = nullptr;
      if (SUCCEEDED(dialog->GetResult(&item)) && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        out = win::narrow(path);
      else
        out = std::unexpected(OsError{.code = 0, .text = "the folder dialog named no folder"});
      CoTaskMemFree(path);
      if (item != nullptr) item->Release();
    }
    dialog->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return out;
}

class WindowsPlatform final : public Platform {
 public:
  explicit WindowsPlatform(std::optional<fs::path> tools_folder) : tools_folder_(std::move(tools_folder)) {}

  OsFamily family() const override { return OsFamily::windows; }

  std::optional<std::string> env(const std::string& name) const override {
    const std::wstring wide = win::widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        value.resize(n);
        return win::narrow(value);
      }
      value.resize(n);
    }
  }

  std::optional<std::string> registry_string(RegistryRoot root, const std::string& key,
                                             const std::string& value) const override {
    const std::wstring wide_key = win::widen(key);
    const std::wstring wide_value = win::widen(value);
    // Strings only; an expandable string is taken as stored.
    const DWORD wanted = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND;
    std::vector<wchar_t> buffer(2048 / sizeof(wchar_t));
    DWORD type = 0;
    for (;;) {
      DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
      const LSTATUS status =
          RegGetValueW(root_key(root), wide_key.c_str(), wide_value.c_str(), wanted, &type, buffer.data(), &bytes);
      if (status == ERROR_MORE_DATA) {
        buffer.resize(bytes / sizeof(wchar_t) + 2);
        continue;
      }
      if (status != ERROR_SUCCESS) return std::nullopt;
      std::wstring text(buffer.data(), bytes / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      if (type == REG_MULTI_SZ)
        for (wchar_t& c : text)
          if (c == L'\0') c = L'\n';
      return win::narrow(text);
    }
  }

  bool drive_present(char letter) const override {
    // An empty card reader or optical drive must not bring up a "no disk"
    // dialog while discovery probes it.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
    const bool present = GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES;
    SetThreadErrorMode(previous, nullptr);
    return present;
  }

  std::optional<fs::path> home_dir() const override { return known_folder(FOLDERID_Profile); }

  std::optional<fs::path> executable_path() const override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return std::nullopt;
      if (n < path.size()) {
        path.resize(n);
        return fs::path(path);
      }
      path.resize(path.size() * 2);
    }
  }

  // The command line as Windows hands it over, split by the system's own
  // rules; the narrow argv of main would have gone through the code page.
  std::vector<std::string> arguments() const override {
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* items = CommandLineToArgvW(GetCommandLineW(), &count);
    if (items == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(win::narrow(items[i]));
    LocalFree(items);
    return out;
  }

  std::optional<fs::path> roaming_app_data() const override { return known_folder(FOLDERID_RoamingAppData); }
  std::optional<fs::path> desktop_dir() const override { return known_folder(FOLDERID_Desktop); }

  RunResult run_hidden(const std::string& program, const std::vector<std::string>& args) override {
    return os::spawn_collect(tool(program), args);
  }

  RunResult run_hidden_in(const fs::path& folder, const std::string& program,
                          const std::vector<std::string>& args) override {
    return os::spawn_collect(tool(program), args, &folder);
  }

  std::expected<int, OsError> run_and_wait(const std::string& program, const std::vector<std::string>& args) override {
    return os::spawn_wait(tool(program), args);
  }

  std::expected<void, OsError> start_detached(const fs::path& program, const std::vector<std::string>& args) override {
    return os::spawn_detached(win::narrow(program.native()), args);
  }

  bool has_folder_chooser() const override { return true; }

  std::expected<std::optional<std::string>, OsError> choose_folder(const std::string& title) override {
    return folder_dialog(title);
  }

  // The running check asks tasklist on Windows.
  std::vector<ProcessEntry> processes() const override { return {}; }

  std::uint64_t now_unix() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  }

 private:
  // A tool named without a folder, from the tools folder when one is set and
  // holds it; otherwise the name, which the spawn looks for in the system
  // folders.
  std::string tool(const std::string& program) const {
    if (!tools_folder_ || program.find_first_of("\\/:") != std::string::npos) return program;
    const fs::path candidate = *tools_folder_ / win::widen(program.ends_with(".exe") ? program : program + ".exe");
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return program;
    return win::narrow(candidate.native());
  }

  std::optional<fs::path> tools_folder_;
};

}  // namespace

std::unique_ptr<Platform> make_os_platform(int, char**, const PlatformOptions& options) {
  // A tool is never looked for in the current folder, by us or by the tools
  // we start (a "curl.exe" planted in a download folder must not run).
  SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
  // Replies are bytes: no "\r\n" for "\n", no code page.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return std::make_unique<WindowsPlatform>(options.tools_folder);
}

}  // namespace qmm
