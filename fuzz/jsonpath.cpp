// The path language of the settings store ("a.b", "a[2].c", "list.*.name").
// Parsing gives tokens a name could not be mistaken for, or "invalid path";
// every walk ends in a value or one of the three path errors; and after a
// successful set, getting the same path finds the new value at every place
// the set reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/jsonpath/jsonpath.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using Json = nlohmann::json;
namespace jp = kestrix::jsonpath;

// Used when the input carries no JSON document of its own.
const char* const kSettings = R"({"reg_host": "registry.example", "prog_name": "vc",
  "list": [{"name": "a", "n": 1}, {"name": "b", "n": [1, 2]}, {"name": "c", "x": null}],
  "nested": {"a": {"b": [[1, 2], [3]], "c": {"d": "e"}}}, "flag": true, "none": null, "empty": []})";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool pathError(const kestrix::Error& err) {
  const std::string& m = err.message();
  return m == jp::kInvalidPath || m == jp::kTypeNotMatched || m == jp::kNotFound;
}

// The new value itself, or a list collected from every place a name was
// applied to the elements of a list.
bool onlyMarkers(const Json& got, const Json& marker) {
  if (got == marker) return true;
  if (!got.is_array()) return false;
  for (const Json& e : got) {
    if (!onlyMarkers(e, marker)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string path = input.substr(0, lf);
  Json doc = lf == std::string::npos ? Json::parse(kSettings) : Json::parse(input.substr(lf + 1), nullptr, false);
  if (doc.is_discarded()) doc = Json::parse(kSettings);

  const auto tokens = jp::Parse(path);
  bool selectsAll = false;
  if (tokens.err) {
    FUZZ_CHECK(tokens.err.message() == jp::kInvalidPath);
    FUZZ_CHECK(tokens.value.empty());
  } else {
    std::size_t segments = 1;
    for (char c : path) segments += c == '.';
    FUZZ_CHECK(tokens.value.size() <= 2 * segments);
    for (const auto& t : tokens.value) {
      if (t.kind == jp::Token::Kind::SelectAll) selectsAll = true;
      if (t.kind != jp::Token::Kind::Key) continue;
      FUZZ_CHECK(!t.key.empty());
      FUZZ_CHECK(!(t.key[0] >= '0' && t.key[0] <= '9'));
      for (char c : t.key) FUZZ_CHECK(!isSpace(c) && c != '[' && c != '.');
    }
  }

  const auto got = jp::Get(doc, path);
  if (got.err) {
    FUZZ_CHECK(pathError(got.err));
    FUZZ_CHECK(!tokens.err || got.err.message() == jp::kInvalidPath);
  } else {
    FUZZ_CHECK(!tokens.err);
  }
  if (!tokens.err && tokens.value.empty()) {
    FUZZ_CHECK(!got.err);
    FUZZ_CHECK(got.value == doc);
  }

  const Json marker = {{"\x01set-by-fuzz", static_cast<std::int64_t>(size)}};
  Json changed = doc;
  const kestrix::Error setErr = jp::Set(changed, path, marker);
  if (setErr) {
    FUZZ_CHECK(pathError(setErr));
    FUZZ_CHECK(!tokens.err || setErr.message() == jp::kInvalidPath);
    return 0;
  }
  FUZZ_CHECK(!tokens.err && !tokens.value.empty());
  // Getting passes a selected list on whole where setting walks into each
  // element, so only paths without "[*]" read back what was set.
  if (selectsAll) return 0;
  const auto after = jp::Get(changed, path);
  FUZZ_CHECK(!after.err);
  FUZZ_CHECK(onlyMarkers(after.value, marker));
  return 0;
}
