// UTF-8 checks and repair of texts from the environment and the file system.

#include <gtest/gtest.h>

#include "text/utf8.h"

using namespace kestrav;

TEST(Utf8Text, ValidityAndReplacement) {
  EXPECT_TRUE(text::is_valid_utf8("plain /tmp/日志"));
  EXPECT_FALSE(text::is_valid_utf8("bad\xff"));
  EXPECT_FALSE(text::is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(text::is_valid_utf8("\xc0\xaf"));      // an overlong '/'
  EXPECT_EQ(text::lossy_utf8("a\xff"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(text::lossy_utf8("a\xe6\x97"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");  // one replacement for a cut sequence
  EXPECT_EQ(text::lossy_utf8("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Long ASCII runs are skipped eight bytes at a time: a fault at any position after them, and
// valid sequences mixed with broken ones, must still be found and kept.
TEST(Utf8Text, LongPlainRunsBeforeAndAfterFaults) {
  const std::string plain = "/home/me/Pictures/2024";  // 22 bytes: two words and a tail
  const std::string mark = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {plain, plain},
      {plain + "/\xff", plain + "/" + mark},
      {plain + "\xe6\x97\xa5" + plain, plain + "\xe6\x97\xa5" + plain},
      {plain + "\xe6\x97\xa5\xe6\x97" + plain + "\xff", plain + "\xe6\x97\xa5" + mark + plain + mark},
      {"\xff" + plain, mark + plain},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(text::lossy_utf8(in), out);
    EXPECT_EQ(text::is_valid_utf8(in), in == out);
  }
}

TEST(Utf8Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  D:\\Keep  ", "D:\\Keep"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00a0\u3000名 字\u2003\u2029", "名 字"},  // no-break, ideographic, em space, paragraph separator
      {"\u200bx\u200b", "\u200bx\u200b"},          // a zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {"x\xff ", "x\xff"},       // an invalid byte stays, the blank after it goes
      {"\xe3\x80", "\xe3\x80"},  // a cut sequence is not white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::trim_white_space(in), out) << in;
}
