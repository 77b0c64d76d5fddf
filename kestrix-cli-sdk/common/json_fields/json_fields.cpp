/*
 * Each typed reader finds its value through one shared lookup, checks the JSON kind, and only then
 * writes to the caller's variable. The lookup returns a pointer into the caller's document, so it
 * is good only while that document stays unchanged.
 */
#include "kestrix-cli-sdk/common/json_fields/json_fields.hpp"

#include <strings.h>

#include <limits>

namespace kestrix::json_fields {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // Equal sizes are required first, since strncasecmp gets a single length for both views.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto& members = obj.get_ref<const Json::object_t&>();
  if (auto it = members.find(std::string(key)); it != members.end()) return &it->second;
  // Members iterate in byte order of their names, so for key "id" a member "ID" wins over "Id".
  for (const auto& [name, value] : members) {
    if (sameIgnoringCase(name, key)) return &value;
  }
  return nullptr;
}

bool integerValue(const Json& v, std::int64_t& out) {
  if (!v.is_number_integer()) return false;
  // Converting 9223372036854775808 to the signed type would give a negative number, so it is
  // refused before the conversion.
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  out = v.get<std::int64_t>();
  return true;
}

bool text(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool integer(const Json& obj, std::string_view key, std::int64_t& out) {
  const Json* v = member(obj, key);
  return v != nullptr && integerValue(*v, out);
}

bool number(const Json& obj, std::string_view key, double& out) {
  const Json* v = member(obj, key);
  // Whole numbers pass too: 3 is stored as 3.0.
  if (v == nullptr || !v->is_number()) return false;
  out = v->get<double>();
  return true;
}

bool boolean(const Json& obj, std::string_view key, bool& out) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool texts(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_array()) return false;
  // Elements are appended to what out already holds.
  for (const Json& e : *v) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return true;
}

bool integers(const Json& obj, std::string_view key, std::vector<std::int64_t>& out) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_array()) return false;
  for (const Json& e : *v) {
    std::int64_t n = 0;
    // A refused element leaves n at 0, so [1, "x", 3] appends 1, 0, 3.
    integerValue(e, n);
    out.push_back(n);
  }
  return true;
}

}  // namespace kestrix::json_fields
