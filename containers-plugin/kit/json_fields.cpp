/*
 * Parses a body with the bounded JSON parser and, when it holds no JSON or the wrong shape,
 * returns an empty value of the expected shape, so a caller can loop or look up without checking
 * first.
 */
#include "containers-plugin/kit/json_fields.hpp"
#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"

namespace vc::fields {

Json parseList(const std::string& body) {
  Json parsed = kestrix::json_bounded::Parse<Json>(body);
  if (parsed.is_discarded() || !parsed.is_array()) return Json::array();
  return parsed;
}

Json parseObject(const std::string& body) {
  Json parsed = kestrix::json_bounded::Parse<Json>(body);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

Json parseValue(const std::string& body) {
  Json parsed = kestrix::json_bounded::Parse<Json>(body);
  return parsed.is_discarded() ? Json() : parsed;
}

}  // namespace vc::fields
