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
