#include "containers-plugin/kit/json_fields.hpp"

namespace vc::fields {

Json parseList(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return Json::array();
  return parsed;
}

Json parseObject(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

Json parseValue(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

}  // namespace vc::fields
