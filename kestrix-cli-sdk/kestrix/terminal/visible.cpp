#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

#include <unistd.h>

#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace kestrix::terminal {

namespace {

void hex(std::string& out, const char* prefix, unsigned value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xf];
}

bool isC1(unsigned char c) { return c >= 0x80 && c <= 0x9f; }

// The code point of a bidirectional control written as the three bytes at
// text[i], or 0. U+202A..U+202E is E2 80 AA..AE; U+2066..U+2069 is E2 81 A6..A9.
char32_t bidiControl(std::string_view text, std::size_t i) {
  if (static_cast<unsigned char>(text[i]) != 0xe2) return 0;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if (second == 0x80 && third >= 0xaa && third <= 0xae) return 0x2000 + (third - 0x80);
  if (second == 0x81 && third >= 0xa6 && third <= 0xa9) return 0x2040 + (third - 0x80);
  return 0;
}

// Walks the text once: ASCII controls go to control(out, text, i); a C1
// control goes to c1(out, code, utf8) with utf8 false for a lone byte; a
// bidirectional control is written as "\uNNNN"; everything else is copied,
// well-formed characters whole.
template <class Control, class C1>
std::string escape(std::string_view text, Control control, C1 c1) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) {
        control(out, text, i);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    const std::size_t length = kestrix::utf8::SequenceLength(text, i);
    if (length == 2 && c == 0xc2 && isC1(static_cast<unsigned char>(text[i + 1]))) {
      c1(out, static_cast<unsigned char>(text[i + 1]), true);
      ++i;
    } else if (char32_t bidi = length == 3 ? bidiControl(text, i) : 0; bidi != 0) {
      hex(out, "\\u", bidi, 4);
      i += 2;
    } else if (length > 0) {
      out.append(text.substr(i, length));
      i += length - 1;
    } else if (isC1(c)) {
      c1(out, c, false);
    } else {
      out += static_cast<char>(c);  // not UTF-8 and no control: a Latin-1 letter, say
    }
  }
  return out;
}

void namedControl(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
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

void visibleC1(std::string& out, unsigned char code, bool utf8) { hex(out, utf8 ? "\\u00" : "\\x", code, 2); }

}  // namespace

std::string Shown(std::string_view text, Layout layout) {
  const bool keepLines = layout == Layout::Lines;
  return escape(
      text,
      [keepLines](std::string& out, std::string_view s, std::size_t i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (keepLines && (c == '\n' || c == '\t')) {
          out += static_cast<char>(c);
        } else {
          namedControl(out, c);
        }
      },
      visibleC1);
}

std::string VisibleBody(std::string_view text) {
  return escape(
      text,
      [](std::string& out, std::string_view s, std::size_t i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\n' || c == '\t' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
          out += static_cast<char>(c);
        } else {
          hex(out, "\\x", c, 2);
        }
      },
      [](std::string& out, unsigned char code, bool) { hex(out, "\\x", code, 2); });
}

bool StdoutIsTerminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

std::string ForStdout(std::string_view text) {
  return StdoutIsTerminal() ? Shown(text, Layout::Lines) : std::string(text);
}

}  // namespace kestrix::terminal
