#pragma once
// Machine output of the listings (--json): one JSON document on standard
// output. Member names are part of the program's interface: each family keeps
// the names it writes in a list that the manual page prints, and a test holds
// the records to that list.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/kit/command_env.hpp"

namespace vc {

// One member of a record as the manual page lists it; nested members are
// written with a dot ("limits.containers").
struct JsonMember {
  const char* name;
  const char* meaning;  // English, for the manual page
};
using JsonMembers = std::vector<JsonMember>;

// The document as text with a line feed at its end. Strings keep their valid
// UTF-8; every control character (C0, DEL and C1) is written as an escape,
// so that no byte of the service's text acts on a terminal, and a byte that
// starts no well-formed character becomes U+FFFD, so the text stays JSON.
std::string jsonDocument(const nlohmann::ordered_json& value);

// Writes the document to standard output in one piece, never coloured.
void printJson(const CommandEnv& env, const nlohmann::ordered_json& value);

// A time the service gives in seconds since 1970, as ISO 8601 text in UTC
// ("2016-10-25T14:03:12Z"); null when no calendar date holds it.
nlohmann::ordered_json isoTime(std::int64_t secondsSinceEpoch);

}  // namespace vc
