// UTF-8 <-> UTF-16 and Windows error codes, for the Windows platform files
// only (the rest of the program sees UTF-8 text and OsError).
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qmm::win {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for a Windows error code (FormatMessageW, without its
// closing full stop and line break) with that code.
OsError os_error(unsigned long code);
// os_error(GetLastError()).
OsError last_os_error();

}  // namespace qmm::win
