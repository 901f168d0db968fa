#include <gtest/gtest.h>

#include <string>

#include "steam/vdf.h"

namespace qmm {
namespace {

// A compact rendering of a tree: {key=text,key={...}} with texts in quotes.
std::string dump(const VdfValue& value) {
  // Text is copied without escaping, so a quote or line feed inside a value appears as it is in
  // the expected strings.
  if (value.is_text()) return "\"" + *value.as_text() + "\"";
  std::string out = "{";
  for (const VdfPair& pair : value.pairs()) {
    // A length above 1 means something already follows the opening brace, so every pair except the
    // first gets a comma.
    if (out.size() > 1) out += ",";
    out += pair.key + "=" + dump(pair.value);
  }
  return out + "}";
}

std::string parsed(std::string_view text) {
  auto result = parse_vdf(text);
  // An unexpected parse error becomes part of the compared text, so the failure output shows the
  // parser's message and line.
  if (!result) return "error: " + result.error().display();
  return dump(*result);
}

struct ParseCase {
  const char* name;
  std::string text;
  std::string tree;
};

TEST(ParseVdf, ReadsTrees) {
  const ParseCase cases[] = {
      {"empty", "", "{}"},
      {"only whitespace and comments", " \t\r\n// one\n  // two\n", "{}"},
      {"byte order mark", "\xEF\xBB\xBF\"a\" \"b\"", "{a=\"b\"}"},
      {"pair at end of text", "\"a\" \"b\"", "{a=\"b\"}"},
      {"nested", "\"a\" { \"b\" \"c\" \"d\" { } }", "{a={b=\"c\",d={}}}"},
      {"duplicates kept in order, case kept", "K \"1\" k \"2\" K \"3\"", "{K=\"1\",k=\"2\",K=\"3\"}"},
      {"conditional before object", "key [$WIN32] { a b }", "{key={a=\"b\"}}"},
      {"conditional after value and as key", "a b [$X] [$Y] c d", "{a=\"b\",c=\"d\"}"},
      {"bare words like quoted", "lib { 0 { path /x/y } }", "{lib={0={path=\"/x/y\"}}}"},
      {"bare word ends at brace and quote", "a{b\"c\"}", "{a={b=\"c\"}}"},
      {"slash, brackets inside a bare word", "/a b[1]/c", "{/a=\"b[1]/c\"}"},
      {"single slash is a word", "/ x", "{/=\"x\"}"},
      {"escapes", R"("k" "x\qy|x\ty|\"|\\|a\nb")", "{k=\"x\\qy|x\ty|\"|\\|a\nb\"}"},
      {"raw line feed inside quotes", "\"k\" \"a\nb\"", "{k=\"a\nb\"}"},
      {"comment on last line, no line feed", "a b // end", "{a=\"b\"}"},
      {"comment right after a quoted value", "a \"b\"// x\nc d", "{a=\"b\",c=\"d\"}"},
      {"slashes inside a bare word are not a comment", "a b//x", "{a=\"b//x\"}"},
      {"Unicode spaces separate",
       "a\xE3\x80\x80"
       "b\xC2\xA0"
       "c\xE2\x80\xA8"
       "d",
       "{a=\"b\",c=\"d\"}"},
      {"non-ASCII text kept", "\"Bibliothèque\" \"Ärger\"", "{Bibliothèque=\"Ärger\"}"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(parsed(c.text), c.tree) << c.name;
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
  std::uint32_t line;
};

TEST(ParseVdf, ReportsErrorsWithLine) {
  const ErrorCase cases[] = {
      {"key without value", "\"a\"", "key \"a\" has no value", 1},
      {"key then close", "x {\n a\n}", "key \"a\" has no value", 3},
      {"stray close", "a b\n}", "unbalanced '}'", 2},
      {"open without close", "a {\n\n", "unexpected end of file, missing '}'", 3},
      {"open where key expected", "\n{", "expected key, found '{'", 2},
      {"conditional then string", "k [$X] \"v\"", "expected '{' after conditional for key \"k\"", 1},
      {"conditional then end", "k [$X]", "expected '{' after conditional for key \"k\"", 1},
      {"unterminated string keeps start line", "a b\nc d\n\"e\nf\ng", "unterminated string", 3},
      {"backslash at end", "\"a\\", "unterminated string", 1},
      {"conditional across line", "a b\n[$X\n]", "unterminated [conditional]", 2},
      {"conditional at end", "[", "unterminated [conditional]", 1},
  };
  for (const ErrorCase& c : cases) {
    auto result = parse_vdf(c.text);
    // This has to be an ASSERT, since reading error() from a successful result is undefined. A
    // failure here also ends the remaining cases.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_EQ(result.error().line, c.line) << c.name;
  }
  EXPECT_EQ((VdfError{"unbalanced '}'", 7}.display()), "line 7: unbalanced '}'");
}

TEST(ParseVdf, RefusesHostileNestingInsteadOfOverflowingTheStack) {
  std::string deep;
  // None of the 100000 objects is closed, so the depth check has to stop the parser before it
  // reaches the end of the text and reports a missing brace.
  for (int i = 0; i < 100000; ++i) deep += "a{";
  auto result = parse_vdf(deep);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "objects nested too deeply");

  std::string fine;
  // Twenty levels must still parse. The exact limit is left open; the test only fixes that it lies
  // between these two depths.
  for (int i = 0; i < 20; ++i) fine += "a{";
  fine += std::string(20, '}');
  EXPECT_TRUE(parse_vdf(fine));
}

TEST(ParseVdf, SurvivesInvalidUtf8) {
  // Callers never pass it, but the parser must not misbehave on it.
  EXPECT_EQ(parsed("\"\xFF\" \xC3"), "{\xFF=\"\xC3\"}");
}

TEST(VdfGet, FoldsOnlyAsciiCaseAndTakesTheFirstDuplicate) {
  auto doc = parse_vdf("AppState { InstallDir one installdir two \xC3\x89t\xC3\xA9 x }");
  ASSERT_TRUE(doc);
  const VdfValue* state = vdf_get(*doc, "appstate");
  ASSERT_NE(state, nullptr);
  ASSERT_NE(vdf_get_text(*state, "INSTALLDIR"), nullptr);
  EXPECT_EQ(*vdf_get_text(*state, "INSTALLDIR"), "one");
  EXPECT_EQ(vdf_get(*state, "\xC3\xA9t\xC3\xA9"), nullptr);  // É is not folded to é
  EXPECT_EQ(vdf_get(*state, "installdi"), nullptr);
  EXPECT_EQ(vdf_get(*vdf_get(*state, "installdir"), "anything"), nullptr);  // text value
  EXPECT_EQ(vdf_get_text(*doc, "AppState"), nullptr);                       // object, not text
}

TEST(VdfU32, AcceptsDigitsWithinRange) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"4", 4u},
      {"+4", 4u},
      {"0004", 4u},
      {"4294967295", 4294967295u},
      {"00000000004294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++4", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"4a", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(vdf_u32(text), expected) << text;
}

}  // namespace
}  // namespace qmm
