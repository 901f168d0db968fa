/*
 * Compares the two JSON writers with exact expected text: one keeps the order of insertion and
 * indents, the other sorts keys and adds no spaces, and both replace bytes that are not UTF-8.
 */
#include "json/write.h"

#include <gtest/gtest.h>

namespace qmm::json {
namespace {

TEST(JsonWrite, PrettyKeepsOrderAndIndentsByTwo) {
  nlohmann::ordered_json manifest;
  manifest["format"] = 1;
  manifest["label"] = "manual";
  manifest["files"] = nlohmann::ordered_json::array();
  manifest["files"].push_back({{"path", "Characters/Ann.jrf"}, {"size", 12}});
  manifest["entries"] = nlohmann::ordered_json::array();
  // The empty array stays on one line, while a filled one is spread over several.
  EXPECT_EQ(to_pretty(manifest),
            "{\n"
            "  \"format\": 1,\n"
            "  \"label\": \"manual\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"Characters/Ann.jrf\",\n"
            "      \"size\": 12\n"
            "    }\n"
            "  ],\n"
            "  \"entries\": []\n"
            "}");
  nlohmann::ordered_json request;
  request["source"] = "Ann \"the\" Bold";
  request["newName"] = "Ann\\2";
  EXPECT_EQ(to_pretty(request), "{\n  \"source\": \"Ann \\\"the\\\" Bold\",\n  \"newName\": \"Ann\\\\2\"\n}");
}

TEST(JsonWrite, CompactSortsKeysByBytesAtEveryLevel) {
  nlohmann::ordered_json body;
  body["note"] = "n";
  body["\xC3\xA9t\xC3\xA9"] = 1;  // a lead byte above 0x7F sorts after every ASCII key
  body["appVersion"] = "1.3.8";
  body["Zed"] = {{"b", 1}, {"a", nullptr}};
  body["log"] = "a\nb";
  // Z is 0x5A, a is 0x61 and the lead byte of the last key is 0xC3, which gives this order; the
  // nested b and a are swapped as well.
  EXPECT_EQ(to_compact_sorted(body),
            "{\"Zed\":{\"a\":null,\"b\":1},\"appVersion\":\"1.3.8\",\"log\":\"a\\nb\",\"note\":\"n\","
            "\"\xC3\xA9t\xC3\xA9\":1}");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  nlohmann::ordered_json value;
  // FF and FE cannot occur in UTF-8, and each becomes its own replacement character, EF BF BD.
  value["path"] = std::string("C:\\saves\\\xFF\xFE");
  EXPECT_EQ(to_pretty(value), "{\n  \"path\": \"C:\\\\saves\\\\\xEF\xBF\xBD\xEF\xBF\xBD\"\n}");
  EXPECT_EQ(to_compact_sorted(value), "{\"path\":\"C:\\\\saves\\\\\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace qmm::json
