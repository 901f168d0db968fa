#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "app/os_shell.h"
#include "platform/windows_text.h"

namespace qmm {

namespace {

// A standard handle that leads somewhere: a console, a pipe or a file.
bool usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

std::expected<std::filesystem::path, std::string> open_in_default_browser(Context&, const std::string& url) {
  const std::wstring target = win::widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialog of the shell's own: the caller says what failed.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info))
    return std::unexpected("the default browser could not be started (error " + std::to_string(GetLastError()) + ")");
  return std::filesystem::path();
}

void attach_parent_console() {
  const bool out = usable(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool err = usable(GetStdHandle(STD_ERROR_HANDLE));
  if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* reopened = nullptr;
  if (!out) freopen_s(&reopened, "CONOUT$", "w", stdout);
  if (!err) freopen_s(&reopened, "CONOUT$", "w", stderr);
}

void show_failure(const std::string& text) {
  // Started from a console or by a program that reads our output: say it
  // there. Started by the player from a shortcut: a message box.
  if (usable(GetStdHandle(STD_ERROR_HANDLE))) {
    std::cerr << text << '\n' << std::flush;
    return;
  }
  MessageBoxW(nullptr, win::widen(text).c_str(), L"HALCYRON Ver Odevazire", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::shared_ptr<void> hold_running_mark(const Settings& settings) {
  // The setup program and the uninstaller look for this name.
  const std::wstring name = L"Local\\" + win::widen(settings.identifier);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return nullptr;
  return std::shared_ptr<void>(mutex, [](void* handle) { CloseHandle(handle); });
}

}  // namespace qmm
