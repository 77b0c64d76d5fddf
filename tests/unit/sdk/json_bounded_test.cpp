// Deeply nested JSON is refused before it is decoded, by both forms, and the
// bound counts levels exactly: strings and escapes never count.
#include <gtest/gtest.h>

#include <string>

#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"

namespace jb = kestrix::json_bounded;

namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

}  // namespace

// The result is the offset of the first opening bracket that goes past the bound, or npos if there
// is none. In the mixed case the openings are at 0, 5, 6 and 11, so with a bound of 3 the fourth
// one, at 11, is reported. Surplus closings do not take the depth below zero: in "]]]][[" the
// bracket at 4 is level 1 and the one at 5 is level 2.
TEST(JsonBounded, TooDeepAtCountsOnlyStructure) {
  const std::size_t npos = std::string_view::npos;
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxDepth;
    std::size_t want;
  } cases[] = {
      {"scalar", "42", 0, npos},
      {"one level at a bound of 0", "[]", 0, 0},
      {"exactly the bound", nested(3), 3, npos},
      {"one past the bound", nested(4), 3, 3},
      {"objects and arrays mixed", R"({"a":[{"b":[1]}]})", 3, 11},
      {"siblings do not add up", "[[],[],[1],{}]", 2, npos},
      {"brackets inside a string", R"(["[[[[{{{{"])", 1, npos},
      {"an escaped quote keeps the string open", R"(["\"[[[["])", 1, npos},
      {"an escaped backslash ends before the quote", R"(["\\",[[1]]])", 2, 7},
      {"closings beyond openings", "]]]][[", 1, 5},
      {"nothing after a NUL is read", std::string("7\0[[[", 5), 1, npos},
      {"a NUL inside a string ends nothing", std::string("[\"\0\",[[", 7), 1, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(jb::TooDeepAt(c.text, c.maxDepth), c.want) << c.name;
}

TEST(JsonBounded, ParseRefusesTooDeepAsIfItDidNotDecode) {
  // The compact dump has one character per bracket, so the length proves that every level was
  // decoded at exactly the bound.
  EXPECT_EQ(jb::Parse(nested(jb::kMaxDepth)).dump().size(), 2 * jb::kMaxDepth);
  EXPECT_TRUE(jb::Parse(nested(jb::kMaxDepth + 1)).is_discarded());
  EXPECT_TRUE(jb::Parse<nlohmann::ordered_json>(nested(jb::kMaxDepth + 1, '{', '}')).is_discarded());
  EXPECT_TRUE(jb::Parse("[1,").is_discarded());
  EXPECT_EQ(jb::Parse(R"({"b":1,"a":[true,null]})"), nlohmann::json::parse(R"({"a":[true,null],"b":1})"));
  // Member order survives for the ordered form.
  EXPECT_EQ(jb::Parse<nlohmann::ordered_json>(R"({"b":1,"a":2})").dump(), R"({"b":1,"a":2})");
}

TEST(JsonBounded, ParseOrThrowReportsDepthAsAParseError) {
  try {
    (void)jb::ParseOrThrow(std::string(100'000, '[') + std::string(100'000, ']'));
    FAIL() << "no error";
  } catch (const nlohmann::json::parse_error& e) {
    // The 513th bracket is the first one too deep. It sits at offset 512, and the library counts
    // bytes from 1, hence 513.
    EXPECT_EQ(std::string(e.what()),
              "[json.exception.parse_error.101] parse error at byte 513: arrays and objects nested deeper than 512 "
              "levels");
    EXPECT_EQ(e.byte, 513u);
  }
  // Plain syntax errors throw the same type, so one handler covers both.
  EXPECT_THROW((void)jb::ParseOrThrow("{"), nlohmann::json::parse_error);
  EXPECT_EQ(jb::ParseOrThrow<nlohmann::ordered_json>(R"({"z":[1]})").dump(), R"({"z":[1]})");
}
