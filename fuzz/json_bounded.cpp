// JSON from a service or a file under a nesting bound: the bound is found in
// one pass over the bytes and must agree with the depth the JSON library
// itself reports while decoding; under the bound the value is exactly the
// library's, past it (or when the bytes are no JSON) it is discarded, and
// the throwing form fails in exactly those cases.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.hpp"
#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"

namespace {

using Json = nlohmann::json;
namespace jb = kestrix::json_bounded;

// The deepest level the library opens while decoding, by its own count.
std::size_t libraryDepth(std::string_view text, bool& decodes) {
  std::size_t deepest = 0;
  const Json::parser_callback_t seen = [&](int depth, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      deepest = std::max(deepest, static_cast<std::size_t>(depth) + 1);
    }
    return true;
  };
  decodes = !Json::parse(text, seen, false).is_discarded();
  return deepest;
}

void checkAt(std::string_view text, std::size_t bound) {
  bool decodes = false;
  const std::size_t depth = libraryDepth(text, decodes);
  const bool tooDeep = jb::TooDeepAt(text, bound) != std::string_view::npos;
  if (decodes) FUZZ_CHECK(tooDeep == (depth > bound));

  const Json got = jb::Parse(text, bound);
  if (!decodes || depth > bound) {
    FUZZ_CHECK(got.is_discarded());
  } else {
    FUZZ_CHECK(got == Json::parse(text));
  }
  const auto ordered = jb::Parse<nlohmann::ordered_json>(text, bound);
  FUZZ_CHECK(ordered.is_discarded() == got.is_discarded());

  bool threw = false;
  try {
    (void)jb::ParseOrThrow(text, bound);
  } catch (const nlohmann::json::parse_error&) {
    threw = true;
  }
  FUZZ_CHECK(threw == got.is_discarded());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Small bounds put both sides of the edge within reach of short inputs.
  for (std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}, jb::kMaxDepth}) {
    checkAt(text, bound);
  }
  return 0;
}
