#pragma once
// Machine output of the listings (--json): one JSON document on standard
// output. Member names are part of the program's interface: each family keeps
// the names it writes in a list that the manual page prints, and a test holds
// the records to that list.
#include <cstddef>
#include <functional>
#include <iosfwd>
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

// Writes the document to the command's output (env.output()) in one piece,
// never coloured.
void printJson(const CommandEnv& env, const nlohmann::ordered_json& value);

// Writes the object members with one more member last, name, a list of
// count records made one at a time by record(i): the bytes jsonDocument
// gives for the whole object, with no tree of the list.
void printJsonWithList(const CommandEnv& env, const nlohmann::ordered_json& members, const std::string& name,
                       std::size_t count, const std::function<nlohmann::ordered_json(std::size_t)>& record);

// A list document written record by record as the records come, in the
// bytes jsonDocument gives for the whole list: nothing at all until the
// first record (or finish), so that a command that fails before it leaves
// its output empty. Records wait in a buffer of a bounded size.
class JsonListWriter {
 public:
  explicit JsonListWriter(std::ostream& out) : out_(out) {}
  void add(const nlohmann::ordered_json& record);
  // Writes what waits; the document stays open (a list cut short).
  void flush();
  // Closes the document ("[]" when it holds no record) and writes it out.
  void finish();
  std::size_t records() const { return records_; }

 private:
  std::ostream& out_;
  std::string pending_;
  std::size_t records_ = 0;
};

// What may wait in a buffer before it is written out.
inline constexpr std::size_t kOutputPieceBytes = 64 * 1024;

// Writes text to out and flushes it; output that can no longer be written
// (a closed pipe, a full disk) ends the command there with status 1, which
// the process's exit reports, instead of reading the rest of a long list.
void writeOut(std::ostream& out, std::string_view text);

// A time the service gives in seconds since 1970, as ISO 8601 text in UTC
// ("2016-10-25T14:03:12Z"); null when no calendar date holds it.
nlohmann::ordered_json isoTime(std::int64_t secondsSinceEpoch);

}  // namespace vc
