// The message catalogues and T's placeholder filling. The catalogue scanner
// reads what a JSON parser reads as an array of {"id", "translation"} text
// pairs, with the same texts (an id listed twice keeps its first
// translation), and refuses what is no such array. Filling {{.Name}}
// replaces each placeholder whatever the text around it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "containers-plugin/i18n/catalogue.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using Json = nlohmann::json;
using vc::i18n::Values;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  auto tail = [&](std::size_t at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return at < s.size() && static_cast<unsigned char>(s[at]) >= lo && static_cast<unsigned char>(s[at]) <= hi;
  };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80) {
      n = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = tail(i + 1) ? 2 : 0;
    } else if (c == 0xE0) {
      n = tail(i + 1, 0xA0) && tail(i + 2) ? 3 : 0;
    } else if (c == 0xED) {
      n = tail(i + 1, 0x80, 0x9F) && tail(i + 2) ? 3 : 0;
    } else if (c >= 0xE1 && c <= 0xEF) {
      n = tail(i + 1) && tail(i + 2) ? 3 : 0;
    } else if (c == 0xF0) {
      n = tail(i + 1, 0x90) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    } else if (c >= 0xF1 && c <= 0xF3) {
      n = tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    } else if (c == 0xF4) {
      n = tail(i + 1, 0x80, 0x8F) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The entries a JSON parser sees, or false when the document is no catalogue.
bool entriesOf(const Json& doc, std::map<std::string, std::string>& entries) {
  if (!doc.is_array()) return false;
  for (const Json& e : doc) {
    if (!e.is_object()) return false;
    for (const auto& [key, value] : e.items()) {
      if ((key != "id" && key != "translation") || !value.is_string()) return false;
    }
    if (!e.contains("id") || !e.contains("translation")) return false;
    entries.emplace(e["id"].get<std::string>(), e["translation"].get<std::string>());
  }
  return true;
}

const Values kValues = {{"Command", "kestrix vc"}, {"Host", "registry.example"}, {"Name", "web"}};
// Each name standing for its own placeholder.
const Values kSelf = {{"Command", "{{.Command}}"}, {"Host", "{{.Host}}"}, {"Name", "{{.Name}}"}};

void checkFill(std::string_view translation) {
  const auto filled = vc::i18n::Fill(translation, kValues);
  if (translation.find("{{") == std::string_view::npos) {
    FUZZ_CHECK(!filled.err);
    FUZZ_CHECK(filled.value == translation);
    return;
  }
  // Whether a text fills depends on the text alone; filling in two steps is
  // filling in one.
  const auto placeholders = vc::i18n::Fill(translation, kSelf);
  FUZZ_CHECK(static_cast<bool>(filled.err) == static_cast<bool>(placeholders.err));
  if (filled.err) return;
  FUZZ_CHECK(filled.value.find("{{") == std::string::npos);
  const auto twice = vc::i18n::Fill(placeholders.value, kValues);
  FUZZ_CHECK(!twice.err);
  FUZZ_CHECK(twice.value == filled.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkFill(text);

  const auto parsed = vc::i18n::Catalogue::Parse(text);
  std::map<std::string, std::string> want;
  const bool isCatalogue = entriesOf(Json::parse(text, nullptr, false), want);
  if (parsed.err) {
    // A JSON parser skips a byte order mark and stops at a NUL byte; a
    // catalogue holds neither.
    const bool exempt = text.rfind("\xEF\xBB\xBF", 0) == 0 || text.find('\0') != std::string::npos;
    FUZZ_CHECK(!isCatalogue || exempt);
    FUZZ_CHECK(!parsed.err.message().empty());
    return 0;
  }
  // The scanner takes bytes as they are; a JSON parser refuses malformed UTF-8.
  FUZZ_CHECK(isCatalogue || !validUtf8(text));
  if (!isCatalogue) return 0;
  for (const auto& [id, translation] : want) {
    const auto found = parsed.value.Find(id);
    FUZZ_CHECK(found.has_value());
    FUZZ_CHECK(std::string(*found) == translation);
    checkFill(translation);
  }
  if (want.find(text) == want.end()) FUZZ_CHECK(!parsed.value.Find(text).has_value());

  // The same catalogue loaded for T.
  FUZZ_CHECK(!vc::i18n::LoadCatalogue("fuzz", text));
  for (const auto& [id, translation] : want) {
    const std::string shown = vc::i18n::T(id, kValues);
    const auto filled = vc::i18n::Fill(translation, kValues);
    if (translation.find("{{") == std::string::npos) {
      FUZZ_CHECK(shown == translation);
    } else if (filled.err) {
      FUZZ_CHECK(shown == filled.err.message());
    } else {
      FUZZ_CHECK(shown == (filled.value.empty() ? id : filled.value));
    }
  }
  vc::i18n::Unload();
  FUZZ_CHECK(vc::i18n::T(text) == text);
  return 0;
}
