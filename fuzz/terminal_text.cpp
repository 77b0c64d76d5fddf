// Text bound for a terminal. The UTF-8 reader agrees with a decoder written
// from the code point ranges; and whatever the bytes, what Shown (on one
// line and keeping lines) and VisibleBody give holds no control a terminal
// would obey (C0 but the line ends each keeps, DEL, C1 in its UTF-8 form or
// as a lone byte, a bidirectional control), and text without controls passes
// unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "kestrix-cli-sdk/common/utf8/utf8.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

namespace {

// Bytes of the character at text[at] by decoding its value and checking the
// value's range, or 0.
std::size_t referenceLength(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t value = 0;
  if ((lead & 0xe0) == 0xc0) {
    n = 2;
    value = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    n = 3;
    value = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    n = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() - at < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xc0) != 0x80) return 0;
    value = (value << 6) | (b(at + i) & 0x3f);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[n] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  return n;
}

// Where a terminal would find a control in out; keep lists the C0 controls
// allowed to stay, and crlf allows a carriage return before a line feed.
bool obeysNoControl(std::string_view out, std::string_view keep, bool crlf) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7f) {
      if (keep.find(static_cast<char>(c)) != std::string_view::npos) continue;
      if (crlf && c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
      return false;
    }
    if (c < 0x80) continue;
    const std::size_t n = kestrix::utf8::SequenceLength(out, i);
    if (n == 0) {
      if (c <= 0x9f) return false;  // a lone C1 byte
      continue;
    }
    if (n == 2 && c == 0xc2 && static_cast<unsigned char>(out[i + 1]) <= 0x9f) return false;
    if (n == 3) {
      const std::uint32_t value = ((c & 0x0fu) << 12) | ((static_cast<unsigned char>(out[i + 1]) & 0x3fu) << 6) |
                                  (static_cast<unsigned char>(out[i + 2]) & 0x3fu);
      if ((value >= 0x202a && value <= 0x202e) || (value >= 0x2066 && value <= 0x2069)) return false;
    }
    i += n - 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::size_t firstBad = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t n = referenceLength(text, i);
    FUZZ_CHECK(kestrix::utf8::SequenceLength(text, i) == n);
    if (n == 0 && firstBad == std::string_view::npos) firstBad = i;
    if (n > 0 && firstBad == std::string_view::npos) i += n - 1;
  }
  FUZZ_CHECK(kestrix::utf8::FirstInvalid(text) == firstBad);
  FUZZ_CHECK(kestrix::utf8::IsValid(text) == (firstBad == std::string_view::npos));

  using kestrix::terminal::Layout;
  const std::string line = kestrix::terminal::Shown(text);
  const std::string lines = kestrix::terminal::Shown(text, Layout::Lines);
  const std::string body = kestrix::terminal::VisibleBody(text);
  FUZZ_CHECK(obeysNoControl(line, "", false));
  FUZZ_CHECK(obeysNoControl(lines, "\n\t", false));
  FUZZ_CHECK(obeysNoControl(body, "\n\t", true));
  // Escaping twice changes nothing more: the escapes are plain text.
  FUZZ_CHECK(kestrix::terminal::Shown(line) == line);
  FUZZ_CHECK(kestrix::terminal::Shown(lines, Layout::Lines) == lines);
  // Keeping lines differs from one line only where a line feed or tab was.
  if (text.find_first_of("\n\t") == std::string_view::npos) FUZZ_CHECK(lines == line);
  if (obeysNoControl(text, "", false)) FUZZ_CHECK(line == std::string(text));
  if (obeysNoControl(text, "\n\t", false)) FUZZ_CHECK(lines == std::string(text));
  return 0;
}
