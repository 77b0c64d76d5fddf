// The ten catalogue files as shipped, read independently of the loader, and
// the bytes the build embedded from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "containers-plugin/i18n/catalogue.hpp"
#include "containers-plugin/i18n/i18n.hpp"

namespace i18n_test {
namespace {

namespace fs = std::filesystem;
using vc::i18n::kSupportedLocales;

fs::path catalogueFile(const std::string& locale) {
  return fs::path(VC_SOURCE_DIR) / "containers-plugin/i18n/resources" / (locale + ".all.json");
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// id -> translation; records a failure for anything malformed.
std::map<std::string, std::string> readCatalogue(const std::string& locale) {
  // The map sorts by id, so comparisons made with it do not depend on the order of entries in the
  // file.
  std::map<std::string, std::string> entries;
  const fs::path path = catalogueFile(locale);
  // The last argument turns exceptions off: broken JSON comes back as a discarded value, which is
  // recorded as a failure for this path instead of aborting the test.
  auto doc = nlohmann::json::parse(readAll(path), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    ADD_FAILURE() << path << " is not a JSON array";
    return entries;
  }
  for (const auto& entry : doc) {
    // The size check also rejects an entry with a member beyond the two expected ones.
    if (!entry.is_object() || entry.size() != 2 || !entry.contains("id") || !entry.contains("translation") ||
        !entry["id"].is_string() || !entry["translation"].is_string()) {
      ADD_FAILURE() << path << ": entry is not {\"id\": text, \"translation\": text}: " << entry.dump();
      continue;
    }
    const std::string id = entry["id"];
    const std::string translation = entry["translation"];
    EXPECT_FALSE(id.empty()) << path;
    EXPECT_FALSE(translation.empty()) << path << ": empty translation of " << id;
    // emplace keeps the first translation of an id. A repeated id passes only if its translation
    // is the same, because otherwise the text shown would depend on which entry wins.
    auto [it, inserted] = entries.emplace(id, translation);
    EXPECT_TRUE(inserted || it->second == translation)
        << path << ": id listed twice with different translations: " << id;
  }
  return entries;
}

// Collects the text between each pair of braces, leading dot included: "{{.Name}} in {{.Space}}"
// gives ".Name" and ".Space". A repeated placeholder counts once, and an opening pair that is
// never closed ends the search.
std::set<std::string> placeholders(const std::string& text) {
  std::set<std::string> names;
  for (std::size_t open = text.find("{{"); open != std::string::npos; open = text.find("{{", open + 2)) {
    std::size_t close = text.find("}}", open);
    if (close == std::string::npos) break;
    names.insert(text.substr(open + 2, close - open - 2));
  }
  return names;
}

TEST(CatalogueFiles, AllTenHoldTheSameIds) {
  const auto english = readCatalogue("en_US");
  ASSERT_FALSE(english.empty());
  for (const std::string& locale : kSupportedLocales) {
    std::set<std::string> ids;
    for (const auto& [id, translation] : readCatalogue(locale)) ids.insert(id);
    std::set<std::string> englishIds;
    for (const auto& [id, translation] : english) englishIds.insert(id);
    // Comparing whole sets catches both an id a locale lacks and one that only it has.
    EXPECT_EQ(ids, englishIds) << locale << " and en_US hold different ids";
  }
}

TEST(CatalogueFiles, EnglishShowsEveryIdAsWrittenExceptTheTwoShortenedTexts) {
  const std::map<std::string, std::string> shortened = {
      {"Fetch the logs of a container (docker is required)", "Fetch the logs of a container"},
      {"Delete a space from the Vorlan Containers service", "Delete a space from the Vorlan Containers"},
  };
  const auto english = readCatalogue("en_US");
  for (const auto& [id, text] : shortened) {
    // Requiring the id first keeps this list of exceptions from outliving the texts it names, and
    // keeps at() from throwing.
    ASSERT_TRUE(english.count(id)) << id;
    EXPECT_EQ(english.at(id), text);
  }
  for (const auto& [id, translation] : english) {
    if (shortened.count(id) == 0) {
      EXPECT_EQ(translation, id);
    }
  }
}

// A translation may only use the placeholders its id offers, each written as
// T can fill it; otherwise the user would read "<no value>" or an error.
TEST(CatalogueFiles, TranslationsUseOnlyTheirIdsPlaceholdersInAFillableForm) {
  for (const std::string& locale : kSupportedLocales) {
    for (const auto& [id, translation] : readCatalogue(locale)) {
      const auto offered = placeholders(id);
      // The check runs one way: a translation may leave out a placeholder its id offers, but may
      // not add one.
      for (const std::string& used : placeholders(translation)) {
        EXPECT_TRUE(offered.count(used)) << locale << ": translation of " << id << " uses {{" << used << "}}";
      }
      vc::i18n::Values values;
      // Values are keyed without the dot, so ".Name" becomes "Name". A placeholder in an id must
      // therefore not be empty, as substr(1) throws on an empty string. Only the names the id
      // offers get a value.
      for (const std::string& name : offered) values[name.substr(1)] = "v";
      auto filled = vc::i18n::Fill(translation, values);
      EXPECT_FALSE(filled.err) << locale << ": " << filled.err.message();
    }
  }
}

TEST(CatalogueFiles, TheBuildEmbeddedEachFileAsItStands) {
  std::vector<std::string> expected;
  for (const std::string& locale : kSupportedLocales) {
    expected.push_back(std::string(vc::i18n::kResourceDir) + locale + ".all.json");
  }
  // Both sides are vectors, so the embedded assets must also stand in the order of
  // kSupportedLocales.
  EXPECT_EQ(vc::i18n::AssetNames(), expected);
  for (const std::string& locale : kSupportedLocales) {
    auto bytes = vc::i18n::Asset(std::string(vc::i18n::kResourceDir) + locale + ".all.json");
    ASSERT_FALSE(bytes.err) << bytes.err.message();
    EXPECT_TRUE(bytes.value == readAll(catalogueFile(locale))) << locale << " differs from its embedded copy";
  }
}

// What a start reads is the table the build decoded; it must say exactly what
// the file says, read by an independent JSON parser, entry for entry.
TEST(CatalogueFiles, TheBuildDecodedEachFileAsItStands) {
  std::vector<std::string> locales;
  for (const vc::i18n::BuiltinCatalogue& builtin : vc::i18n::BuiltinCatalogues()) locales.push_back(builtin.locale);
  EXPECT_EQ(locales, kSupportedLocales);
  for (const vc::i18n::BuiltinCatalogue& builtin : vc::i18n::BuiltinCatalogues()) {
    const auto catalogue = vc::i18n::Catalogue::Builtin(builtin);
    const auto file = readCatalogue(builtin.locale);
    std::map<std::string, std::string> decoded;
    // Going through a map drops the order and keeps the first of any repeated ids, just as
    // readCatalogue does, so the two sides can be compared directly.
    for (const auto& [id, translation] : catalogue.Sorted()) decoded.emplace(id, translation);
    EXPECT_EQ(decoded, file) << builtin.locale;
    // Sorted and Find are separate ways into the table, so matching contents do not yet prove that
    // a lookup reaches every id.
    for (const auto& [id, translation] : file) {
      const auto found = catalogue.Find(id);
      ASSERT_TRUE(found.has_value()) << builtin.locale << ": " << id;
      EXPECT_EQ(*found, translation) << builtin.locale << ": " << id;
    }
  }
}

TEST(CatalogueFiles, ABuiltinCatalogueFindsOnlyWholeIds) {
  // Ids and translations run together in one text; the index, sorted by id,
  // says where each starts and how long it is.
  const char text[] =
      "B"
      "beta-translation"
      "Bo"
      "note"
      "A"
      "alpha";
  // Each entry gives the start and length of the id, then the start and length of its translation.
  // {23, 1, 24, 5} is "A" at 23 and "alpha" at 24 to 28; {17, 2, 19, 4} is "Bo" at 17 and "note"
  // at 19. The index runs A, B, Bo although the text begins with "B".
  const vc::i18n::BuiltinEntry entries[] = {{23, 1, 24, 5}, {0, 1, 1, 16}, {17, 2, 19, 4}};
  const vc::i18n::BuiltinCatalogue table{"xx", text, entries, 3};
  const auto catalogue = vc::i18n::Catalogue::Builtin(table);
  EXPECT_EQ(catalogue.Find("A").value_or("-"), "alpha");
  EXPECT_EQ(catalogue.Find("B").value_or("-"), "beta-translation");
  EXPECT_EQ(catalogue.Find("Bo").value_or("-"), "note");
  // These probe the edges of the lookup: before the first id and after the last, another letter
  // case, an id with extra letters such as "Bob", and "Bbeta", which does stand in the text but
  // runs past the end of the id "B".
  for (const char* missing : {"", "a", "Ba", "Bob", "C", "AB", "Bbeta"}) {
    EXPECT_FALSE(catalogue.Find(missing).has_value()) << missing;
  }
  const auto sorted = catalogue.Sorted();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].first, "A");
  // The pairs come in index order, not in text order, so "note", the translation of "Bo", is last.
  EXPECT_EQ(sorted[2].second, "note");
}

}  // namespace
}  // namespace i18n_test
