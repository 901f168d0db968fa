// A small, forgiving reader for Steam's text KeyValues files
// (libraryfolders.vdf, appmanifest_<id>.acf, registry.vdf). It only reads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmm {

struct VdfPair;

// Either a text string or an object: an ordered list of pairs. Keys keep the
// case written in the file and duplicate keys all stay, in file order.
class VdfValue {
 public:
  static VdfValue text(std::string value);
  static VdfValue object(std::vector<VdfPair> pairs);

  bool is_text() const { return !is_object_; }
  bool is_object() const { return is_object_; }
  // The text of a string value; nothing for an object.
  const std::string* as_text() const { return is_object_ ? nullptr : &text_; }
  // The pairs of an object; empty for a string value.
  const std::vector<VdfPair>& pairs() const { return pairs_; }

 private:
  bool is_object_ = false;
  std::string text_;
  std::vector<VdfPair> pairs_;
};

struct VdfPair {
  std::string key;
  VdfValue value;
};

struct VdfError {
  std::string message;
  std::uint32_t line = 1;

  // "line {}: {}"
  std::string display() const;
};

// The root object of the text, or the first error. Never crashes on any input;
// nesting deeper than kVdfMaxDepth objects is refused with an error.
std::expected<VdfValue, VdfError> parse_vdf(std::string_view text);

inline constexpr std::size_t kVdfMaxDepth = 256;

// The value of the first pair whose key equals `key` ignoring ASCII case only;
// nothing for a string value or a missing key.
const VdfValue* vdf_get(const VdfValue& value, std::string_view key);

// The text of a string child, or nothing when it is missing or an object.
const std::string* vdf_get_text(const VdfValue& value, std::string_view key);

// One or more decimal digits, optionally after a single "+", within 32 bits.
std::optional<std::uint32_t> vdf_u32(std::string_view text);

}  // namespace qmm
