#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"

namespace kestrix::json_bounded {

std::size_t TooDeepAt(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '\0':
        // The JSON library takes a NUL byte for the end of its input and never
        // reads on; so nothing after it can nest.
        return std::string_view::npos;
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return i;
        break;
      case ']':
      case '}':
        // More closings than openings is no JSON; the decoder says so.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

}  // namespace kestrix::json_bounded
