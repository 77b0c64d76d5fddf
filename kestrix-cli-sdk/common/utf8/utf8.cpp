#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace kestrix::utf8 {

Decoded Decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  // The second byte's range is narrower after some leads: that is what rules
  // out overlong forms, surrogate halves and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xbf;
  char32_t cp = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    cp = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return {0, i, false};
    const unsigned char next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return {0, i, false};
    cp = (cp << 6) | (next & 0x3f);
  }
  return {cp, length, true};
}

std::size_t SequenceLength(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const Decoded d = Decode(text, at);
  return d.valid ? d.length : 0;
}

std::size_t FirstInvalid(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Runs of ASCII, the common case, without the full decoding.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Decoded d = Decode(text, at);
    if (!d.valid) return at;
    at += d.length;
  }
  return std::string_view::npos;
}

}  // namespace kestrix::utf8
