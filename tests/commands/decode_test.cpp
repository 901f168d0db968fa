/*
 * Checks how call arguments travel from raw text to typed values. parse_call_args turns text into
 * JSON within a nesting limit, decode_args matches JSON against the arguments a Command declares
 * and yields either Args or an ArgumentError, and apply_game_dirs then trims the game folder
 * inside the Args. Error texts are mostly compared in full, so the wording, the argument name and
 * the command name are all pinned.
 */
#include <gtest/gtest.h>

#include "commands/decode.h"
#include "json/record.h"

namespace qmm {
namespace {

using nlohmann::json;

Command command_with(ArgDecl arg) { return Command{.name = "cmd", .args = {std::move(arg)}}; }

// Decodes `{key: value}` (or `{}` when value_text is empty) and returns the
// argument error text, or "" on success.
std::string error_of(ArgType type, const std::string& value_text) {
  // The value is pasted in as it stands, so it must be valid JSON or json::parse throws. An empty
  // text drops the key, which is a different case from a null value.
  const json args = value_text.empty() ? json::object() : json::parse("{\"k\":" + value_text + "}");
  auto decoded = decode_args(command_with({"k", type}), args);
  if (auto* err = std::get_if<ArgumentError>(&decoded)) return err->text;
  return "";
}

TEST(DecodeArgs, AcceptsAndRejectsByTypeRangeAndPresence) {
  struct Case {
    ArgType type;
    std::string value;  // "" means the key is missing
    std::string error;  // "" means accepted
  };
  // A whole number outside the range is an invalid value, while a wrong kind is an invalid type.
  // 18446744073709551615 is 2^64 - 1 and fits; one more is too big for the JSON parser's integers
  // and becomes a double, so it is reported as floating point. opt_text accepts both a missing key
  // and null, where text refuses each with its own message.
  const Case cases[] = {
      {ArgType::text, "\"x\"", ""},
      {ArgType::text, "", "command cmd missing required key k"},
      {ArgType::text, "null", "invalid args `k` for command `cmd`: invalid type: null, expected a string"},
      {ArgType::text, "5", "invalid args `k` for command `cmd`: invalid type: integer `5`, expected a string"},
      {ArgType::opt_text, "", ""},
      {ArgType::opt_text, "null", ""},
      {ArgType::opt_text, "true",
       "invalid args `k` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {ArgType::opt_u32, "4294967295", ""},
      {ArgType::opt_u32, "4294967296",
       "invalid args `k` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {ArgType::opt_u16, "65535", ""},
      {ArgType::opt_u16, "70000", "invalid args `k` for command `cmd`: invalid value: integer `70000`, expected u16"},
      {ArgType::u64, "18446744073709551615", ""},
      {ArgType::u64, "-1", "invalid args `k` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {ArgType::u64, "1.5", "invalid args `k` for command `cmd`: invalid type: floating point `1.5`, expected u64"},
      {ArgType::u64, "18446744073709551616",
       "invalid args `k` for command `cmd`: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {ArgType::u64, "", "command cmd missing required key k"},
      {ArgType::u64, "null", "invalid args `k` for command `cmd`: invalid type: null, expected u64"},
      {ArgType::boolean, "false", ""},
      {ArgType::boolean, "\"true\"",
       "invalid args `k` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {ArgType::opt_boolean, "null", ""},
      {ArgType::opt_boolean, "[1]", "invalid args `k` for command `cmd`: invalid type: sequence, expected a boolean"},
      {ArgType::opt_json, "{\"level\":[1,2]}", ""},
      {ArgType::game_dir, "{}", "invalid args `k` for command `cmd`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(error_of(c.type, c.value), c.error);
  }
}

TEST(DecodeArgs, DecodesInDeclaredOrderAndIgnoresUnknownKeys) {
  Command cmd{
      "toggle_mod_active", {{"gameDir", ArgType::game_dir}, {"enable", ArgType::boolean}}, Lock::none, {}, {}, false};
  // Both keys are missing and the first declared is named. Alphabetical order would have named
  // enable.
  auto missing_both = decode_args(cmd, json::object());
  EXPECT_EQ(std::get<ArgumentError>(missing_both).text, "command toggle_mod_active missing required key gameDir");
  auto missing_enable = decode_args(cmd, json{{"gameDir", "g"}, {"level_cap", 3}});
  EXPECT_EQ(std::get<ArgumentError>(missing_enable).text, "command toggle_mod_active missing required key enable");

  auto ok = decode_args(cmd, json{{"gameDir", " g "}, {"enable", true}, {"backup_name", "x"}});
  auto& args = std::get<Args>(ok);
  EXPECT_TRUE(args.boolean("enable"));
  EXPECT_FALSE(args.has("backup_name"));
}

TEST(DecodeArgs, GameFolderIsTrimmedAfterDecoding) {
  Command cmd{"check_mod_status", {{"gameDir", ArgType::game_dir}}, Lock::none, {}, {}, false};
  auto decoded = decode_args(cmd, json{{"gameDir", "  /g/Quorvale\n"}});
  auto& args = std::get<Args>(decoded);
  // Trims in place, so the folder must be read from args after this call and not before.
  ASSERT_TRUE(apply_game_dirs(cmd, args));
  EXPECT_EQ(args.game_dir().string(), "/g/Quorvale");

  // Blanks are a valid string, so decoding accepts them; the folder is found empty once it is
  // trimmed.
  auto blank = decode_args(cmd, json{{"gameDir", "   "}});
  auto status = apply_game_dirs(cmd, std::get<Args>(blank));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(""), "invalid input: game folder is empty");
}

TEST(DecodeArgs, OptionalValuesAreReadBackTyped) {
  Command cmd{"c",
              {{"levelCap", ArgType::opt_u32},
               {"port", ArgType::opt_u16},
               {"want", ArgType::opt_boolean},
               {"caps", ArgType::opt_json},
               {"since", ArgType::u64}},
              Lock::none,
              {},
              {},
              false};
  // want is null and caps is missing; both read back as no value.
  auto decoded = decode_args(cmd, json{{"levelCap", 60}, {"port", 15569}, {"want", nullptr}, {"since", 7}});
  auto& args = std::get<Args>(decoded);
  EXPECT_EQ(args.opt_u32("levelCap"), 60u);
  EXPECT_EQ(args.opt_u16("port"), 15569);
  EXPECT_FALSE(args.opt_boolean("want").has_value());
  EXPECT_FALSE(args.opt_json("caps").has_value());
  EXPECT_EQ(args.u64("since"), 7u);
}

TEST(DecodeArgs, NonObjectArgumentsCountAsEmpty) {
  Command cmd{"c", {{"want", ArgType::opt_boolean}}, Lock::none, {}, {}, false};
  EXPECT_TRUE(std::holds_alternative<Args>(decode_args(cmd, json::array())));
}

TEST(DecodeArgs, DescribesABadValueAsTheRecordReaderDoes) {
  // One value, two readers: the argument decoder and the record reader must
  // name it in the same words.
  const char* values[] = {"1.0", "1.5", "-1", "18446744073709551616", "[1]", "{}", "null", "true", "\"x\""};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    const std::string decoded = error_of(ArgType::u64, value);
    auto record = qmm::json::read_record(std::string("{\"k\":") + value + "}",
                                         [](qmm::json::Object& o) { return o.required<std::uint64_t>("k"); });
    ASSERT_FALSE(record);
    const std::string prefix = "invalid args `k` for command `cmd`: ";
    // Must be fatal: substr below would throw if decoded were shorter than the prefix, as it is
    // when decoding succeeds and the text is empty.
    ASSERT_TRUE(decoded.starts_with(prefix));
    EXPECT_TRUE(record.error().message == decoded.substr(prefix.size()))
        << record.error().message << " vs " << decoded.substr(prefix.size());
  }
}

}  // namespace
}  // namespace qmm

namespace qmm {
namespace {

TEST(CallArguments, NestingIsCountedOutsideStringsOnly) {
  // In the fourth case {, [, { and [ open in turn, giving 4. An escaped quote does not end a
  // string, but after an escaped backslash the quote does, so the brackets that follow count.
  // Surplus closing brackets leave the depth at 0, so ]]]][[ gives 2.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"5", 0},
      {"{}", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"({"a":"[[[[{{{{"})", 1},
      {R"({"a":"\"[[["})", 1},
      {R"({"a":"\\"}, [[]])", 2},
      {"]]]][[", 2},
  };
  for (const auto& [text, depth] : cases) EXPECT_EQ(json_nesting_depth(text, 100), depth) << text;
  // Counting stops soon after the limit.
  EXPECT_EQ(json_nesting_depth(std::string(1'000'000, '['), 10), 11u);
}

TEST(CallArguments, TooDeepIsAnArgumentErrorNamingTheCommand) {
  // The object is one level and the arrays make up the rest: nested(3) is {"caps":[[]]}. levels
  // must be at least 1, as levels - 1 would wrap around at 0.
  auto nested = [](std::size_t levels) {
    return R"({"caps":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  auto at_limit = parse_call_args("install_mod", nested(kMaxArgumentNesting));
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(at_limit));
  EXPECT_TRUE(std::get<nlohmann::json>(at_limit).is_object());

  auto deep = parse_call_args("install_mod", nested(50'000));
  ASSERT_TRUE(std::holds_alternative<ArgumentError>(deep));
  EXPECT_EQ(std::get<ArgumentError>(deep).text, "invalid args for command `install_mod`: nested deeper than 64 levels");

  // Malformed text is no ArgumentError; it comes back as a discarded value, which a caller can
  // recognise with is_discarded.
  auto not_json = parse_call_args("install_mod", "{bad");
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(not_json));
  EXPECT_TRUE(std::get<nlohmann::json>(not_json).is_discarded());
}

}  // namespace
}  // namespace qmm
