#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

namespace kestrix::terminal {

namespace {

void hex(std::string& out, const char* prefix, unsigned value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xf];
}

}  // namespace

std::string Visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f && c != 0xc2)) {
      out += static_cast<char>(c);
      continue;
    }
    if (c == 0xc2) {
      // U+0080..U+009F: C1 controls, which some terminals obey.
      unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (next >= 0x80 && next <= 0x9f) {
        hex(out, "\\u00", next, 2);
        ++i;
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case 0x1b:
        out += "\\e";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        hex(out, "\\x", c, 2);
        break;
    }
  }
  return out;
}

}  // namespace kestrix::terminal
