// Record layouts shared by the reader and the writer (PKWARE APPNOTE).
// Internal to the zip library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmm::zip::format {

// Signatures are stored little-endian: this one appears in the file as the bytes 50 4b 03 04.
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t data_descriptor_signature = 0x08074b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;

// These sizes cover the fixed part of each record; names, extra fields and comments come on top.
constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t zip64_locator_size = 20;
// The comment's length is a 16-bit field, so the reader's search for the end record spans at most
// 22 + 65535 = 65557 bytes.
constexpr std::size_t max_comment = 0xFFFF;

constexpr std::uint16_t zip64_extra_id = 0x0001;
// In a central header's size or offset field, this value sends the reader to the ZIP64 extra field
// for the real one.
constexpr std::uint32_t max32 = 0xFFFFFFFF;
constexpr std::uint16_t max16 = 0xFFFF;

constexpr std::uint16_t flag_encrypted = 1u << 0;
constexpr std::uint16_t flag_data_descriptor = 1u << 3;
constexpr std::uint16_t flag_utf8 = 1u << 11;

constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflate = 8;

// Appends little-endian integers.
class Builder {
 public:
  Builder& u16(std::uint16_t v) { return put(v, 2); }
  Builder& u32(std::uint32_t v) { return put(v, 4); }
  Builder& u64(std::uint64_t v) { return put(v, 8); }
  Builder& bytes(std::string_view s) {
    out_.append(s);
    return *this;
  }
  const std::string& str() const { return out_; }

 private:
  // Lowest byte first: put(0x1234, 2) appends 34, then 12.
  Builder& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string out_;
};

// Reads little-endian integers from a record; reading past the end yields
// zeros and marks the reader as overrun, so parsers check once at the end.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}
  std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
  std::uint64_t u64() { return get(8); }
  // The returned view points into the caller's data, which must outlive it.
  std::string_view bytes(std::size_t n) {
    // pos_ never passes the end, so this subtraction cannot wrap, whereas pos_ + n could for a
    // huge n.
    if (n > data_.size() - pos_) {
      overrun_ = true;
      // Jumping to the end makes remaining() 0, so loops that test it stop after an overrun.
      pos_ = data_.size();
      return {};
    }
    std::string_view s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool overrun() const { return overrun_; }

 private:
  std::uint64_t get(std::size_t n) {
    std::string_view s = bytes(n);
    std::uint64_t v = 0;
    // Without the unsigned char cast, a byte such as 0x80 could be sign-extended and set all the
    // higher bits.
    for (std::size_t i = 0; i < s.size(); ++i) v |= std::uint64_t(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
  }
  std::string_view data_;
  std::size_t pos_ = 0;
  bool overrun_ = false;
};

}  // namespace qmm::zip::format
