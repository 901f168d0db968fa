// Strict reading of JSON records, field by field.
//
// A record file is one JSON value, usually an object, with optional JSON
// white space around it. `parse` builds a small tree in which every value
// remembers where it ends in the text, so that errors can name a line and a
// column. `read_record` hands the root object to a function that asks for the
// members it knows:
//
//   auto manifest = qmm::json::read_record(text, [](qmm::json::Object& o) {
//     Manifest m;
//     m.format = o.required<std::uint32_t>("format");
//     m.label = o.required<std::string>("label");
//     m.files = o.required_objects("files", [](qmm::json::Object& f) {
//       return ManifestFile{f.required<std::string>("path"), f.required<std::uint64_t>("size")};
//     });
//     return m;
//   });
//
// The getters never fail on the spot: they note the problem and hand back a
// default value, and `read_record` then returns the problem that comes first
// in the text, much as a reader going through the text in order would. That
// keeps record readers free of error plumbing.
//
// Rules: members the reader does not ask for are ignored; a member asked for
// that appears twice is "duplicate field `x`"; a required member that is
// absent is "missing field `x`" (positioned at the object's closing brace);
// `null` is the wrong type for a string, a number or a boolean; integers are
// read exactly, and a fraction, an exponent, a negative number or a value out
// of range of the asked type is an error. A byte-order mark is not white
// space. Nesting is limited to 128 levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qmm::json {

// A reader's failure: the description, and where in the text it was found.
struct ParseError {
  std::string message;
  std::uint32_t line = 0;    // 1-based
  std::uint32_t column = 0;  // 1-based, counted in bytes
  // "missing field `name` at line 3 column 1"
  std::string to_string() const;
};

// One parsed JSON value. Numbers keep their exact integer value (or, for a
// number with a fraction or exponent or beyond the 64-bit range, the text as
// written) so that range checks are exact.
class Value {
 public:
  enum class Kind { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

  Kind kind() const { return kind_; }
  // The byte offset just past this value in the text.
  std::size_t end() const { return end_; }
  bool boolean() const { return boolean_; }
  std::uint64_t unsigned_integer() const { return unsigned_; }
  std::int64_t negative_integer() const { return negative_; }
  // The string's content, or a floating number's text as written.
  const std::string& text() const { return text_; }
  // Elements of an array, or the member values of an object (in text order).
  const std::vector<Value>& items() const { return items_; }
  // Member names of an object, parallel to items().
  const std::vector<std::string>& keys() const { return keys_; }
  // The member named `key` and, when it appears more than once, the end
  // offset of its second name in the text.
  struct Member {
    const Value* value = nullptr;
    std::optional<std::size_t> repeated_at;
  };
  Member member(std::string_view key) const;
  // How a type error names this value: "null", "string \"abc\"", "integer `7`".
  std::string describe() const;

 private:
  friend class TreeBuilder;
  Kind kind_ = Kind::null;
  std::size_t end_ = 0;
  bool boolean_ = false;
  std::uint64_t unsigned_ = 0;
  std::int64_t negative_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<std::string> keys_;
  std::vector<std::size_t> key_ends_;
};

// The parsed text and its tree.
class Document {
 public:
  const Value& root() const { return root_; }
  const std::string& text() const { return text_; }
  ParseError error_at(std::size_t offset, std::string message) const;

 private:
  friend std::expected<Document, ParseError> parse(std::string_view text);
  std::string text_;
  Value root_;
};

// Parses `text` as exactly one JSON value with optional surrounding white
// space (space, tab, line feed, carriage return).
std::expected<Document, ParseError> parse(std::string_view text);

// Collects the first (earliest in the text) problem found while reading.
class ErrorSlot {
 public:
  void note(std::size_t offset, std::string message);
  bool empty() const { return !offset_.has_value(); }
  std::size_t offset() const { return *offset_; }
  const std::string& message() const { return message_; }

 private:
  std::optional<std::size_t> offset_;
  std::string message_;
};

// Scalar types a member can be read as.
template <class T>
concept Scalar = std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

// Converts one value, or describes why it cannot be: "invalid type: null,
// expected a string", "invalid value: integer `-1`, expected u32".
template <Scalar T>
std::expected<T, std::string> convert(const Value& value);

// A view of one JSON object, reading its members by name.
class Object {
 public:
  Object(const Value& value, ErrorSlot& errors) : value_(value), errors_(errors) {}

  template <Scalar T>
  T required(std::string_view key) {
    const Value* v = find(key, true);
    return v ? scalar<T>(*v) : T{};
  }

  // The member's value, or `fallback` when the member is absent. A member
  // that is present but `null` is a type error, not an absent member.
  template <Scalar T>
  T optional(std::string_view key, T fallback) {
    const Value* v = find(key, false);
    return v ? scalar<T>(*v) : std::move(fallback);
  }

  // An array of scalars.
  template <Scalar T>
  std::vector<T> required_array(std::string_view key) {
    std::vector<T> out;
    const Value* v = find(key, true);
    if (!v || !expect(*v, Value::Kind::array, "an array")) return out;
    for (const Value& item : v->items()) out.push_back(scalar<T>(item));
    return out;
  }

  // A nested object, read by `read(Object&)`.
  template <class F>
  auto required_object(std::string_view key, F&& read) -> std::invoke_result_t<F, Object&> {
    const Value* v = find(key, true);
    if (!v || !expect(*v, Value::Kind::object, "an object")) return {};
    Object inner(*v, errors_);
    return read(inner);
  }

  // An array of objects, each read by `read(Object&)`.
  template <class F>
  auto required_objects(std::string_view key, F&& read) -> std::vector<std::invoke_result_t<F, Object&>> {
    std::vector<std::invoke_result_t<F, Object&>> out;
    const Value* v = find(key, true);
    if (!v || !expect(*v, Value::Kind::array, "an array")) return out;
    for (const Value& item : v->items()) {
      if (!expect(item, Value::Kind::object, "an object")) continue;
      Object inner(item, errors_);
      out.push_back(read(inner));
    }
    return out;
  }

  // The raw member for readers that accept any JSON value; nullptr when absent.
  const Value* member(std::string_view key) { return find(key, false); }

 private:
  const Value* find(std::string_view key, bool required);
  bool expect(const Value& v, Value::Kind kind, std::string_view expected);

  template <Scalar T>
  T scalar(const Value& v) {
    auto converted = convert<T>(v);
    if (converted) return std::move(*converted);
    errors_.note(v.end(), std::move(converted.error()));
    return T{};
  }

  const Value& value_;
  ErrorSlot& errors_;
};

// Parses `text` as one JSON object and reads it with `read(Object&)`. Returns
// what `read` returned, or the first problem in the text.
template <class F>
auto read_record(std::string_view text, F&& read) -> std::expected<std::invoke_result_t<F, Object&>, ParseError> {
  auto doc = parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const Value& root = doc->root();
  if (root.kind() != Value::Kind::object)
    return std::unexpected(doc->error_at(root.end(), "invalid type: " + root.describe() + ", expected an object"));
  ErrorSlot errors;
  Object object(root, errors);
  auto result = read(object);
  if (!errors.empty()) return std::unexpected(doc->error_at(errors.offset(), errors.message()));
  return result;
}

}  // namespace qmm::json
