/*
 * Converts between native UTF-16 paths and UTF-8 text that may also carry lone surrogates.
 * path_text joins surrogate pairs and encodes through append_utf8; path_from_text reads code
 * points with decode_one and writes them with put_utf16.
 */
#include "platform/path_text.h"

#include "platform/utf8.h"
#include "platform/windows_text.h"

namespace qmm {

namespace {

void put_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    // U+1F600 becomes 0xF600 here; its top bits 0x3D give 0xD83D and its low ten bits 0x200 give
    // 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  }
}

// One code point (surrogates included) of well-formed generalised UTF-8 at
// `at`, or nothing; `length` receives its byte count.
bool decode_one(std::string_view text, std::size_t at, char32_t& c, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    c = lead;
    length = 1;
    return true;
  }
  char32_t min = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and lead bytes above 0xF4 would pass U+10FFFF,
  // so both are refused.
  if (lead >= 0xC2 && lead <= 0xDF) {
    c = lead & 0x1F, length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    c = lead & 0x0F, length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    c = lead & 0x07, length = 4, min = 0x10000;
  } else {
    return false;
  }
  if (at + length > text.size()) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // `min` refuses overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates pass on
  // purpose.
  return c >= min && c <= 0x10FFFF;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  const std::wstring& utf16 = path.native();
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, unit);  // an unpaired surrogate is kept as itself
    }
  }
  return out;
}

std::filesystem::path path_from_text(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    std::size_t length = 0;
    if (!decode_one(text, at, c, length)) {
      out.push_back(L'\xFFFD');  // a byte no name could have held
      // Advancing by a single byte lets a valid character right after a bad lead byte still be
      // read.
      ++at;
      continue;
    }
    // An encoded surrogate pair (from text made elsewhere) is one character.
    char32_t low = 0;
    std::size_t low_length = 0;
    if (c >= 0xD800 && c <= 0xDBFF && at + length < text.size() && decode_one(text, at + length, low, low_length) &&
        low >= 0xDC00 && low <= 0xDFFF) {
      put_utf16(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
      at += length + low_length;
      continue;
    }
    put_utf16(out, c);
    at += length;
  }
  return std::filesystem::path(std::move(out));
}

}  // namespace qmm
