#include "common/unicode.h"

#include <gtest/gtest.h>

namespace parvell {
namespace {

TEST(Utf8, OneStrictDecoder) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string replaced;  // to_valid_utf8; equal to `in` exactly when it is valid
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xC0\xAF", r + r},                       // overlong lead byte
      {"\xC1\xBF", r + r},
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xF0\x80\x80\xAF", r + r + r + r},  // overlong four-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xED\xBF\xBF", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80\x80\x80", r + r + r + r},
      {"\xE2\x82", r},  // cut off at the end: one maximal subpart
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xF0\x9F\x98", r},
      {"\x80", r},
      {"a\xFF"
       "b",
       "a" + r + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(to_valid_utf8(c.in), c.replaced);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.replaced);
  }
  Utf8Step step = decode_utf8("\xF0\x9F\x98\x80", 0);
  EXPECT_TRUE(step.valid);
  EXPECT_EQ(step.length, 4u);
  EXPECT_EQ(step.code_point, U'\U0001F600');
}

TEST(Utf8, TrimsOnlyWellFormedWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\xE3\x80\x80text\xC2\xA0\n"), "text");
  // An overlong form of a space (C0 A0) and an encoded surrogate are text, not white space.
  EXPECT_EQ(trim_white_space("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0");
  EXPECT_EQ(trim_white_space("\xE0\x80\xA0x"), "\xE0\x80\xA0x");
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace parvell
