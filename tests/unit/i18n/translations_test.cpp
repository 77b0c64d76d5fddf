// Each translated catalogue against the English one: a translation must fit
// every place the English text is used (filled placeholders, line layout,
// options the user types) and must actually be a translation.
// One test instance per language, e.g. Translations/Catalogue.KeepsPlaceholders/de_DE.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "containers-plugin/i18n/i18n.hpp"
#include "unit/i18n/catalogue_file.hpp"

namespace i18n_test {
namespace {

using Entries = std::map<std::string, std::string>;  // id -> translation

Entries readEntries(const std::string& locale) {
  Entries entries;
  for (CatalogueEntry& entry : readCatalogueFile(locale))
    entries.emplace(std::move(entry.id), std::move(entry.translation));
  return entries;
}

const Entries& english() {
  static const Entries catalogue = readEntries("en_US");
  return catalogue;
}

// Everything written between "{{" and "}}", so that a misspelt or spaced-out
// placeholder counts as a different one.
std::multiset<std::string> placeholderBag(const std::string& text) {
  std::multiset<std::string> found;
  for (std::size_t open = text.find("{{"); open != std::string::npos; open = text.find("{{", open + 2)) {
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string::npos) {
      found.insert(text.substr(open) + " (unclosed)");
      break;
    }
    found.insert(text.substr(open, close + 2 - open));
  }
  return found;
}

constexpr const char* kBlank = " \t\n\r";

std::string leadingBlank(const std::string& text) {
  return text.substr(0, std::min(text.find_first_not_of(kBlank), text.size()));
}

std::string trailingBlank(const std::string& text) {
  const std::size_t last = text.find_last_not_of(kBlank);
  return last == std::string::npos ? text : text.substr(last + 1);
}

// What the user types as it stands: options ("--name", "-q", "-P", each after
// a blank or an opening mark, so that "low-level" or "Anti-Affinität" are not
// options) and the commands a text names ("kestrix vc volume fs-flavor-list").
std::set<std::string> typedWords(const std::string& text) {
  static const std::regex typed(R"((^|[\s\[(,|'"])(--?[A-Za-z][A-Za-z-]*|kestrix vc [a-z-]+( [a-z][a-z-]*)?))");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), typed), end; it != end; ++it) found.insert((*it)[2]);
  return found;
}

// A command line ("kestrix vc ...") is syntax the user types and stays as
// written; the rest of a text is prose. Prose of two words or more must not
// reach a non-English user in English.
int proseWords(const std::string& text) {
  static const std::regex placeholder(R"(\{\{[^}]*\}\})");
  static const std::regex word("[A-Za-z]{2,}");
  int count = 0;
  std::istringstream lines(std::regex_replace(text, placeholder, " "));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(kBlank);
    if (start != std::string::npos && line.compare(start, 11, "kestrix vc ") == 0) continue;
    count +=
        static_cast<int>(std::distance(std::sregex_iterator(line.begin(), line.end(), word), std::sregex_iterator()));
  }
  return count;
}

// Texts that read the same in a language as in English. Units and product
// words only; keep this short.
bool sameAsEnglishIsRight(const std::string& locale, const std::string& id) {
  static const std::set<std::string> everywhere = {"IOPS/GB"};
  static const std::map<std::string, std::set<std::string>> perLanguage = {};
  if (everywhere.count(id)) return true;
  auto it = perLanguage.find(locale);
  return it != perLanguage.end() && it->second.count(id);
}

class Catalogue : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(english().empty()) << "the English catalogue did not load";
    translated = readEntries(GetParam());
    ASSERT_FALSE(translated.empty()) << GetParam() << " did not load";
  }
  // The English text the user would otherwise read for an id.
  static const std::string& englishText(const std::string& id) { return english().at(id); }

  Entries translated;
};

