#include "json/record.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "json/describe.h"
#include <nlohmann/json.hpp>

namespace qmm::json {

namespace {

// Counts open containers, the root included: 128 nested arrays are accepted and the 129th opening
// bracket is the error.
constexpr std::size_t max_depth = 128;

// Walks the text for nlohmann's lexer and publishes how many bytes it has
// taken. The SAX callbacks carry no positions, but each one fires right after
// the lexer took the token's last byte, so this count tells where a value or
// a member name ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // An iterator built this way has no counter to write to, so it must not be advanced.
  CountingIterator() = default;
  CountingIterator(const char* at, const char* base, std::size_t* taken) : at_(at), base_(base), taken_(taken) {}

  reference operator*() const { return *at_; }
  // The count is written through a pointer, so copies of the iterator update the same counter, and
  // the copy that moved last sets it.
  CountingIterator& operator++() {
    ++at_;
    *taken_ = static_cast<std::size_t>(at_ - base_);
    return *this;
  }
  // Goes through the prefix form so that the count is published here as well.
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // Position alone decides equality; the end iterator is only compared against.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char* base_ = nullptr;
  std::size_t* taken_ = nullptr;
};

// The bytes that can follow a number in valid JSON: white space, a comma or a closing bracket.
bool ends_number_lookahead(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}';
}

// "[json.exception.parse_error.101] parse error at line 1, column 4: syntax
// error while parsing value - ..." keeps only the description; positions are
// added in our own form.
std::string describe_syntax_error(std::string_view what) {
  if (auto bracket = what.find("] "); what.starts_with("[json.exception.") && bracket != std::string_view::npos)
    what.remove_prefix(bracket + 2);
  // Cuts at the first ": " only, so a later colon inside the description survives.
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  // "; last read: '<token>'" quotes the input, which may not be valid UTF-8
  // and would make the message itself unsafe to serialise.
  std::string out(what);
  // Removes the quoted token but keeps what was expected: "invalid literal; last read: '1x';
  // expected end of input" becomes "invalid literal; expected end of input". The search for the
  // closing part runs from the back because the token may itself contain that text. Without an
  // expected part, everything from the quote on goes.
  if (auto quote = out.find("; last read: '"); quote != std::string::npos) {
    auto expected = out.rfind("'; expected ");
    out.erase(quote, expected != std::string::npos && expected > quote ? expected + 1 - quote : std::string::npos);
  }
  return out;
}

}  // namespace

