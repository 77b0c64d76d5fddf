#pragma once
// How a command family reads the service's records: the lenient field
// readers (exact name, else case-insensitive; wrong kinds leave the zero
// value; integers range-checked), the two body shapes the service sends, and
// the list reader (jsonlist::) that decodes a long list as it arrives.
//
//   for (const auto& e : fields::parseList(res.body)) {
//     Volume v;
//     fields::text(e, "Name", v.Name);
//     fields::integer(e, "Size", v.Size);
//     out.push_back(std::move(v));
//   }
#include <string>

#include "containers-plugin/kit/json_list_reader.hpp"
#include "kestrix-cli-sdk/common/json_fields/json_fields.hpp"

namespace vc::fields {

using kestrix::json_fields::boolean;
using kestrix::json_fields::integer;
using kestrix::json_fields::integers;
using kestrix::json_fields::integerValue;
using kestrix::json_fields::Json;
using kestrix::json_fields::member;
using kestrix::json_fields::number;
using kestrix::json_fields::text;
using kestrix::json_fields::texts;

// The body as a JSON array; anything else (no JSON, an object) is an empty list.
Json parseList(const std::string& body);
// The body as a JSON object; anything else is an empty object.
Json parseObject(const std::string& body);
// The body as whatever JSON it holds; null when it is no JSON.
Json parseValue(const std::string& body);

}  // namespace vc::fields