TEST_P(Catalogue, HoldsTheEnglishIds) {
  std::vector<std::string> missing, extra;
  for (const auto& [id, text] : english()) {
    if (!translated.count(id)) missing.push_back(id);
  }
  for (const auto& [id, text] : translated) {
    if (!english().count(id)) extra.push_back(id);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " ids missing, first: " << missing.front();
  EXPECT_TRUE(extra.empty()) << extra.size() << " ids not in en_US, first: " << extra.front();
}

TEST_P(Catalogue, KeepsPlaceholders) {
  for (const auto& [id, text] : translated) {
    if (!english().count(id)) continue;
    EXPECT_EQ(placeholderBag(text), placeholderBag(englishText(id))) << GetParam() << ": " << text;
  }
}

TEST_P(Catalogue, KeepsLeadingAndTrailingBlanks) {
  for (const auto& [id, text] : translated) {
    if (!english().count(id)) continue;
    EXPECT_EQ(leadingBlank(text), leadingBlank(englishText(id))) << GetParam() << ": " << text;
    EXPECT_EQ(trailingBlank(text), trailingBlank(englishText(id))) << GetParam() << ": " << text;
  }
}

TEST_P(Catalogue, KeepsOptionsAndCommands) {
  for (const auto& [id, text] : translated) {
    if (!english().count(id)) continue;
    EXPECT_EQ(typedWords(text), typedWords(englishText(id))) << GetParam() << ": " << text;
  }
}

TEST_P(Catalogue, TranslatesProse) {
  for (const auto& [id, text] : translated) {
    if (!english().count(id) || proseWords(id) < 2 || sameAsEnglishIsRight(GetParam(), id)) continue;
    EXPECT_NE(text, englishText(id)) << GetParam() << " shows English for: " << id;
    EXPECT_NE(text, id) << GetParam() << " shows English for: " << id;
  }
}

// English shows the logs description without its docker note; so does every
// language.
TEST_P(Catalogue, ShortensLikeEnglish) {
  const std::string logs = "Fetch the logs of a container";
  ASSERT_TRUE(translated.count(logs) && translated.count(logs + " (docker is required)"));
  EXPECT_EQ(translated.at(logs + " (docker is required)"), translated.at(logs));
}

INSTANTIATE_TEST_SUITE_P(Translations, Catalogue, ::testing::ValuesIn(translatedLocales()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The checks above, on texts made to break them.
TEST(TranslationChecks, SeeWhatABrokenTranslationGetsWrong) {
  EXPECT_NE(placeholderBag("Volume '{{ .Name}}' wurde erstellt."), placeholderBag("Volume '{{.Name}}' was created."));
  EXPECT_NE(placeholderBag("{{.Host}}"), placeholderBag("{{.Host}}/{{.Host}}"));
  EXPECT_NE(placeholderBag("{{.Host"), placeholderBag("{{.Host}}"));
  EXPECT_EQ(placeholderBag("{{.B}} {{.A}}"), placeholderBag("{{.A}} x {{.B}}"));

  EXPECT_EQ(leadingBlank("\n\tExample"), "\n\t");
  EXPECT_EQ(trailingBlank("done.\n\n"), "\n\n");
  EXPECT_EQ(trailingBlank("Desired: "), " ");
  EXPECT_EQ(leadingBlank("\n"), "\n");

  EXPECT_EQ(typedWords("[--force, -f] and --host"), (std::set<std::string>{"--force", "-f", "--host"}));
  EXPECT_EQ(typedWords("[-P false|true] DEST_PATH|-"), (std::set<std::string>{"-P"}));
  EXPECT_TRUE(typedWords("low-level Anti-Affinität {{.X}} - y").empty());
  EXPECT_EQ(typedWords("(use 'kestrix vc volume fs-flavor-list' to list)"),
            (std::set<std::string>{"kestrix vc volume fs-flavor-list"}));
  EXPECT_EQ(typedWords("kestrix vc rm IDs..."), (std::set<std::string>{"kestrix vc rm"}));

  EXPECT_EQ(proseWords("kestrix vc group-inspect GROUP_NAME"), 0);
  EXPECT_EQ(proseWords("Use '{{.Command}}' now"), 2);
  EXPECT_EQ(proseWords("kestrix vc x\n\nPOSITIONAL ARGUMENTS:\n   NAME: name"), 4);
  EXPECT_EQ(proseWords("IP Address"), 2);
  EXPECT_EQ(proseWords("Port"), 1);
}

}  // namespace
}  // namespace i18n_test
