/*
 * Checks reading, setting and removing one value in the text of a Wine registry file. The
 * functions take the whole text and return a new text, a value or an error, and no file is
 * touched. The edits are compared byte for byte, because everything but the one value must survive
 * as it was. Each edit is read back through read_registry_value, so the writer's quoting and the
 * reader's unescaping are checked against each other.
 */
#include <gtest/gtest.h>

#include "proton/wine_registry.h"

namespace qmm {
namespace {

// The key is given with single backslashes; in the file each of them is written twice.
constexpr std::string_view kKey = "Software\\Wine\\DllOverrides";

// What a prefix's user.reg looks like: a comment, an arch line, another key
// whose string uses \x escapes, a #time line.
const std::string kHead =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Control Panel\\\\Desktop] 1700000000\n"
    "#time=1da0a0a0a0a0a0a\n"
    "\"Caf\\x00e9\"=\"\\x00e9t\\x00e9 \\\"quoted\\\" \\\\ back\"\n"
    "\"Binary\"=hex:01,02,03,\\\n"
    "  04,05\n"
    "\n";

TEST(WineRegistry, SetChangesOnlyTheOneValueLine) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string section = "[Software\\\\Wine\\\\DllOverrides] 1700000001\n#time=1da0a0a0a0a0a0b\n";
  // A new value goes after the key's last value, before the blank line that ends the section. An
  // existing one is replaced where it stands, together with its continuation lines, and keeps its
  // own spelling of the name. New lines take the line ending the file already uses.
  const Case cases[] = {
      {"no key yet: a section at the end, stamped now", kHead,
       kHead + "[Software\\\\Wine\\\\DllOverrides] 1800000000\n\"winhttp\"=\"native,builtin\"\n"},
      {"no key, no blank line before the end", "WINE REGISTRY Version 2\n[A] 1\n\"x\"=\"y\"\n",
       "WINE REGISTRY Version 2\n[A] 1\n\"x\"=\"y\"\n\n[Software\\\\Wine\\\\DllOverrides] 1800000000\n"
       "\"winhttp\"=\"native,builtin\"\n"},
      {"key with other values: added after them, the next key untouched",
       kHead + section + "\"d3d11\"=\"native\"\n\n[Software\\\\Wine\\\\X] 1\n\"winhttp\"=\"b\"\n",
       kHead + section +
           "\"d3d11\"=\"native\"\n\"winhttp\"=\"native,builtin\"\n\n[Software\\\\Wine\\\\X] 1\n\"winhttp\"=\"b\"\n"},
      {"empty key: after its #time line", kHead + section + "\n",
       kHead + section + "\"winhttp\"=\"native,builtin\"\n\n"},
      {"the value with other data: replaced in place",
       kHead + section + "\"atl\"=\"builtin\"\n\"winhttp\"=\"builtin\"\n\"zlib\"=\"n\"\n",
       kHead + section + "\"atl\"=\"builtin\"\n\"winhttp\"=\"native,builtin\"\n\"zlib\"=\"n\"\n"},
      {"names in another case: the key and the value are found, the name kept as written",
       kHead + "[software\\\\WINE\\\\dlloverrides] 5\n\"WinHTTP\"=dword:00000001\n",
       kHead + "[software\\\\WINE\\\\dlloverrides] 5\n\"WinHTTP\"=\"native,builtin\"\n"},
      {"a value continued on more lines is replaced whole",
       kHead + section + "\"winhttp\"=hex:01,\\\n  02\n\"z\"=\"1\"\n",
       kHead + section + "\"winhttp\"=\"native,builtin\"\n\"z\"=\"1\"\n"},
      {"CRLF kept, the new lines too",
       "WINE REGISTRY Version 2\r\n\r\n[Software\\\\Wine\\\\DllOverrides] 1\r\n\"a\"=\"b\"\r\n",
       "WINE REGISTRY Version 2\r\n\r\n[Software\\\\Wine\\\\DllOverrides] 1\r\n\"a\"=\"b\"\r\n"
       "\"winhttp\"=\"native,builtin\"\r\n"},
      {"already set: unchanged", kHead + section + "\"winhttp\"=\"native,builtin\"\n",
       kHead + section + "\"winhttp\"=\"native,builtin\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The time is passed in, which makes the result repeatable. It is used only to stamp a new
    // section: existing keys keep theirs, such as 1700000001.
    auto edited = set_registry_string(c.before, kKey, "winhttp", "native,builtin", 1'800'000'000);
    ASSERT_TRUE(edited) << edited.error().display();
    EXPECT_EQ(*edited, c.after);
    // The name is asked for in capitals to show that the lookup ignores case.
    auto read = read_registry_value(*edited, kKey, "WINHTTP");
    // The outer check says the text could be parsed, the inner one that the value is there. An
    // absent value is a success holding nothing.
    ASSERT_TRUE(read && *read);
    // The second field is true for a quoted string and false for other data, such as hex.
    EXPECT_EQ(**read, (WineRegistryValue{"native,builtin", true}));
  }
}

TEST(WineRegistry, ReadsEscapesAndTypes) {
  const std::string text = kHead +
                           "[Software\\\\Wine\\\\DllOverrides] 1\n\"odd \\\"name\\\"\"=\"a\\\\b\"\n"
                           "\"n\"=dword:00000002\n\"n\"=\"later\"\n";
  EXPECT_EQ(read_registry_value(text, "Control Panel\\Desktop", "café").value(),
            (WineRegistryValue{"été \"quoted\" \\ back", true}));
  // Data that is not a string comes back as written, and only its first line, with the backslash
  // that continues it.
  EXPECT_EQ(read_registry_value(text, "Control Panel\\Desktop", "binary").value(),
            (WineRegistryValue{"hex:01,02,03,\\", false}));
  EXPECT_EQ(read_registry_value(text, kKey, "odd \"name\"").value(), (WineRegistryValue{"a\\b", true}));
  EXPECT_EQ(read_registry_value(text, kKey, "n").value(), (WineRegistryValue{"later", true}));  // the last counts
  EXPECT_EQ(read_registry_value(text, kKey, "absent").value(), std::nullopt);
  EXPECT_EQ(read_registry_value(text, "Software\\Wine\\Nothing", "n").value(), std::nullopt);
  // Quotes and backslashes get a backslash, while é and the line feed become \x with four hex
  // digits.
  EXPECT_EQ(quote_registry_text("é\"\\\n"), "\"\\x00e9\\\"\\\\\\x000a\"");
  // Characters above U+FFFF are written as a UTF-16 pair. 1F600 less 10000 is F600; its upper ten
  // bits, 3D, give d83d and its lower ten, 200, give de00.
  EXPECT_EQ(quote_registry_text("\U0001F600"), "\"\\xd83d\\xde00\"");
  // What is written reads back as it was.
  auto edited = set_registry_string(kHead, kKey, "é \"x\"", "\U0001F600\\", 1);
  ASSERT_TRUE(edited);
  EXPECT_EQ(read_registry_value(*edited, kKey, "é \"x\"").value(), (WineRegistryValue{"\U0001F600\\", true}));
}

TEST(WineRegistry, RemoveTakesOnlyThatValue) {
  const std::string section = "[Software\\\\Wine\\\\DllOverrides] 1\n";
  // Only the first value's line ends in CRLF, which shows that the lines that stay keep their own
  // endings.
  const std::string before = kHead + section + "\"atl\"=\"builtin\"\r\n\"WINHTTP\"=\"native,builtin\"\n\"z\"=\"1\"\n";
  auto removed = remove_registry_value(before, kKey, "winhttp");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, kHead + section + "\"atl\"=\"builtin\"\r\n\"z\"=\"1\"\n");
  // Removing a value that is not there succeeds and returns the same text, whether or not the key
  // exists.
  EXPECT_EQ(remove_registry_value(*removed, kKey, "winhttp").value(), *removed);
  EXPECT_EQ(remove_registry_value(kHead, kKey, "winhttp").value(), kHead);
}

TEST(WineRegistry, RefusesWhatIsNotAWineRegistry) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", "line 1: no \"WINE REGISTRY Version 2\" header"},
      {"another header", "REGEDIT4\n[A]\n", "line 1: no \"WINE REGISTRY Version 2\" header"},
      {"version 1", "WINE REGISTRY Version 1\n", "line 1: no \"WINE REGISTRY Version 2\" header"},
      {"cut off", kHead + "[Software\\\\Wine\\\\DllOverrides] 1\n\"winhttp\"=\"nat",
       "cut off: its last line has no line end"},
      {"a value going on past the end", kHead + "[Software\\\\Wine\\\\DllOverrides] 1\n\"x\"=hex:00,\\\n",
       "line 13: cut off: a value goes on past the end of the file"},
      {"a key line without its closing bracket", kHead + "[Software\\\\Wine\\\\DllOverrides 1\n",
       "line 12: key line without its closing bracket"},
      {"an escaped bracket does not close", kHead + "[Software\\]\n", "line 12: key line without its closing bracket"},
      {"a value name left open", kHead + "[Software\\\\Wine\\\\DllOverrides] 1\n\"winhttp=\"x\"\n",
       "line 13: value without \"=\""},
      {"a value's data left open", kHead + "[Software\\\\Wine\\\\DllOverrides] 1\n\"winhttp\"=\"x\n",
       "line 13: value data without its closing quote"},
      {"NUL bytes", std::string("WINE REGISTRY Version 2\n\0\0\n", 27), "not text (it holds NUL bytes)"},
      {"not UTF-8", "WINE REGISTRY Version 2\n\"\xff\xfe\"=\"x\"\n", "not UTF-8 text"},
      {"huge", "WINE REGISTRY Version 2\n" + std::string(kMaxWineRegistryBytes, ';') + "\n", "larger than 32 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three functions must refuse each text. A set that went ahead would write back a file it
    // had not understood.
    auto set = set_registry_string(c.text, kKey, "winhttp", "native,builtin", 1);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().display(), c.error);
    EXPECT_FALSE(remove_registry_value(c.text, kKey, "winhttp"));
    EXPECT_FALSE(read_registry_value(c.text, kKey, "winhttp"));
  }
}

}  // namespace
}  // namespace qmm
