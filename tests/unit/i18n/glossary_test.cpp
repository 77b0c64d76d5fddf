// Each translated catalogue against its table in GLOSSARY.md: where the
// English text names a term, the translation uses the language's chosen word
// for it, and no text uses a rendering the glossary rules out.
// One test instance per language, e.g. Glossary/Terms.AvoidedRenderingsDoNotOccur/it_IT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "containers-plugin/i18n/i18n.hpp"
#include "unit/i18n/catalogue_file.hpp"

namespace i18n_test {
namespace {

struct Term {
  std::vector<std::string> english;  // words that name the term in an English text
  std::vector<std::string> use;      // one of them appears in the translation
  std::vector<std::string> avoid;    // none of them appears anywhere
};

std::string trim(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

// "a, b" gives {"a", "b"}; "—" or nothing gives {}.
std::vector<std::string> list(const std::string& cell) {
  std::vector<std::string> items;
  std::istringstream in(cell);
  for (std::string item; std::getline(in, item, ',');) {
    item = trim(item);
    if (!item.empty() && item != "—") items.push_back(item);
  }
  return items;
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> found;
  std::istringstream in(row.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) found.push_back(trim(cell));
  return found;
}

// The rows of every table under a "## <locale>" heading.
std::map<std::string, std::vector<Term>> readGlossary() {
  std::map<std::string, std::vector<Term>> glossary;
  std::istringstream in(readFile(i18nDir() / "GLOSSARY.md"));
  std::string locale;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      const std::string first = line.substr(3, line.find(' ', 3) - 3);
      const auto& supported = vc::i18n::kSupportedLocales;
      locale = std::find(supported.begin(), supported.end(), first) != supported.end() ? first : "";
      continue;
    }
    if (locale.empty() || line.rfind("|", 0) != 0) continue;
    const std::vector<std::string> row = cells(line);
    if (row.size() < 3 || row[0] == "English" || row[0].rfind("---", 0) == 0) continue;
    glossary[locale].push_back({list(row[0]), list(row[1]), list(row[2])});
  }
  return glossary;
}

const std::map<std::string, std::vector<Term>>& glossary() {
  static const auto tables = readGlossary();
  return tables;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Letters and digits of any script; UTF-8 bytes of accented letters count.
bool inWord(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u);
}

// The English word in text as a whole word, in any letter case, also with a
// plural "s".
bool namesTerm(const std::string& text, const std::string& word) {
  const std::string haystack = lower(text), needle = lower(word);
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
    if (at > 0 && inWord(haystack[at - 1])) continue;
    std::size_t end = at + needle.size();
    if (inWord(needle.back())) {
      if (end < haystack.size() && haystack[end] == 's') ++end;
      if (end < haystack.size() && inWord(haystack[end])) continue;
    }
    return true;
  }
  return false;
}

bool uses(const std::string& text, const std::string& form) {
  return lower(text).find(lower(form)) != std::string::npos;
}

// Latin-letter forms count at the start of a word only ("Speicher" is in
// "Speicherlimit", not in "Arbeitsspeicher"); other scripts anywhere.
bool contains(const std::string& text, const std::string& form) {
  const std::string haystack = lower(text), needle = lower(form);
  const bool latin = std::isalpha(static_cast<unsigned char>(needle[0]));
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
    if (!latin || at == 0 || !inWord(haystack[at - 1])) return true;
  }
  return false;
}

// What a text says in its language, without the product's name, which names
// no term.
std::string prose(const std::string& text) {
  std::string kept = languageOnly(text, " ");
  for (std::size_t at; (at = kept.find("Vorlan Containers")) != std::string::npos;) kept.replace(at, 17, " ");
  return kept;
}

class Terms : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(glossary().count(GetParam())) << "GLOSSARY.md has no table for " << GetParam();
    terms = &glossary().at(GetParam());
    for (const CatalogueEntry& entry : readCatalogueFile("en_US")) english[entry.id] = entry.translation;
    catalogue = readCatalogueFile(GetParam());
    ASSERT_FALSE(catalogue.empty());
  }

  const std::vector<Term>* terms = nullptr;
  std::map<std::string, std::string> english;  // id -> English text shown
  std::vector<CatalogueEntry> catalogue;
};

