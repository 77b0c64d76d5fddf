#pragma once
// Lenient reading of JSON records sent by services: a member is found by its
// exact name, else by a name equal but for letter case; a member of the wrong
// kind leaves the caller's zero value in place.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrix::json_fields {

using Json = nlohmann::json;

// The member named key, or nullptr when obj is no object or has no such
// member. A null member counts as present; callers that treat null as absent
// test for it.
const Json* member(const Json& obj, std::string_view key);

// Each returns true when it stored a value.
bool text(const Json& obj, std::string_view key, std::string& out);
bool integer(const Json& obj, std::string_view key, std::int64_t& out);
bool number(const Json& obj, std::string_view key, double& out);
bool boolean(const Json& obj, std::string_view key, bool& out);
// Array members: an element of the wrong kind becomes the zero value, so
// positions keep matching the service's list.
bool texts(const Json& obj, std::string_view key, std::vector<std::string>& out);
bool integers(const Json& obj, std::string_view key, std::vector<std::int64_t>& out);

// A whole number that fits in 64 signed bits; anything else is refused.
bool integerValue(const Json& v, std::int64_t& out);

}  // namespace kestrix::json_fields