// Builds the Value tree from nlohmann's SAX events.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, Value& root, const std::size_t& taken) : text_(text), root_(root), taken_(taken) {}

  // The offset and message of the failure that stopped the parse; a callback that sets it also
  // returns false, which ends the parse.
  std::optional<std::pair<std::size_t, std::string>> error;

  bool null() { return add(Value::Kind::null); }
  bool boolean(bool b) {
    Value& v = add_value(Value::Kind::boolean);
    v.boolean_ = b;
    return true;
  }
  // Zero can arrive here, written as "-0", and is stored as unsigned. A negative_integer value is
  // therefore below zero, which lets convert_unsigned refuse that kind without looking at the
  // number.
  bool number_integer(std::int64_t n) {
    if (n >= 0) return number_unsigned(static_cast<std::uint64_t>(n));
    Value& v = add_value(Value::Kind::negative_integer, number_end());
    v.negative_ = n;
    return true;
  }
  bool number_unsigned(std::uint64_t n) {
    Value& v = add_value(Value::Kind::unsigned_integer, number_end());
    v.unsigned_ = n;
    return true;
  }
  // The rounded double is dropped and the written text kept. Integers too large for 64 bits also
  // arrive here, so they never pass as integers.
  bool number_float(double, const std::string& written) {
    Value& v = add_value(Value::Kind::floating, number_end());
    v.text_ = written;
    return true;
  }
  bool string(std::string& s) {
    Value& v = add_value(Value::Kind::string);
    v.text_ = std::move(s);
    return true;
  }
  bool binary(std::vector<std::uint8_t>&) { return true; }  // never produced by the JSON lexer

  bool start_object(std::size_t) { return open(Value::Kind::object); }
  bool start_array(std::size_t) { return open(Value::Kind::array); }
  // The name goes in before its value, and add_value then appends the value to the same object,
  // which keeps keys_, key_ends_ and items_ parallel.
  bool key(std::string& name) {
    Value& object = *open_.back();
    object.keys_.push_back(std::move(name));
    object.key_ends_.push_back(taken_);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // At the end of the input the lexer counts one read past the last byte, hence the clamp: for the
  // text "[" it reports 2, and 1 is stored.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error = {std::min(position, text_.size()), describe_syntax_error(ex.what())};
    return false;
  }

 private:
  bool add(Value::Kind kind) {
    add_value(kind);
    return true;
  }

  // Places the value in the innermost open container, or in the root when none is open. The
  // reference holds only until the next sibling is appended, which may move the items, so callers
  // fill the value in at once. For a container the end set here is provisional; close() replaces
  // it.
  Value& add_value(Value::Kind kind, std::optional<std::size_t> end = std::nullopt) {
    Value* v = &root_;
    if (!open_.empty()) {
      open_.back()->items_.emplace_back();
      v = &open_.back()->items_.back();
    }
    v->kind_ = kind;
    v->end_ = end.value_or(taken_);
    return *v;
  }

  // The lexer reads one byte past a number unless the number ends the text.
  std::size_t number_end() const {
    // In "[12,3]" the count is 4 after the 12, and byte 3 is the comma, so the end is 3. In the
    // text "12" the last byte taken is a digit and the count stands.
    if (taken_ > 0 && taken_ <= text_.size() && ends_number_lookahead(text_[taken_ - 1])) return taken_ - 1;
    return taken_;
  }

  bool open(Value::Kind kind) {
    if (open_.size() >= max_depth) {
      error = {taken_, "recursion limit exceeded"};
      return false;
    }
    // Pointers to open containers stay valid: a container's parent only
    // grows after the container is closed.
    open_.push_back(&add_value(kind));
    return true;
  }

  bool close() {
    // The count now includes the closing bracket, so this end covers the whole container.
    open_.back()->end_ = taken_;
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  Value& root_;
  const std::size_t& taken_;
  // The containers still being filled, innermost last. They point into the tree under root_.
  std::vector<Value*> open_;
};

std::string ParseError::to_string() const { return fmt::format("{} at line {} column {}", message, line, column); }

// The first occurrence supplies the value and the second only its position; later ones are not
// looked at. For {"a":1,"a":2} the value is 1 and repeated_at is 10, just past the second name.
// The pointer refers into items_ and lives no longer than this value.
Value::Member Value::member(std::string_view key) const {
  Member found;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] != key) continue;
    if (found.value) {
      found.repeated_at = key_ends_[i];
      break;
    }
    found.value = &items_[i];
  }
  return found;
}

std::string Value::describe() const {
  switch (kind_) {
    case Kind::null: return describe_value(nullptr);
    case Kind::boolean: return describe_value(boolean_);
    case Kind::unsigned_integer: return describe_value(unsigned_);
    case Kind::negative_integer: return describe_value(negative_);
    case Kind::floating: {
      // The number is parsed again from its text, so the message shows a normalised form: 1e2 is
      // described as `100.0`.
      double number = 0;
      std::from_chars(text_.data(), text_.data() + text_.size(), number);
      return describe_value(number);
    }
    case Kind::string: return describe_value(text_);
    case Kind::array: return describe_value(nlohmann::json::array());
    case Kind::object: return describe_value(nlohmann::json::object());
  }
  return "value";
}

