#include "steam/vdf.h"

#include <fmt/format.h>

#include "base/text.h"

namespace qmm {

VdfValue VdfValue::text(std::string value) {
  VdfValue v;
  v.text_ = std::move(value);
  return v;
}

VdfValue VdfValue::object(std::vector<VdfPair> pairs) {
  VdfValue v;
  v.is_object_ = true;
  v.pairs_ = std::move(pairs);
  return v;
}

std::string VdfError::display() const { return fmt::format("line {}: {}", line, message); }

namespace {

enum class TokenKind { end, open, close, conditional, string };

struct Token {
  TokenKind kind = TokenKind::end;
  std::string text;  // only for strings
};

constexpr char32_t kEnd = 0xFFFFFFFF;  // no code point has this value

// Splits the text into tokens with one character of lookahead. Line feeds are
// counted wherever they are consumed, so errors can name a line.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) { load(); }

  std::uint32_t line() const { return line_; }

  std::expected<Token, VdfError> next() {
    for (;;) {
      skip_space();
      if (look_ == kEnd) return Token{TokenKind::end, {}};
      switch (look_) {
        case '"': return quoted_string();
        case '[': return conditional();
        case '{': advance(); return Token{TokenKind::open, {}};
        case '}': advance(); return Token{TokenKind::close, {}};
        case '/': {
          advance();
          if (look_ == '/') {
            skip_comment();
            continue;
          }
          return bare_word("/");
        }
        default: return bare_word({});
      }
    }
  }

 private:
  // Decodes the character at pos_ into the lookahead. Invalid UTF-8 (which
  // callers never pass, but a parser must survive) reads as one byte each.
  void load() {
    look_start_ = pos_;
    look_ = pos_ < text_.size() ? next_code_point(text_, pos_) : kEnd;
  }

  // Consumes the lookahead, counting line feeds.
  void advance() {
    if (look_ == '\n') ++line_;
    load();
  }

  // The bytes of the lookahead as written in the text.
  std::string_view look_bytes() const { return text_.substr(look_start_, pos_ - look_start_); }

  void skip_space() {
    while (look_ != kEnd && is_unicode_space(look_)) advance();
  }

  void skip_comment() {
    while (look_ != kEnd && look_ != '\n') advance();
  }

  std::expected<Token, VdfError> quoted_string() {
    const std::uint32_t start_line = line_;
    const auto unterminated = [&] { return std::unexpected(VdfError{"unterminated string", start_line}); };
    advance();  // the opening quote
    std::string out;
    for (;;) {
      if (look_ == kEnd) return unterminated();
      if (look_ == '"') {
        advance();
        return Token{TokenKind::string, std::move(out)};
      }
      if (look_ == '\\') {
        advance();
        if (look_ == kEnd) return unterminated();
        escape(out);
      } else {
        out.append(look_bytes());
      }
      advance();
    }
  }

  // Appends what the escaped lookahead stands for; unknown escapes stay as
  // written, backslash included, because Windows paths are often unescaped.
  void escape(std::string& out) const {
    switch (look_) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      default: out.push_back('\\'); out.append(look_bytes());
    }
  }

  // "[$WIN32]" and the like: platform conditions we do not evaluate.
  std::expected<Token, VdfError> conditional() {
    const std::uint32_t start_line = line_;
    advance();  // '['
    while (look_ != ']') {
      if (look_ == kEnd || look_ == '\n') return std::unexpected(VdfError{"unterminated [conditional]", start_line});
      advance();
    }
    advance();  // ']'
    return Token{TokenKind::conditional, {}};
  }

  std::expected<Token, VdfError> bare_word(std::string out) {
    while (look_ != kEnd && !is_unicode_space(look_) && look_ != '"' && look_ != '{' && look_ != '}') {
      out.append(look_bytes());
      advance();
    }
    return Token{TokenKind::string, std::move(out)};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t look_start_ = 0;
  char32_t look_ = kEnd;
  std::uint32_t line_ = 1;
};

enum class Mode { top_level, nested };

class Parser {
 public:
  explicit Parser(std::string_view text) : tokens_(text) {}

  std::expected<VdfValue, VdfError> document() { return object(Mode::top_level, 0); }

 private:
  VdfError error(std::string message) const { return VdfError{std::move(message), tokens_.line()}; }

  // Reads pairs until the end of the text (top level) or the closing brace.
  std::expected<VdfValue, VdfError> object(Mode mode, std::size_t depth) {
    std::vector<VdfPair> pairs;
    for (;;) {
      auto token = tokens_.next();
      if (!token) return std::unexpected(token.error());
      switch (token->kind) {
        case TokenKind::end:
          if (mode == Mode::nested) return std::unexpected(error("unexpected end of file, missing '}'"));
          return VdfValue::object(std::move(pairs));
        case TokenKind::close:
          if (mode == Mode::top_level) return std::unexpected(error("unbalanced '}'"));
          return VdfValue::object(std::move(pairs));
        case TokenKind::open: return std::unexpected(error("expected key, found '{'"));
        case TokenKind::conditional: continue;
        case TokenKind::string: {
          auto value = pair_value(token->text, depth);
          if (!value) return std::unexpected(value.error());
          pairs.push_back(VdfPair{std::move(token->text), std::move(*value)});
          // A conditional after a value is dropped like one where a key is expected.
          continue;
        }
      }
    }
  }

  std::expected<VdfValue, VdfError> pair_value(const std::string& key, std::size_t depth) {
    auto token = tokens_.next();
    if (!token) return std::unexpected(token.error());
    switch (token->kind) {
      case TokenKind::string: return VdfValue::text(std::move(token->text));
      case TokenKind::open: return nested_object(depth);
      case TokenKind::conditional: {
        auto after = tokens_.next();
        if (!after) return std::unexpected(after.error());
        if (after->kind == TokenKind::open) return nested_object(depth);
        return std::unexpected(error(fmt::format("expected '{{' after conditional for key \"{}\"", key)));
      }
      case TokenKind::close:
      case TokenKind::end: break;
    }
    return std::unexpected(error(fmt::format("key \"{}\" has no value", key)));
  }

  // The recursion depth is bounded so hostile input cannot exhaust the stack.
  std::expected<VdfValue, VdfError> nested_object(std::size_t depth) {
    if (depth + 1 >= kVdfMaxDepth) return std::unexpected(error("objects nested too deeply"));
    return object(Mode::nested, depth + 1);
  }

  Tokenizer tokens_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::expected<VdfValue, VdfError> parse_vdf(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Steam's own reader stops at a NUL, and files that end in one exist.
  text = text.substr(0, text.find('\0'));
  return Parser(text).document();
}

const VdfValue* vdf_get(const VdfValue& value, std::string_view key) {
  for (const VdfPair& pair : value.pairs())
    if (equals_ascii_ci(pair.key, key)) return &pair.value;
  return nullptr;
}

const std::string* vdf_get_text(const VdfValue& value, std::string_view key) {
  const VdfValue* child = vdf_get(value, key);
  return child ? child->as_text() : nullptr;
}

std::optional<std::uint32_t> vdf_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace qmm
