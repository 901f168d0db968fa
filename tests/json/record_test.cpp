/*
 * Checks the JSON record reader by comparing the values it reads, or its exact error with line and
 * column, with what the text should give. read_index is the sample reader that most tests share,
 * and error_of turns its result into one string for the table of messages. The other tests pass
 * read_record a small reader of their own. Lines and columns count from 1.
 */
#include "json/record.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

namespace qmm::json {
namespace {

struct Entry {
  std::string name;
  std::uint32_t level = 0;
  bool halcyron = false;
};

struct Index {
  std::string mod_version;
  std::uint64_t updated_at = 0;
  std::vector<Entry> characters;
};

// The lambda asks for members in its own order, which need not be the text's. A required member
// that is absent is an error, while an optional one takes the default given here.
std::expected<Index, ParseError> read_index(std::string_view text) {
  return read_record(text, [](Object& o) {
    Index index;
    index.mod_version = o.optional<std::string>("modVersion", "");
    index.updated_at = o.optional<std::uint64_t>("updatedAt", 0);
    index.characters = o.required_objects("characters", [](Object& c) {
      return Entry{c.required<std::string>("name"), c.required<std::uint32_t>("level"), c.required<bool>("halcyron")};
    });
    return index;
  });
}

std::string error_of(std::string_view text) {
  auto r = read_index(text);
  return r ? "no error" : r.error().to_string();
}

// The unknown member stands twice without an error, while a repeated known one is refused in the
// next test. The first level is the largest 32-bit value, and the escaped letter in the second
// name has to arrive as the two UTF-8 bytes C3 A9.
TEST(RecordReader, ReadsMembersDefaultsAndIgnoresUnknown) {
  auto r = read_index(R"(
  {"characters": [{"name": "Ann", "level": 4294967295, "halcyron": true, "extra": [1, {"x": null}]},
                  {"halcyron": false, "level": 0, "name": "Bo\u00e9"}],
   "unknown": 1, "unknown": 2}
  )");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->mod_version, "");
  EXPECT_EQ(r->updated_at, 0u);
  ASSERT_EQ(r->characters.size(), 2u);
  EXPECT_EQ(r->characters[0].name, "Ann");
  EXPECT_EQ(r->characters[0].level, 4294967295u);
  EXPECT_TRUE(r->characters[0].halcyron);
  EXPECT_EQ(r->characters[1].name, "Bo\xC3\xA9");
}

TEST(RecordReader, ErrorsNameTheProblemAndItsPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In {"modVersion":7 the brace is column 1, the quoted name 2 to 13, the colon 14 and the value
  // 15; null in its place ends at 18. In the last case the reader asks for modVersion first, yet
  // the integer at column 28 is reported, because it stands before both the null and the brace at
  // 29 that shows name missing.
  const Case cases[] = {
      {"{\"characters\": []}\n", "no error"},
      // Missing members are reported at the closing brace of their object.
      {"{\n  \"modVersion\": \"1\"\n}", "missing field `characters` at line 3 column 1"},
      {R"({"characters": [{"name": "A", "level": 1}]})", "missing field `halcyron` at line 1 column 41"},
      // A repeated member is reported at its second name.
      {"{\"characters\": [],\n  \"characters\": []}", "duplicate field `characters` at line 2 column 14"},
      {R"({"modVersion": "a", "modVersion": "b", "characters": []})",
       "duplicate field `modVersion` at line 1 column 32"},
      // Wrong types, null included, at the end of the offending value.
      {R"({"modVersion":null,"characters":[]})", "invalid type: null, expected a string at line 1 column 18"},
      {R"({"modVersion":7,"characters":[]})", "invalid type: integer `7`, expected a string at line 1 column 15"},
      {R"({"characters":{}})", "invalid type: map, expected an array at line 1 column 16"},
      {R"({"characters":["Ann"]})", "invalid type: string \"Ann\", expected an object at line 1 column 20"},
      {R"({"characters":[{"name":"A","level":1,"halcyron":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 53"},
      {R"({"characters":[{"name":"A","level":1,"halcyron":null}]})",
       "invalid type: null, expected a boolean at line 1 column 52"},
      {"[]", "invalid type: sequence, expected an object at line 1 column 2"},
      // The earliest problem in the text wins, whatever order the reader asks in.
      {R"({"characters":[{"halcyron":1}],"modVersion":null})",
       "invalid type: integer `1`, expected a boolean at line 1 column 28"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(RecordReader, UnsignedIntegersAreReadExactly) {
  struct Case {
    const char* number;
    const char* u16;  // "ok" or the start of the error
    const char* u32;
    const char* u64;
  };
  // The upper bounds are tried at the limit and one past it. An integer that fits 64 bits but not
  // the asked type is an invalid value; one beyond 64 bits, such as 18446744073709551616, is read
  // as floating point and so is an invalid type. 1.0 and 1e2 are refused in the same way, though
  // their values are whole.
  const Case cases[] = {
      {"0", "ok", "ok", "ok"},
      {"-0", "ok", "ok", "ok"},
      {"65535", "ok", "ok", "ok"},
      {"65536", "invalid value: integer `65536`, expected u16", "ok", "ok"},
      {"4294967295", "invalid value", "ok", "ok"},
      {"4294967296", "invalid value", "invalid value: integer `4294967296`, expected u32", "ok"},
      {"18446744073709551615", "invalid value", "invalid value", "ok"},
      {"18446744073709551616", "invalid type", "invalid type",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"123456789012345678901234567890", "invalid type", "invalid type", "invalid type"},
      {"-1", "invalid value: integer `-1`, expected u16", "invalid value", "invalid value"},
      {"-9223372036854775809", "invalid type", "invalid type", "invalid type"},
      {"1.0", "invalid type: floating point `1.0`, expected u16", "invalid type", "invalid type"},
      {"1e2", "invalid type", "invalid type", "invalid type"},
      {"true", "invalid type: boolean `true`, expected u16", "invalid type", "invalid type"},
      {"\"5\"", "invalid type: string \"5\", expected u16", "invalid type", "invalid type"},
  };
  // zero serves only to pass the type. A failed ASSERT leaves just this lambda, so the other
  // numbers are still checked.
  auto check = [](auto zero, std::string_view number, std::string_view expected) {
    using T = decltype(zero);
    // The number starts at column 7, after the brace, the quoted n, the colon and a space, so
    // 65536 ends at 6 + 5 = 11.
    std::string text = fmt::format("{{\"n\": {} }}", number);
    auto r = read_record(text, [](Object& o) { return o.required<T>("n"); });
    if (expected == "ok") {
      ASSERT_TRUE(r) << number << ": " << r.error().to_string();
      // -0 is taken as zero and prints without its sign.
      EXPECT_EQ(std::to_string(*r), number == "-0" ? "0" : number);
    } else {
      ASSERT_FALSE(r) << number;
      EXPECT_TRUE(r.error().message.starts_with(expected)) << number << ": " << r.error().message;
      // The position is the number's last digit.
      EXPECT_EQ(r.error().column, 6 + number.size()) << number;
    }
  };
  for (const Case& c : cases) {
    check(std::uint16_t{}, c.number, c.u16);
    check(std::uint32_t{}, c.number, c.u32);
    check(std::uint64_t{}, c.number, c.u64);
  }
}

TEST(RecordReader, MalformedTextIsAnErrorWithPosition) {
  // Several of these texts go wrong inside the member a, which the reader never asks for: unknown
  // members are skipped but must still be well-formed JSON in valid UTF-8.
  const char* cases[] = {
      "",
      "   ",
      "{",
      "{\"characters\": []",
      "{\"characters\": [],}",
      "{\"characters\": []} x",
      "{\"characters\": []}{}",
      "x{\"characters\": []}",
      "\xEF\xBB\xBF{\"characters\": []}",
      "{'characters': []}",
      "{\"characters\": [] /* c */}",
      "{\"characters\": [01]}",
      "{\"characters\": [1e999]}",
      "{\"characters\": [NaN]}",
      "{\"a\": \"\xFF\", \"characters\": []}",
      "{\"a\": \"tab\there\", \"characters\": []}",
      "{\"a\": \"\\ud800\", \"characters\": []}",
  };
  for (const char* text : cases) {
    auto r = read_index(text);
    ASSERT_FALSE(r) << text;
    EXPECT_FALSE(r.error().message.empty()) << text;
    EXPECT_GE(r.error().line, 1u) << text;
    // Messages never quote input bytes that are not UTF-8.
    EXPECT_NO_THROW((void)nlohmann::json(r.error().message).dump()) << text;
  }
  // Text after the value, even a NUL byte, is an error.
  auto nul = read_index(std::string_view("{\"characters\": []}\0", 19));
  ASSERT_FALSE(nul);
  // The 18 characters of JSON are followed by the NUL at column 19. The explicit length brings it
  // in, as a view made from the bare literal would stop before it.
  EXPECT_EQ(nul.error().column, 19u);

  auto bom = read_index("\xEF\xBB\xBF{\"characters\": []}");
  EXPECT_EQ(bom.error().to_string(), "expected value, found a byte-order mark at line 1 column 1");
  auto trailing = read_index("{\"characters\": []}\n\n  x");
  EXPECT_EQ(trailing.error().line, 3u);
  EXPECT_EQ(trailing.error().column, 3u);
}

TEST(RecordReader, DeepNestingIsRefusedNotACrash) {
  // So many open brackets could exhaust the stack of a recursive parser, so the reader has to stop
  // at a depth limit. The second text nests 101 levels, the object and 100 arrays, and must still
  // be read.
  std::string deep = "{\"characters\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = read_index(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  std::string fine = "{\"x\": " + std::string(100, '[') + std::string(100, ']') + ", \"characters\": []}";
  EXPECT_TRUE(read_index(fine));
}

TEST(RecordReader, NestedObjectsAndScalarArrays) {
  auto r = read_record(R"({"entries": ["BepInEx", "dotnet"], "caps": {"level_cap": 80}})", [](Object& o) {
    auto entries = o.required_array<std::string>("entries");
    // level_cap is present, so 80 wins over the default of 100. The member call after it shows
    // that a name already read as an object can be looked up again as a raw value.
    auto cap = o.required_object("caps", [](Object& c) { return c.optional<std::uint32_t>("level_cap", 100); });
    const Value* raw = o.member("caps");
    return std::tuple(entries, cap, raw != nullptr && raw->kind() == Value::Kind::object);
  });
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(std::get<0>(*r), (std::vector<std::string>{"BepInEx", "dotnet"}));
  EXPECT_EQ(std::get<1>(*r), 80u);
  EXPECT_TRUE(std::get<2>(*r));

  auto bad =
      read_record(R"({"entries": ["a", 2]})", [](Object& o) { return o.required_array<std::string>("entries"); });
  ASSERT_FALSE(bad);
  // The first element is a string and passes; the error points at the 2 itself, column 19.
  EXPECT_EQ(bad.error().to_string(), "invalid type: integer `2`, expected a string at line 1 column 19");
}

}  // namespace
}  // namespace qmm::json
