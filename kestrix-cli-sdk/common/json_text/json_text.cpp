#include "kestrix-cli-sdk/common/json_text/json_text.hpp"

#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace kestrix::json_text {
namespace {

void escapeCode(std::string& out, char32_t code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

// The escape of an ASCII byte that cannot stand as it is.
void escapeAscii(std::string& out, unsigned char c, Style style) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      if (style == Style::Plain) {
        out += "\\b";
        return;
      }
      break;
    case '\f':
      if (style == Style::Plain) {
        out += "\\f";
        return;
      }
      break;
    default:
      break;
  }
  escapeCode(out, c);
}

}  // namespace

void AppendString(std::string& out, std::string_view text, Style style) {
  const bool terminalSafe = style == Style::TerminalSafe;
  out += '"';
  // Bytes from `run` on are copied in one piece when something must be
  // written in their place or the text ends.
  std::size_t run = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if ((c >= 0x20 && c != '"' && c != '\\' && c != 0x7f) || (c == 0x7f && !terminalSafe)) {
        ++at;
        continue;
      }
      out.append(text, run, at - run);
      escapeAscii(out, c, style);
      run = ++at;
      continue;
    }
    const utf8::Decoded d = utf8::Decode(text, at);
    if (d.valid) {
      // U+0080..U+009F: a terminal may take U+009B as the start of a control sequence.
      if (terminalSafe && d.codePoint <= 0x9f) {
        out.append(text, run, at - run);
        escapeCode(out, d.codePoint);
        run = at + d.length;
      }
      at += d.length;
      continue;
    }
    out.append(text, run, at - run);
    if (terminalSafe) {
      out += "\\ufffd";
      ++at;
    } else {
      out += "\xef\xbf\xbd";
      at += d.length;
    }
    run = at;
  }
  out.append(text, run, at - run);
  out += '"';
}

}  // namespace kestrix::json_text