ParseError Document::error_at(std::size_t offset, std::string message) const {
  // Positions name the last byte taken, as the lexer's own errors do.
  std::size_t last = std::min(offset, text_.size());
  if (last > 0) --last;
  std::string_view before = std::string_view(text_).substr(0, last);
  auto line = 1 + std::count(before.begin(), before.end(), '\n');
  auto line_start = before.rfind('\n');
  std::size_t column = last - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return ParseError{std::move(message), static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column)};
}

std::expected<Document, ParseError> parse(std::string_view text) {
  Document doc;
  doc.text_ = std::string(text);
  // nlohmann's lexer skips a leading byte-order mark; a record must not have one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(doc.error_at(1, "expected value, found a byte-order mark"));

  std::size_t taken = 0;
  TreeBuilder builder(doc.text_, doc.root_, taken);
  const char* begin = doc.text_.data();
  CountingIterator first(begin, begin, &taken);
  CountingIterator last(begin + doc.text_.size(), begin, &taken);
  bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok || builder.error) {
    auto [offset, message] = builder.error.value_or(std::pair<std::size_t, std::string>{taken, "invalid JSON"});
    return std::unexpected(doc.error_at(offset, std::move(message)));
  }
  // The lexer takes a NUL byte for the end of the input; anything but white
  // space after the value is still trailing text.
  std::string_view rest = std::string_view(doc.text_).substr(doc.root_.end());
  if (auto extra = rest.find_first_not_of(" \t\n\r"); extra != std::string_view::npos)
    return std::unexpected(doc.error_at(doc.root_.end() + extra + 1, "trailing characters"));
  return doc;
}

// On equal offsets the problem noted first stays.
void ErrorSlot::note(std::size_t offset, std::string message) {
  if (offset_ && *offset_ <= offset) return;
  offset_ = offset;
  message_ = std::move(message);
}

namespace {

template <class T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
}

template <class T>
std::expected<T, std::string> convert_unsigned(const Value& value) {
  auto invalid_value = [&] {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", value.describe(), type_name<T>()));
  };
  switch (value.kind()) {
    case Value::Kind::unsigned_integer:
      if (value.unsigned_integer() > std::numeric_limits<T>::max()) return invalid_value();
      return static_cast<T>(value.unsigned_integer());
    case Value::Kind::negative_integer: return invalid_value();
    default: return std::unexpected(fmt::format("invalid type: {}, expected {}", value.describe(), type_name<T>()));
  }
}

}  // namespace

template <Scalar T>
std::expected<T, std::string> convert(const Value& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.kind() == Value::Kind::string) return value.text();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.kind() == Value::Kind::boolean) return value.boolean();
  } else {
    return convert_unsigned<T>(value);
  }
  return std::unexpected(fmt::format("invalid type: {}, expected {}", value.describe(), type_name<T>()));
}

// The template body is visible only in this source file, so each Scalar type needs an
// instantiation here; a type added to the concept also needs a name in type_name.
template std::expected<std::string, std::string> convert<std::string>(const Value&);
template std::expected<bool, std::string> convert<bool>(const Value&);
template std::expected<std::uint16_t, std::string> convert<std::uint16_t>(const Value&);
template std::expected<std::uint32_t, std::string> convert<std::uint32_t>(const Value&);
template std::expected<std::uint64_t, std::string> convert<std::uint64_t>(const Value&);

// A duplicate is noted, yet the first value is still returned, so its own type error, which lies
// earlier in the text, can win. A missing member is placed at the object's end, behind any problem
// inside the object.
const Value* Object::find(std::string_view key, bool required) {
  Value::Member m = value_.member(key);
  if (m.repeated_at) errors_.note(*m.repeated_at, fmt::format("duplicate field `{}`", key));
  if (!m.value && required) errors_.note(value_.end(), fmt::format("missing field `{}`", key));
  return m.value;
}

bool Object::expect(const Value& v, Value::Kind kind, std::string_view expected) {
  if (v.kind() == kind) return true;
  errors_.note(v.end(), fmt::format("invalid type: {}, expected {}", v.describe(), expected));
  return false;
}

}  // namespace qmm::json
