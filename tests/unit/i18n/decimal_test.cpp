// The seconds a wait shows, in the user's language: the decimal separator is
// a translated catalogue entry, checked here through the code that writes the
// number.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "containers-plugin/i18n/catalogue.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "unit/i18n/fixed_detector.hpp"

namespace i18n_test {
namespace {

using vc::account::secondsText;

// The locale set by Init is global to the test process, so TearDown unloads the catalogue and no
// test leaves its language behind for the next one.
class WaitSeconds : public ::testing::Test {
 protected:
  void TearDown() override { vc::i18n::Unload(); }
  static void use(const std::string& locale) {
    // The detector answers with empty strings, so the locale can come only from the argument. The
    // ASSERT below returns from use alone, not from the calling test, though the test is still
    // marked as failed.
    vc::i18n::Init(locale, FixedDetector("", ""));
    ASSERT_EQ(vc::i18n::ActiveLocale(), locale);
  }
};

TEST_F(WaitSeconds, EveryLanguageWritesItsOwnDecimalSeparator) {
  const std::map<std::string, std::string> shown = {
      {"de_DE", "2,5"}, {"en_US", "2.5"}, {"es_ES", "2,5"}, {"fr_FR", "2,5"},   {"it_IT", "2,5"},
      {"ja_JA", "2.5"}, {"ko_KR", "2.5"}, {"pt_BR", "2,5"}, {"zh_Hans", "2.5"}, {"zh_Hant", "2.5"},
  };
  for (const std::string& locale : vc::i18n::kSupportedLocales) {
    SCOPED_TRACE(locale);
    // A locale added to kSupportedLocales without a row above stops the test here, before shown.at
    // would throw.
    ASSERT_TRUE(shown.count(locale)) << "no expected separator for " << locale;
    use(locale);
    EXPECT_EQ(secondsText(2.5), shown.at(locale));
  }
}

TEST_F(WaitSeconds, RoundToTenths) {
  // 9.96 carries into the whole part and gives 10.0, 3725.5 stays in seconds without a thousands
  // separator, and -0.3 must read 0.0, with no minus sign.
  struct Case {
    double seconds;
    const char* english;
    const char* german;
  } cases[] = {
      {0, "0.0", "0,0"},      {0.04, "0.0", "0,0"},    {0.06, "0.1", "0,1"},         {2.46, "2.5", "2,5"},
      {9.96, "10.0", "10,0"}, {61.04, "61.0", "61,0"}, {3725.5, "3725.5", "3725,5"}, {-0.3, "0.0", "0,0"},
  };
  use("en_US");
  for (const auto& c : cases) EXPECT_EQ(secondsText(c.seconds), c.english) << c.seconds;
  use("de_DE");
  for (const auto& c : cases) EXPECT_EQ(secondsText(c.seconds), c.german) << c.seconds;
}

}  // namespace
}  // namespace i18n_test
