#pragma once
// UTF-8 as the service's JSON and a UTF-8 terminal take it: the shortest
// form only, no surrogate halves, nothing past U+10FFFF.
#include <cstddef>
#include <string_view>

namespace kestrix::utf8 {

// Bytes of the well-formed character that starts at text[at], 1 for ASCII;
// 0 when no well-formed character starts there (a stray continuation byte,
// a cut or overlong sequence, a surrogate half, a byte 0xF5..0xFF).
std::size_t SequenceLength(std::string_view text, std::size_t at);

// Offset of the first byte that starts no well-formed character, or npos.
std::size_t FirstInvalid(std::string_view text);

inline bool IsValid(std::string_view text) { return FirstInvalid(text) == std::string_view::npos; }

}  // namespace kestrix::utf8
