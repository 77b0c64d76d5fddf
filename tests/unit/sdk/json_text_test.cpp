// JSON string text in its two styles: as the JSON library writes it (the
// metadata the host reads) and safe on a terminal (--json output).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/json_text/json_text.hpp"
#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace {

namespace json_text = kestrix::json_text;
using json_text::Style;

std::string written(std::string_view text, Style style) {
  std::string out = "[";
  json_text::AppendString(out, text, style);
  return out;
}

TEST(JsonText, EscapesAndRepairsInEachStyle) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string plain;         // between the quotes
    std::string terminalSafe;  // between the quotes
  } cases[] = {
      {"", "", ""},
      {"plain text / slash", "plain text / slash", "plain text / slash"},
      {"q\"b\\", "q\\\"b\\\\", "q\\\"b\\\\"},
      {"\n\r\t", "\\n\\r\\t", "\\n\\r\\t"},
      {"\b\f", "\\b\\f", "\\u0008\\u000c"},
      {"nul \0 esc \x1b bell \a"s, "nul \\u0000 esc \\u001b bell \\u0007", "nul \\u0000 esc \\u001b bell \\u0007"},
      {"del \x7f", "del \x7f", "del \\u007f"},
      {"csi \xc2\x9b nbsp \xc2\xa0", "csi \xc2\x9b nbsp \xc2\xa0", "csi \\u009b nbsp \xc2\xa0"},
      {"\xe7\xbe\xa4 \xf0\x9f\x90\xb3", "\xe7\xbe\xa4 \xf0\x9f\x90\xb3", "\xe7\xbe\xa4 \xf0\x9f\x90\xb3"},
      // A broken character: one U+FFFD for what began it, or one escape per byte.
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b",
       "a\\ufffdb"},
      {"cut\xe2\x82", "cut\xef\xbf\xbd", "cut\\ufffd\\ufffd"},
      {"\xe2\x82(", "\xef\xbf\xbd(", "\\ufffd\\ufffd("},
      {"half\xed\xa0\x80", "half\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "half\\ufffd\\ufffd\\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.in, Style::Plain), "[\"" + c.plain + "\"") << testing::PrintToString(c.in);
    EXPECT_EQ(written(c.in, Style::TerminalSafe), "[\"" + c.terminalSafe + "\"") << testing::PrintToString(c.in);
  }
}

// Texts from every one and two bytes, and from four bytes of an alphabet of
// edges (controls, quotes, C1, every kind of lead and continuation byte).
std::vector<std::string> manyTexts() {
  std::vector<std::string> texts;
  for (int a = 0; a < 256; ++a) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  const unsigned char edges[] = {0x00, 0x08, 0x1b, '"',  '\\', 'A',  0x7f, 0x80, 0x9b, 0xa0,
                                 0xbf, 0xc1, 0xc2, 0xe0, 0xe2, 0xed, 0xf0, 0xf4, 0xf5, 0xff};
  for (auto a : edges)
    for (auto b : edges)
      for (auto c : edges)
        for (auto d : edges)
          texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
  return texts;
}

// The host parses the metadata with a JSON library: what it reads is what
// that library would have written.
TEST(JsonText, PlainIsWhatTheJsonLibraryWrites) {
  for (const std::string& text : manyTexts()) {
    std::string out;
    json_text::AppendString(out, text, Style::Plain);
    ASSERT_EQ(out, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << testing::PrintToString(text);
  }
}

// Terminal-safe text is valid JSON with no control byte in it, and reads back
// as the text with each byte that starts no character made U+FFFD.
TEST(JsonText, TerminalSafeReadsBackWithNothingRaw) {
  for (const std::string& text : manyTexts()) {
    std::string out;
    json_text::AppendString(out, text, Style::TerminalSafe);
    std::string expected;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = kestrix::utf8::SequenceLength(text, at);
      expected += n == 0 ? "\xef\xbf\xbd" : text.substr(at, n);
      at += n == 0 ? 1 : n;
    }
    ASSERT_EQ(nlohmann::json::parse(out).get<std::string>(), expected) << testing::PrintToString(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto b = static_cast<unsigned char>(out[i]);
      const bool c1 = b == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xa0;
      ASSERT_TRUE(b >= 0x20 && b != 0x7f && !c1) << testing::PrintToString(text) << " gives " << out;
    }
  }
}

}  // namespace
