/*
 * Checks UTF-8 validation, lossy decoding and case folding that leaves letters beyond ASCII alone.
 */
#include <gtest/gtest.h>

#include "base/text.h"

namespace qmm {
namespace {

TEST(Utf8, LossyDecodingReplacesOnlyInvalidSequences) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(utf8_lossy("\xc3\xa9t\xc3"), "\xc3\xa9t\uFFFD");
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate is invalid
  EXPECT_TRUE(is_valid_utf8("Åsa ✓ 𝄞"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));  // overlong
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equals_ascii_ci("QuOrVaLe.EXE", "quorvale.exe"));
  EXPECT_FALSE(equals_ascii_ci("É", "é"));
  EXPECT_EQ(ascii_lower("ÉA"), "Éa");
}

}  // namespace
}  // namespace qmm
