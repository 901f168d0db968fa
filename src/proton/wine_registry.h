// Editing one value of a Wine registry text file (a prefix's user.reg) in
// place: the value's own line changes, every other byte stays as it was.
//
// The format, as Wine writes it:
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\User\\S-1-5-21-0-0-0-1000
//
//   [Software\\Wine\\DllOverrides] 1700000000
//   #time=1da1b2c3d4e5f60
//   "winhttp"="native,builtin"
//
// Key lines hold the key path with backslashes doubled; values are
// "name"=data, where a string's data is quoted too. Quoted texts escape "\"
// and '"' with a backslash and other characters as \xHHHH (UTF-16 units).
// Key and value names are compared ignoring case. A text that does not read
// as such a file (another header, not text, a key line without its closing
// bracket, a quote left open, no line end at the very end as a cut-off copy
// has) is refused, never edited.
//
// Keys are given with single backslashes: "Software\\Wine\\DllOverrides" in
// C++ is Software\Wine\DllOverrides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qmm {

inline constexpr std::string_view kWineRegistryHeader = "WINE REGISTRY Version 2";
// Far above any real prefix's user.reg (a few megabytes at most).
inline constexpr std::size_t kMaxWineRegistryBytes = 32u << 20;

// Why a text is not a Wine registry file; `line` is 0 when no one line is at
// fault.
struct WineRegistryError {
  std::uint32_t line = 0;
  std::string message;

  // "line {}: {}", or the message alone.
  std::string display() const;
};

// A value as the file holds it: a string's text with its escapes undone, or
// for any other type (dword:, hex:, str(2):) the text after "=" as written.
struct WineRegistryValue {
  std::string data;
  bool is_string = true;
  bool operator==(const WineRegistryValue&) const = default;
};

template <class T>
using WineRegistryResult = std::expected<T, WineRegistryError>;

// The value `name` of `key`; nothing when the key or the value is absent.
// When the file names it more than once, the last one counts, as when Wine
// loads the file.
WineRegistryResult<std::optional<WineRegistryValue>> read_registry_value(std::string_view text, std::string_view key,
                                                                         std::string_view name);

// The text with `name` of `key` set to the string `data`. A value of that
// name (any case, any type) has its line replaced, keeping the name as
// written; without one, a line is added at the end of the key's section; a
// missing key gets a section at the end of the file, stamped `now_unix`. New
// lines end as the file's first line does (CRLF or LF). Setting the value it
// already holds gives the text unchanged.
WineRegistryResult<std::string> set_registry_string(std::string_view text, std::string_view key, std::string_view name,
                                                    std::string_view data, std::uint64_t now_unix);

// The text without the value `name` of `key` (its line or lines removed);
// unchanged when there is none.
WineRegistryResult<std::string> remove_registry_value(std::string_view text, std::string_view key,
                                                      std::string_view name);

// A quoted text as Wine writes it: "\" and '"' escaped by a backslash,
// anything outside printable ASCII as \xHHHH.
std::string quote_registry_text(std::string_view text);

}  // namespace qmm
