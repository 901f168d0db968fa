#include "platform/windows_text.h"

#include <windows.h>

#include <cerrno>

#include "platform/utf8.h"

namespace qmm::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  // By hand rather than WideCharToMultiByte, so an unpaired surrogate
  // becomes U+FFFD on every Windows version (and under Wine) alike.
  std::string out;
  out.reserve(utf16.size());
  const auto put = [&out](char32_t c) { append_utf8(out, c); };
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      put(0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(unit);
    }
  }
  return out;
}

OsError os_error(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  OsError error{static_cast<int>(code), std::move(text)};
  error.access_denied = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                        code == ERROR_LOCK_VIOLATION || code == ERROR_WRITE_PROTECT;
  return error;
}

OsError last_os_error() { return os_error(GetLastError()); }

}  // namespace qmm::win

namespace qmm {

// std::filesystem reports Windows codes in the system category and C library
// failures in the generic one. A file another process holds open (sharing
// or lock violation: the game, a scanner) is an access problem like a denied
// one, so the player is told to close the game.
OsError OsError::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::system_category()) {
    OsError error = win::os_error(static_cast<unsigned long>(ec.value()));
    error.text = ec.message();
    return error;
  }
  const int err = ec.value();
  return OsError{err, ec.message(), err == EACCES || err == EPERM || err == EROFS};
}

}  // namespace qmm
