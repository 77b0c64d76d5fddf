#pragma once
// JSON read from a service or a file, nested no deeper than a bound: copying,
// printing or freeing a value recurses once per level, so a small body of
// brackets alone could otherwise exhaust the stack or, printed indented, the
// memory. Input past the bound never reaches the JSON library; each caller
// meets it exactly as it meets input that does not decode.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrix::json_bounded {

// Levels of arrays and objects a reader accepts; the list reader of the
// container plugin stops at the same depth.
inline constexpr std::size_t kMaxDepth = 512;

// Offset of the bracket or brace that opens level maxDepth + 1, or npos when
// the text nests no deeper. Strings are skipped, escapes included; one pass,
// no allocation. On text that is no JSON the answer means nothing, and the
// decoder refuses that text anyway.
std::size_t TooDeepAt(std::string_view text, std::size_t maxDepth = kMaxDepth);

// The text as JSON, or a discarded value when it does not decode or nests
// too deep. Never throws.
template <class Json = nlohmann::json>
Json Parse(std::string_view text, std::size_t maxDepth = kMaxDepth) {
  if (TooDeepAt(text, maxDepth) != std::string_view::npos) return Json(nlohmann::json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The text as JSON; throws the JSON library's parse error when it does not
// decode or nests too deep, so that callers report both alike.
template <class Json = nlohmann::json>
Json ParseOrThrow(std::string_view text, std::size_t maxDepth = kMaxDepth) {
  const std::size_t at = TooDeepAt(text, maxDepth);
  if (at != std::string_view::npos) {
    throw Json::parse_error::create(
        101, at + 1, "arrays and objects nested deeper than " + std::to_string(maxDepth) + " levels", nullptr);
  }
  return Json::parse(text);
}

}  // namespace kestrix::json_bounded
