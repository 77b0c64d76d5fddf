// Which catalogue a user gets: host configuration first, then the system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "containers-plugin/i18n/i18n.hpp"
#include "unit/i18n/fixed_detector.hpp"

namespace i18n_test {
namespace {

using vc::i18n::ChooseLocale;

// config is the host's setting, handed to ChooseLocale directly; the two system fields become the
// answers of a FixedDetector.
struct ChoiceCase {
  const char* name;
  const char* config;
  const char* systemLocale;
  const char* systemLanguage;
  const char* chosen;
};

// Prints the case name in failure messages instead of the bytes of the struct, which would be mere
// pointers.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class LocaleChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LocaleChoice, PicksTheCatalogue) {
  const auto& c = GetParam();
  EXPECT_EQ(ChooseLocale(c.config, FixedDetector(c.systemLocale, c.systemLanguage)), c.chosen);
}

// A host locale is returned as stored, even ja_JP, although the Japanese catalogue is called
// ja_JA. Without one, the system locale is tried, then its language: pt-PT has no catalogue of its
// own, so pt leads to pt_BR. For Chinese the region picks the script. A language must match as a
// whole, so "deu" does not find de_DE and ends at en_US, like anything unknown.
INSTANTIATE_TEST_SUITE_P(Table, LocaleChoice,
                         ::testing::Values(ChoiceCase{"host_locale_wins", "fr_FR", "zh-TW", "zh", "fr_FR"},
                                           ChoiceCase{"host_locale_used_as_stored", "ja_JP", "de-DE", "de", "ja_JP"},
                                           ChoiceCase{"zh_TW_traditional", "", "zh-TW", "zh", "zh_Hant"},
                                           ChoiceCase{"zh_HK_traditional", "", "zh-HK", "zh", "zh_Hant"},
                                           ChoiceCase{"zh_SG_simplified", "", "zh-SG", "zh", "zh_Hans"},
                                           ChoiceCase{"zh_CN_simplified", "", "zh-CN", "zh", "zh_Hans"},
                                           ChoiceCase{"script_name_any_case", "", "ZH-hant", "zh", "zh_Hant"},
                                           ChoiceCase{"ja_JP_through_language", "", "ja-JP", "ja", "ja_JA"},
                                           ChoiceCase{"en_GB_through_language", "", "en-GB", "en", "en_US"},
                                           ChoiceCase{"sv_SE_unsupported", "", "sv-SE", "sv", "en_US"},
                                           ChoiceCase{"PT_br_letter_case_ignored", "", "PT-br", "PT", "pt_BR"},
                                           ChoiceCase{"pt_PT_through_language", "", "pt-PT", "pt", "pt_BR"},
                                           ChoiceCase{"language_alone", "", "", "de", "de_DE"},
                                           ChoiceCase{"language_of_three_letters", "", "", "deu", "en_US"},
                                           ChoiceCase{"nothing_known", "", "", "", "en_US"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The variables that name the message language, saved and restored around each case.
class PosixLocale : public ::testing::Test {
 protected:
  // TearDown pairs saved_ with this array by index, so both must keep the same order.
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (const char* var : kVars) {
      const char* value = std::getenv(var);
      // Copies the text, because the pointer from getenv may become invalid once a test calls
      // setenv. nullopt keeps an unset variable apart from one set to an empty string.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) set(kVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  // A null value removes the variable; an empty string sets it to empty. The tests need both
  // states.
  static void set(const char* var, const char* value) {
    if (value) {
      setenv(var, value, 1);
    } else {
      unsetenv(var);
    }
  }
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(PosixLocale, ReadsTheFirstSetVariableWithoutCodesetOrModifier) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* locale;
    const char* language;
  };
  // LC_ALL outranks LC_MESSAGES, which outranks LANG. In the second row de_DE@euro wins over the
  // French LANG, loses its modifier and becomes de-DE. C and POSIX count as set: they give empty
  // answers and do not fall through to the German LANG.
  const Case cases[] = {
      {nullptr, nullptr, "pt_BR.UTF-8", "pt-BR", "pt"},
      {"de_DE@euro", nullptr, "fr_FR.UTF-8", "de-DE", "de"},
      {nullptr, "ja_JP.eucJP", "en_US.UTF-8", "ja-JP", "ja"},
      {"", "", "zh_TW.UTF-8", "zh-TW", "zh"},  // empty counts as unset
      {nullptr, nullptr, "sv", "sv", "sv"},
      {"C", nullptr, "de_DE.UTF-8", "", ""},  // LC_ALL=C overrides LANG
      {nullptr, "POSIX", "de_DE.UTF-8", "", ""},
      {nullptr, nullptr, "C.UTF-8", "", ""},
      {nullptr, nullptr, nullptr, "", ""},
  };
  // All three variables are set or removed for each row, so nothing from the previous row or the
  // developer's environment can take part.
  for (const Case& c : cases) {
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    vc::i18n::PosixDetector detector;
    // The null checks are needed because appending a null char pointer to a std::string is
    // undefined.
    SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "(unset)") + " LC_MESSAGES=" +
                 (c.lcMessages ? c.lcMessages : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)"));
    EXPECT_EQ(detector.DetectLocale(), c.locale);
    EXPECT_EQ(detector.DetectLanguage(), c.language);
  }
}

// Joins the two halves tested above: PosixDetector reads the environment and ChooseLocale turns
// its answers into a catalogue. For de_CH.UTF-8 the detector's language de leads to de_DE.
TEST_F(PosixLocale, SystemLocalesGiveTheirCatalogues) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh_TW.UTF-8", "zh_Hant"}, {"zh_SG.UTF-8", "zh_Hans"}, {"ja_JP.UTF-8", "ja_JA"}, {"en_GB.UTF-8", "en_US"},
      {"sv_SE.UTF-8", "en_US"},   {"PT_br", "pt_BR"},         {"de_CH.UTF-8", "de_DE"}, {"C.UTF-8", "en_US"},
  };
  set("LC_ALL", nullptr);
  set("LC_MESSAGES", nullptr);
  // Only LANG changes in the loop; the two variables that outrank it were removed above, or they
  // would hide it.
  for (const auto& [lang, chosen] : cases) {
    set("LANG", lang);
    // The empty host setting leaves the choice to the system. C.UTF-8 yields an empty locale and
    // language, hence en_US.
    EXPECT_EQ(ChooseLocale("", vc::i18n::PosixDetector()), chosen) << "LANG=" << lang;
  }
}

}  // namespace
}  // namespace i18n_test
