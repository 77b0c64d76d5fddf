// Well-formed UTF-8 and the ways bytes fail to be it.
#include <gtest/gtest.h>

#include <string>

#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace utf8 = kestrix::utf8;

TEST(Utf8, FirstInvalidFindsTheFirstBadByte) {
  const std::size_t npos = std::string_view::npos;
  struct Case {
    const char* name;
    std::string text;
    std::size_t want;
  } cases[] = {
      {"empty", "", npos},
      {"ASCII with controls", std::string("a\0b\x1b\x7f", 5), npos},
      {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", npos},
      {"edges: U+0080, U+07FF, U+FFFF, U+10FFFF", "\xc2\x80\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf", npos},
      {"a stray continuation byte", "ab\x9b", 2},
      {"Latin-1 e acute", "caf\xe9!", 3},
      {"overlong slash", "\xc0\xaf", 0},
      {"overlong three-byte", "x\xe0\x80\xaf", 1},
      {"surrogate half", "\xed\xa0\x80", 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0},
      {"lead byte 0xF5", "\xf5\x80\x80\x80", 0},
      {"cut at the end", "ok\xe2\x82", 2},
      {"lead followed by ASCII", "\xc3(", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::FirstInvalid(c.text), c.want) << c.name;
    EXPECT_EQ(utf8::IsValid(c.text), c.want == npos) << c.name;
  }
}

TEST(Utf8, SequenceLengthAtEachStart) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80";
  EXPECT_EQ(utf8::SequenceLength(text, 0), 1u);
  EXPECT_EQ(utf8::SequenceLength(text, 1), 2u);
  EXPECT_EQ(utf8::SequenceLength(text, 3), 3u);
  EXPECT_EQ(utf8::SequenceLength(text, 6), 4u);
  EXPECT_EQ(utf8::SequenceLength(text, 10), 0u);  // a continuation byte on its own
  EXPECT_EQ(utf8::SequenceLength(text, 2), 0u);   // inside a character
  EXPECT_EQ(utf8::SequenceLength(text, 11), 0u);  // past the end
}
