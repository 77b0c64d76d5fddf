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
  std::map<std::string, std::string> entries;
  const fs::path path = catalogueFile(locale);
  auto doc = nlohmann::json::parse(readAll(path), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    ADD_FAILURE() << path << " is not a JSON array";
    return entries;
  }
  for (const auto& entry : doc) {
    if (!entry.is_object() || entry.size() != 2 || !entry.contains("id") || !entry.contains("translation") ||
        !entry["id"].is_string() || !entry["translation"].is_string()) {
      ADD_FAILURE() << path << ": entry is not {\"id\": text, \"translation\": text}: " << entry.dump();
      continue;
    }
    const std::string id = entry["id"];
    const std::string translation = entry["translation"];
    EXPECT_FALSE(id.empty()) << path;
    EXPECT_FALSE(translation.empty()) << path << ": empty translation of " << id;
    auto [it, inserted] = entries.emplace(id, translation);
    EXPECT_TRUE(inserted || it->second == translation)
        << path << ": id listed twice with different translations: " << id;
  }
  return entries;
}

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
      for (const std::string& used : placeholders(translation)) {
        EXPECT_TRUE(offered.count(used)) << locale << ": translation of " << id << " uses {{" << used << "}}";
      }
      vc::i18n::Values values;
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
  EXPECT_EQ(vc::i18n::AssetNames(), expected);
  for (const std::string& locale : kSupportedLocales) {
    auto bytes = vc::i18n::Asset(std::string(vc::i18n::kResourceDir) + locale + ".all.json");
    ASSERT_FALSE(bytes.err) << bytes.err.message();
    EXPECT_TRUE(bytes.value == readAll(catalogueFile(locale))) << locale << " differs from its embedded copy";
  }
}

}  // namespace
}  // namespace i18n_test
