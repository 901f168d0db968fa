/*
 * Turns a call's JSON into the typed values that command bodies read. Text is measured for nesting
 * before it is parsed, the parsed object is decoded key by key against the command's declarations,
 * and game folders are then resolved in a separate step. Decoding failures are carried as text in
 * variants, while a folder that cannot be resolved is an ordinary command error.
 */
#include "commands/decode.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "json/describe.h"
#include "steam/discovery.h"

namespace qmm {

namespace {

using Value = nlohmann::json;

// What a value of each type is called in a reader's "expected ..." phrase.
std::string_view expected_name(ArgType type) {
  switch (type) {
    case ArgType::text:
    case ArgType::game_dir:
    case ArgType::opt_text: return "a string";
    case ArgType::opt_u32: return "u32";
    case ArgType::opt_u16: return "u16";
    case ArgType::u64: return "u64";
    case ArgType::boolean:
    case ArgType::opt_boolean: return "a boolean";
    case ArgType::opt_json: return "any valid JSON value";
  }
  return "a value";
}

// Decides what a missing or null key means: for these types it leaves the key unset, for the
// others it is a failure.
bool is_optional(ArgType type) {
  switch (type) {
    case ArgType::opt_text:
    case ArgType::opt_u32:
    case ArgType::opt_u16:
    case ArgType::opt_boolean:
    case ArgType::opt_json: return true;
    default: return false;
  }
}

std::string invalid_type(const Value& value, ArgType type) {
  return fmt::format("invalid type: {}, expected {}", json::describe_value(value), expected_name(type));
}

// An unsigned integer within `max`, or the reader's description of why not.
std::variant<std::uint64_t, std::string> read_unsigned(const Value& value, ArgType type, std::uint64_t max) {
  // The library keeps signed and unsigned integers apart, and is_number_integer() is true for
  // both. A non-negative number held as signed, as JSON built in code may be, is therefore
  // accepted too. A float such as 5.0 is neither and ends as an invalid type.
  const bool non_negative = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (non_negative) {
    const auto n = value.get<std::uint64_t>();
    // For example, 70000 for a u16 exceeds 65535 and gives "invalid value: integer `70000`,
    // expected u16".
    if (n > max) return fmt::format("invalid value: integer `{}`, expected {}", n, expected_name(type));
    return n;
  }
  if (value.is_number_integer())  // negative
    return fmt::format("invalid value: integer `{}`, expected {}", value.get<std::int64_t>(), expected_name(type));
  return invalid_type(value, type);
}

// Decodes one present, non-null value; returns the failure description.
std::variant<Args::Value, std::string> decode_value(const Value& value, ArgType type) {
  switch (type) {
    case ArgType::text:
    case ArgType::game_dir:
    case ArgType::opt_text:
      if (!value.is_string()) return invalid_type(value, type);
      return Args::Value(value.get<std::string>());
    case ArgType::opt_u32:
    case ArgType::opt_u16:
    case ArgType::u64: {
      // The limit follows the declared type, though the result is stored as 64 bits in each case;
      // the narrowing accessors of Args depend on this bound.
      const std::uint64_t max = type == ArgType::opt_u16   ? std::numeric_limits<std::uint16_t>::max()
                                : type == ArgType::opt_u32 ? std::numeric_limits<std::uint32_t>::max()
                                                           : std::numeric_limits<std::uint64_t>::max();
      auto n = read_unsigned(value, type, max);
      if (auto* err = std::get_if<std::string>(&n)) return *err;
      return Args::Value(std::get<std::uint64_t>(n));
    }
    case ArgType::boolean:
    case ArgType::opt_boolean:
      if (!value.is_boolean()) return invalid_type(value, type);
      return Args::Value(value.get<bool>());
    case ArgType::opt_json: return Args::Value(value);
  }
  return std::string("unsupported argument type");
}

}  // namespace

std::variant<Args, ArgumentError> decode_args(const Command& command, const Value& args) {
  static const Value empty = Value::object();
  const Value& object = args.is_object() ? args : empty;
  Args decoded(command.args);
  for (const ArgDecl& arg : command.args) {
    auto it = object.find(arg.key);
    // Null counts as absent for an optional type. A required key that is present but null is not
    // reported as missing: it goes on to decode_value and fails there as an invalid type.
    const bool absent = it == object.end() || it->is_null();
    if (absent) {
      if (is_optional(arg.type)) continue;
      if (it == object.end())
        return ArgumentError{fmt::format("command {} missing required key {}", command.name, arg.key)};
    }
    // The conditional yields a temporary, a null or a copy of the element, and binding it to a
    // const reference keeps it alive to the end of this iteration.
    const Value& value = absent ? Value() : *it;
    auto result = decode_value(value, arg.type);
    if (auto* err = std::get_if<std::string>(&result))
      return ArgumentError{fmt::format("invalid args `{}` for command `{}`: {}", arg.key, command.name, *err)};
    decoded.set(arg.key, std::get<Args::Value>(std::move(result)));
  }
  return decoded;
}

// A single pass that tracks only strings, escapes and brackets, so it also works on text that is
// not valid JSON. For example, {"a":["]"]} gives 2: the bracket inside the string is skipped and
// the real ones close normally.
std::size_t json_nesting_depth(std::string_view text, std::size_t stop_after) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is consumed unexamined, so an escaped quote does not end
      // the string and an escaped backslash does not escape what follows it.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Returns stop_after + 1, which is enough for the caller's comparison and spares scanning
      // the rest of a long text.
      if (deepest > stop_after) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test on depth keeps a stray closing bracket from wrapping the unsigned counter below
      // zero.
      --depth;
    }
  }
  return deepest;
}

ArgumentError too_deeply_nested(std::string_view command, std::size_t nesting_limit) {
  return ArgumentError{
      fmt::format("invalid args for command `{}`: nested deeper than {} levels", command, nesting_limit)};
}

std::variant<nlohmann::json, ArgumentError> parse_call_args(std::string_view command, std::string_view text,
                                                            std::size_t nesting_limit) {
  // Must come before the parse, so that an over-deep value is never built.
  if (json_nesting_depth(text, nesting_limit) > nesting_limit) return too_deeply_nested(command, nesting_limit);
  // Malformed text does not throw. The discarded value it gives is not an object, so decode_args
  // would treat it as empty arguments; a caller that wants to report bad JSON has to test for it
  // first.
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

Status apply_game_dirs(const Command& command, Args& args) {
  for (const ArgDecl& arg : command.args) {
    if (arg.type != ArgType::game_dir) continue;
    const auto* text = std::get_if<std::string>(args.raw(arg.key));
    if (text == nullptr) continue;  // a required key is always decoded; nothing to trim otherwise
    auto dir = resolve_game_dir(*text);
    if (!dir) return fail(dir.error());
    // Swaps the stored string for the resolved folder, the form Args::game_dir reads. On a second
    // run the value is no longer a string and is skipped above.
    args.set(arg.key, *dir);
  }
  return {};
}

}  // namespace qmm
