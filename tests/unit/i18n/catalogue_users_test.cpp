// The plugin's own users of T that take their ids from tables: every id
// they pass must be in the catalogue, or the user reads English forever.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/i18n/catalogue.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"
#include "containers-plugin/core/kx_plugin.hpp"

namespace i18n_test {
namespace {

std::vector<std::string> misses;
void recordMiss(const std::string& id) { misses.push_back(id); }

class EnglishDetector : public vc::i18n::Detector {
 public:
  std::string DetectLocale() const override { return "en-US"; }
  std::string DetectLanguage() const override { return "en"; }
};

TEST(CatalogueUsers, MetadataAndHelpTextFindEveryIdTheyPass) {
  vc::i18n::Init("en_US", EnglishDetector());
  ASSERT_EQ(vc::i18n::ActiveLocale(), "en_US");
  misses.clear();
  vc::i18n::SetMissHandler(recordMiss);
  auto metadata = vc::BuildMetadata();
  vc::BuildHelpContent();
  for (const std::string& id : vc::CatalogueIds()) vc::T(id);
  vc::i18n::SetMissHandler(nullptr);

  EXPECT_FALSE(metadata.Commands.empty());
  EXPECT_FALSE(vc::helpContent.empty());
  std::string listed;
  for (const std::string& id : misses) listed += "  \"" + id + "\"\n";
  EXPECT_TRUE(misses.empty()) << "Passed to T but missing from the catalogues:\n" << listed;
}

// The catalogue's own entries, read from the embedded asset rather than
// through T, so that a text which never reaches T shows up as English.
std::map<std::string, std::string> catalogueOf(const std::string& locale) {
  std::map<std::string, std::string> entries;
  auto text = vc::i18n::Asset("containers-plugin/i18n/resources/" + locale + ".all.json");
  EXPECT_FALSE(text.err) << locale;
  auto doc = nlohmann::json::parse(text.value, nullptr, false);
  if (!doc.is_array()) {
    ADD_FAILURE() << locale << " catalogue is not a list";
    return entries;
  }
  for (const auto& entry : doc) entries[entry.value("id", "")] = entry.value("translation", "");
  return entries;
}

// "fixed" concerns a command's usage line only: every description reaches
// the user in the user's language, in the host's listing and in "help CMD".
TEST(CatalogueUsers, EveryDescriptionIsTranslatedInEveryLanguage) {
  // An empty catalogue hands every id back unchanged: the texts as written.
  vc::i18n::Unload();
  std::vector<std::string> ids;
  for (const auto& c : vc::BuildMetadata().Commands) ids.push_back(c.Description);

  for (const std::string& locale : vc::i18n::kSupportedLocales) {
    if (locale == "en_US") continue;
    vc::i18n::Init(locale, EnglishDetector());
    ASSERT_EQ(vc::i18n::ActiveLocale(), locale);
    const auto catalogue = catalogueOf(locale);
    const auto commands = vc::BuildMetadata().Commands;
    ASSERT_EQ(commands.size(), ids.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const std::string& name = commands[i].Name;
      std::string expected;  // the host's catch-all entry has no text at all
      if (!ids[i].empty()) {
        auto it = catalogue.find(ids[i]);
        ASSERT_NE(it, catalogue.end()) << locale << " has no entry for \"" << ids[i] << "\"";
        expected = it->second;
      }
      EXPECT_EQ(commands[i].Description, expected) << locale << ", metadata of " << name;
      EXPECT_EQ(vc::getDescriptionForCommand(name), expected) << locale << ", help " << name;
    }
  }
  vc::i18n::Init("en_US", EnglishDetector());
}

}  // namespace
}  // namespace i18n_test
