// Well-formed UTF-8 and the ways bytes fail to be it.
#include <gtest/gtest.h>

#include <string>

#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace utf8 = kestrix::utf8;

// Checks validation, sequence length, decoding and encoding of UTF-8, largely from tables of byte
// strings and expected results. Malformed input is looked at from two sides: validation must give
// the offset where the broken character starts, decoding the length of its broken part. The last
// test also feeds what Encode writes back through Decode, so the two must agree on every scalar
// value. The tests share no state and can run in any order.
TEST(Utf8, FirstInvalidFindsTheFirstBadByte) {
  const std::size_t npos = std::string_view::npos;
  struct Case {
    const char* name;
    // A text holding NUL needs the constructor that takes a length, since a bare literal would end
    // at the NUL.
    std::string text;
    // Offset of the broken character's first byte, not of the place where it breaks: "ok\xe2\x82"
    // wants 2, though the text runs out at 4.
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
  // Characters start at 0, 1, 3 and 6; the lone continuation byte at 10 is the last of 11 bytes.
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80";
  EXPECT_EQ(utf8::SequenceLength(text, 0), 1u);
  EXPECT_EQ(utf8::SequenceLength(text, 1), 2u);
  EXPECT_EQ(utf8::SequenceLength(text, 3), 3u);
  EXPECT_EQ(utf8::SequenceLength(text, 6), 4u);
  EXPECT_EQ(utf8::SequenceLength(text, 10), 0u);  // a continuation byte on its own
  EXPECT_EQ(utf8::SequenceLength(text, 2), 0u);   // inside a character
  EXPECT_EQ(utf8::SequenceLength(text, 11), 0u);  // past the end
}

// A broken character's length is what a reader replaces with one U+FFFD:
// the bytes that began a well-formed character before it broke off.
TEST(Utf8, DecodeGivesTheCodePointOrTheBrokenPart) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    char32_t codePoint;
    // For broken input, "\xe2\x82(" gives 2 because both bytes could begin a character, while
    // "\xe0\x80\xaf" gives 1 because 0x80 cannot follow 0xE0.
    std::size_t length;
  } cases[] = {
      {"ASCII", "A", true, U'A', 1},
      {"NUL", std::string(1, '\0'), true, 0, 1},
      {"two bytes", "\xc3\xa9", true, U'\u00e9', 2},
      {"C1 control", "\xc2\x9b", true, 0x9b, 2},
      {"three bytes", "\xe2\x82\xac", true, U'\u20ac', 3},
      {"four bytes", "\xf0\x9f\x98\x80", true, U'\U0001f600', 4},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true, 0x10ffff, 4},
      {"a stray continuation byte", "\x80z", false, 0, 1},
      {"overlong two-byte lead", "\xc0\xaf", false, 0, 1},
      {"lead byte 0xF5", "\xf5\x80\x80\x80", false, 0, 1},
      {"cut at the end", "\xe2\x82", false, 0, 2},
      {"broken by ASCII", "\xe2\x82(", false, 0, 2},
      {"broken after its first byte", "\xe2(\xa1", false, 0, 1},
      {"overlong three-byte", "\xe0\x80\xaf", false, 0, 1},
      {"surrogate half", "\xed\xa0\x80", false, 0, 1},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false, 0, 1},
      {"four-byte cut after three", "\xf0\x9f\x98", false, 0, 3},
  };
  for (const auto& c : cases) {
    const utf8::Decoded d = utf8::Decode(c.text, 0);
    EXPECT_EQ(d.valid, c.valid) << c.name;
    EXPECT_EQ(d.length, c.length) << c.name;
    // The code point of a broken character is left unchecked; the 0 in those rows only fills the
    // column.
    if (c.valid) {
      EXPECT_EQ(d.codePoint, c.codePoint) << c.name;
    }
  }
}

TEST(Utf8, EncodeWritesTheShortestForm) {
  struct Case {
    char32_t codePoint;
    std::string bytes;
  } cases[] = {
      {0, std::string(1, '\0')},
      {0x7f, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xfffd, "\xef\xbf\xbd"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10ffff, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that Append keeps what the string already holds.
    std::string out = "x";
    utf8::Append(out, c.codePoint);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned long>(c.codePoint);
  }
  // Every scalar value comes back from Decode as it went into Encode.
  for (char32_t cp = 0; cp <= 0x10ffff; ++cp) {
    // Surrogates are not scalar values and have no well-formed encoding, so they cannot make the
    // round trip.
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    char bytes[4];
    const std::size_t n = utf8::Encode(cp, bytes);
    const utf8::Decoded d = utf8::Decode(std::string_view(bytes, n), 0);
    // ASSERT ends the test at the first mismatch, which keeps one fault from printing up to a
    // million failures.
    ASSERT_TRUE(d.valid && d.codePoint == cp && d.length == n) << std::hex << static_cast<unsigned long>(cp);
  }
}
