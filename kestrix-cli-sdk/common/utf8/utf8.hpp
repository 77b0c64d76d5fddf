#pragma once
// UTF-8 as the service's JSON and a UTF-8 terminal take it: the shortest
// form only, no surrogate halves, nothing past U+10FFFF. The one place that
// reads and writes the encoding.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix::utf8 {

// One character read from text.
struct Decoded {
  char32_t codePoint = 0;  // when valid
  // Bytes read. When not valid: the bytes that began a well-formed character
  // before it broke off, at least 1; what a reader replaces with one U+FFFD.
  std::size_t length = 0;
  bool valid = false;
};

// The character that starts at text[at], for at < text.size().
Decoded Decode(std::string_view text, std::size_t at);

// Bytes of the well-formed character that starts at text[at], 1 for ASCII;
// 0 when no well-formed character starts there (a stray continuation byte,
// a cut or overlong sequence, a surrogate half, a byte 0xF5..0xFF).
std::size_t SequenceLength(std::string_view text, std::size_t at);

// Offset of the first byte that starts no well-formed character, or npos.
std::size_t FirstInvalid(std::string_view text);

inline bool IsValid(std::string_view text) { return FirstInvalid(text) == std::string_view::npos; }

// Writes the bytes of a code point up to U+10FFFF to out, which has room for
// four, and returns how many. Inline, so that a unit that only decodes
// escapes needs no library for it.
inline std::size_t Encode(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

inline void Append(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, Encode(cp, bytes));
}

}  // namespace kestrix::utf8
