// The plugin's own users of T that take their ids from tables: every id
// they pass must be in the catalogue, or the user reads English forever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers-plugin/i18n/catalogue.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kx_catalogue.hpp"
#include "containers-plugin/kx_plugin.hpp"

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

}  // namespace
}  // namespace i18n_test