// The terms every language's table settles, named by an English word each.
TEST_P(Terms, TheGlossaryCoversEveryTerm) {
  const char* required[] = {
      "container", "group", "volume", "file system", "registry", "namespace",     "route",
      "bind",      "map",   "space",  "reprovision", "flag",     "run a command", "add a space to a volume"};
  for (const char* word : required) {
    const bool covered = std::any_of(terms->begin(), terms->end(), [&](const Term& term) {
      return std::find(term.english.begin(), term.english.end(), word) != term.english.end();
    });
    EXPECT_TRUE(covered) << GetParam() << ": no row for \"" << word << "\"";
  }
  for (const Term& term : *terms) {
    EXPECT_FALSE(term.english.empty() || term.use.empty())
        << GetParam() << ": a row without English words or a Use form";
  }
}

TEST_P(Terms, ChosenWordsAreUsedWhereTheEnglishNamesTheTerm) {
  for (const CatalogueEntry& entry : catalogue) {
    const std::string source = prose(english.count(entry.id) ? english.at(entry.id) : entry.id);
    const std::string translation = prose(entry.translation);
    for (const Term& term : *terms) {
      const bool named = std::any_of(term.english.begin(), term.english.end(),
                                     [&](const std::string& word) { return namesTerm(source, word); });
      if (!named) continue;
      const bool used = std::any_of(term.use.begin(), term.use.end(),
                                    [&](const std::string& form) { return uses(translation, form); });
      EXPECT_TRUE(used) << GetParam() << ": \"" << term.english.front() << "\" should read \"" << term.use.front()
                        << "\" in: " << entry.translation;
    }
  }
}

TEST_P(Terms, AvoidedRenderingsDoNotOccur) {
  for (const CatalogueEntry& entry : catalogue) {
    const std::string translation = prose(entry.translation);
    for (const Term& term : *terms) {
      for (const std::string& form : term.avoid) {
        EXPECT_FALSE(contains(translation, form))
            << GetParam() << ": \"" << form << "\" for \"" << term.english.front() << "\" (use \"" << term.use.front()
            << "\") in: " << entry.translation;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Glossary, Terms, ::testing::ValuesIn(translatedLocales()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The matching above, on texts made to break it.
TEST(GlossaryMatching, FindsTermsAndRenderingsWhereAReaderWould) {
  EXPECT_TRUE(namesTerm("Add a space to a volume", "space"));
  EXPECT_FALSE(namesTerm("Get current container namespace", "space"));
  EXPECT_TRUE(namesTerm("List containers", "container"));
  EXPECT_FALSE(namesTerm("Client certificates were retrieved.", "CLI"));
  EXPECT_TRUE(namesTerm("Public IPs bound", "bound"));
  EXPECT_TRUE(namesTerm("Run \"kestrix vc init\" to set it.", "run \""));
  EXPECT_FALSE(namesTerm("Run a command", "run the command"));

  EXPECT_TRUE(contains("Limite d'UC (cœurs)", "UC"));
  EXPECT_FALSE(contains("L'operazione è stata interrotta", "rotta"));
  EXPECT_TRUE(contains("Speicherlimit (MB)", "Speicher"));
  EXPECT_FALSE(contains("Arbeitsspeicherlimit (MB)", "Speicher"));
  EXPECT_TRUE(contains("Enlazar una dirección IP", "enlazar"));
  EXPECT_TRUE(contains("已連結的公用 IP", "連結"));
  EXPECT_TRUE(uses("Containergruppe", "container"));

  EXPECT_EQ(prose("Use 'kestrix vc volume fs-flavor-list' with {{.Name}}"), "Use ' ' with  \n");
  EXPECT_EQ(prose("kestrix vc init\n\nVorlan Containers CLI"), "\n  CLI\n");

  EXPECT_EQ(list("a, b ,c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(list("—").empty());
  EXPECT_EQ(cells("| x | y, z | — | note |"), (std::vector<std::string>{"x", "y, z", "—", "note"}));
}

}  // namespace
}  // namespace i18n_test
