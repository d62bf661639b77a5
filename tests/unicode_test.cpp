#include "text/unicode.hpp"

#include <gtest/gtest.h>

namespace text = corvana_arena_client_lib::text;

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\u3000\u00a0x\u2003\n", "x"},  // ideographic, no-break and em space
      {"\t\r\n", ""},
      {"\u200bx", "\u200bx"},  // zero width space has no White_Space property
      {"\xff ", "\xff"},       // invalid bytes are never white space
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(Unicode, LowerCasingIsFullUnicode) {
  EXPECT_EQ(text::to_lower("C:\\USERS\\ÅSA\\ΣΟΦΙΑ"), "c:\\users\\åsa\\σοφια");
  EXPECT_EQ(text::to_lower("İ"), "i\u0307");
}

TEST(Unicode, LossyUtf8ReplacesOnlyInvalidSequences) {
  EXPECT_EQ(text::lossy_utf8("ok ✓"), "ok ✓");
  EXPECT_EQ(text::lossy_utf8("a\xffz"), "a\uFFFDz");
  EXPECT_FALSE(text::is_valid_utf8("\xc3"));
}
