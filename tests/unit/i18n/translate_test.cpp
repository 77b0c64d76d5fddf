// T and the loading of catalogues: what the user reads for an id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers-plugin/i18n/catalogue.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "unit/i18n/fixed_detector.hpp"

namespace i18n_test {
namespace {

using vc::i18n::ActiveLocale;
using vc::i18n::Init;
using vc::i18n::LoadCatalogue;
using vc::i18n::T;

// The loaded catalogue is shared by the whole process, not held by the fixture, so each test must
// unload it on the way out or the next one would start with its texts.
class Translate : public ::testing::Test {
 protected:
  void TearDown() override { vc::i18n::Unload(); }
  void english() {
    // An empty host locale leaves the choice to the detector, which is fixed here so that the
    // machine's own language has no say.
    Init("", FixedDetector("en-US", "en"));
    ASSERT_EQ(ActiveLocale(), "en_US");
  }
};

TEST_F(Translate, BeforeInitEveryIdComesBackUnchanged) {
  // Makes the state explicit, so the test holds whatever ran before it in the same process.
  vc::i18n::Unload();
  EXPECT_EQ(T("USAGE:"), "USAGE:");
  EXPECT_EQ(T("Fetch the logs of a container (docker is required)"),
            "Fetch the logs of a container (docker is required)");
  // A value is given and still not filled in: without a catalogue the id is returned before any
  // filling.
  EXPECT_EQ(T("Volume '{{.Name}}' was created.", {{"Name", "data"}}), "Volume '{{.Name}}' was created.");
}

TEST_F(Translate, PlaceholdersAreFilledFromTheValues) {
  english();
  EXPECT_EQ(T("Created group \"{{.Name}}\" (id: {{.ID}}).", {{"Name", "web"}, {"ID", "42"}}),
            "Created group \"web\" (id: 42).");
  // DockerCommand stands twice in the text and is given once; one value fills both places. The
  // blank before the line feed and the final line feed must survive as well.
  EXPECT_EQ(T("{{.Kestrix}}: '{{.InvalidCommand}}' is not a registered command. \nUse 'docker "
              "{{.DockerCommand}}' instead, see 'docker {{.DockerCommand}} --help'\n",
              {{"Kestrix", "kestrix"}, {"InvalidCommand", "pull"}, {"DockerCommand", "pull"}}),
            "kestrix: 'pull' is not a registered command. \nUse 'docker pull' instead, see 'docker pull --help'\n");
}

TEST_F(Translate, EnglishShowsTheTwoShortenedTexts) {
  english();
  // These translations differ from their ids, so the shorter text proves the catalogue was read; a
  // T that merely echoed its id would fail here.
  EXPECT_EQ(T("Fetch the logs of a container (docker is required)"), "Fetch the logs of a container");
  EXPECT_EQ(T("Delete a space from the Vorlan Containers service"), "Delete a space from the Vorlan Containers");
}

TEST_F(Translate, AnIdTheCatalogueLacksComesBackUnfilled) {
  english();
  // A miss returns the raw id, so the placeholder stays although its value is at hand. Compare a
  // known id with no value, which is filled with "<no value>".
  EXPECT_EQ(T("Nothing here for {{.Name}}", {{"Name", "web"}}), "Nothing here for {{.Name}}");
}

TEST_F(Translate, ATextWithoutPlaceholdersIgnoresTheValues) {
  english();
  EXPECT_EQ(T("USAGE:", {{"Name", "x"}, {"Command", "y"}}), "USAGE:");
}

TEST_F(Translate, APlaceholderWithoutAValueReadsNoValue) {
  english();
  EXPECT_EQ(T("Volume '{{.Name}}' was created."), "Volume '<no value>' was created.");
  EXPECT_EQ(T("Created group \"{{.Name}}\" (id: {{.ID}}).", {{"Name", "web"}}),
            "Created group \"web\" (id: <no value>).");
}

TEST_F(Translate, AValueIsInsertedAsItStands) {
  english();
  // Values are data, not templates or formats.
  EXPECT_EQ(T("Volume '{{.Name}}' was created.", {{"Name", "{{.Name}} 100% %s"}}),
            "Volume '{{.Name}} 100% %s' was created.");
}

TEST_F(Translate, TheHostLocaleChoosesTheCatalogue) {
  // Host and system disagree on purpose, and both languages are real choices; German shows that
  // the host's locale comes first.
  Init("de_DE", FixedDetector("fr-FR", "fr"));
  EXPECT_EQ(ActiveLocale(), "de_DE");
  // The shipped German catalogue, shortened like the English one.
  EXPECT_EQ(T("Fetch the logs of a container (docker is required)"), "Die Protokolle eines Containers abrufen");
}

TEST_F(Translate, TheSystemLocaleChoosesTheCatalogueWhenTheHostHasNone) {
  // The language alone, "zh", cannot tell the two Chinese catalogues apart; the region TW is what
  // leads to the Traditional one.
  Init("", FixedDetector("zh-TW", "zh"));
  EXPECT_EQ(ActiveLocale(), "zh_Hant");
}

TEST_F(Translate, AHostLocaleWithoutACatalogueFallsBackToEnglish) {
  // The system is German, and a German catalogue exists, yet the result is English: a host locale
  // that has no catalogue does not hand the choice on to the detector.
  Init("sv_SE", FixedDetector("de-DE", "de"));
  EXPECT_EQ(ActiveLocale(), "en_US");
  EXPECT_EQ(T("Delete a space from the Vorlan Containers service"), "Delete a space from the Vorlan Containers");
}

// The switch of catalogue end to end, with a translated catalogue made here.
TEST_F(Translate, ALoadedCatalogueTranslatesAndFills) {
  // LoadCatalogue returns something that tests true on failure, hence ASSERT_FALSE for a load that
  // worked.
  ASSERT_FALSE(LoadCatalogue("de_DE", R"([
    {"id": "USAGE:", "translation": "VERWENDUNG:"},
    {"id": "Volume '{{.Name}}' was created.", "translation": "Datenträger '{{.Name}}' wurde erstellt."},
    {"id": "Type '{{.Yes}}' to continue", "translation": "Zum Fortfahren '{{ .Yes }}' eingeben"}
  ])"));
  EXPECT_EQ(ActiveLocale(), "de_DE");
  EXPECT_EQ(T("USAGE:"), "VERWENDUNG:");
  EXPECT_EQ(T("Volume '{{.Name}}' was created.", {{"Name", "data"}}), "Datenträger 'data' wurde erstellt.");
  // The id has "{{.Yes}}" and the translation "{{ .Yes }}"; blanks inside the braces do not change
  // which value is used.
  EXPECT_EQ(T("Type '{{.Yes}}' to continue", {{"Yes", "yes"}}), "Zum Fortfahren 'yes' eingeben");
  EXPECT_EQ(T("Incorrect Usage."), "Incorrect Usage.");
}

TEST_F(Translate, AnEmptyResultShowsTheId) {
  ASSERT_FALSE(LoadCatalogue("xx", R"([{"id": "Namespace: {{.Namespace}}", "translation": "{{.Namespace}}"}])"));
  // The filled translation is "" here, and the user gets the unfilled id rather than nothing. The
  // check is on the result, not on the catalogue's text: with "team" the same entry is used as
  // usual.
  EXPECT_EQ(T("Namespace: {{.Namespace}}", {{"Namespace", ""}}), "Namespace: {{.Namespace}}");
  EXPECT_EQ(T("Namespace: {{.Namespace}}", {{"Namespace", "team"}}), "team");
}

TEST_F(Translate, ATranslationThatCannotBeFilledShowsTheFailure) {
  ASSERT_FALSE(LoadCatalogue("xx", R"([
    {"id": "open {{.Name}}", "translation": "open {{.Name"},
    {"id": "action {{.Name}}", "translation": "{{if .Name}}x{{end}}"}
  ])"));
  // A template that cannot be filled neither throws nor falls back to the id; the message itself
  // becomes the text and quotes the whole translation, so the entry can be found.
  EXPECT_EQ(T("open {{.Name}}", {{"Name", "a"}}), "template: unclosed action in \"open {{.Name\"");
  EXPECT_EQ(T("action {{.Name}}", {{"Name", "a"}}),
            "template: unsupported action \"{{if .Name}}\" in \"{{if .Name}}x{{end}}\"");
}

// Loading is all or nothing. Each text below breaks one rule, and after each the earlier catalogue
// must still be active, so a parser has to finish before it replaces anything.
TEST_F(Translate, ABrokenCatalogueIsRefusedAndTheLoadedOneStays) {
  english();
  const char* broken[] = {
      "[{\"id\": \"USAGE:\", \"translation\": \"x\"}",                    // not JSON
      "{\"USAGE:\": \"x\"}",                                              // not an array
      "[{\"id\": \"USAGE:\"}]",                                           // no translation
      "[{\"id\": \"USAGE:\", \"translation\": 3}]",                       // translation not a text
      "[\"USAGE:\"]",                                                     // entry not an object
      "[{\"id\": \"USAGE:\", \"translation\": \"\\ud800\"}]",             // lone surrogate
      "[{\"id\": \"USAGE:\", \"translation\": \"a\\qb\"}]",               // unknown escape
      "[{\"id\": \"USAGE:\", \"translation\": \"a\nb\"}]",                // raw line feed in a text
      "[{\"id\": \"USAGE:\", \"translation\": \"x\"}] x",                 // text after the array
      "[{\"id\": \"USAGE:\", \"translation\": \"x\", \"note\": \"y\"}]",  // unknown member
  };
  for (const char* json : broken) {
    auto err = LoadCatalogue("xx", json);
    EXPECT_TRUE(err) << json;
    EXPECT_EQ(ActiveLocale(), "en_US") << json;
  }
  // The locale name alone would not show that the texts survived. This id is longer than its
  // translation, so an emptied catalogue would give the long form back.
  EXPECT_EQ(T("Fetch the logs of a container (docker is required)"), "Fetch the logs of a container");
}

// The handler is a plain function with no state of its own, so what it hears goes into this
// variable; a test that uses it clears it first.
std::vector<std::string> missed;
void recordMiss(const std::string& id) { missed.push_back(id); }

TEST_F(Translate, TheMissHandlerHearsOfEveryIdTheLoadedCatalogueLacks) {
  missed.clear();
  vc::i18n::SetMissHandler(recordMiss);
  vc::i18n::Unload();
  T("before any catalogue");  // nothing is loaded yet: not a miss
  english();
  T("USAGE:");
  T("Not in the catalogue {{.Name}}", {{"Name", "x"}});
  // TearDown only unloads the catalogue, so the handler has to be taken off here or it would go on
  // recording in later tests.
  vc::i18n::SetMissHandler(nullptr);
  T("after the handler is gone");
  // One entry, in its unfilled form: the hit on "USAGE:" and the calls made before loading and
  // after removal leave no trace.
  EXPECT_EQ(missed, std::vector<std::string>{"Not in the catalogue {{.Name}}"});
}

// Ids are decoded as well as translations, so lookups use the decoded form. The raw literals leave
// the backslashes to the JSON parser. In the third lookup the C++ text is split after \xa9 because
// the following c would otherwise be read as another hex digit.
TEST_F(Translate, EscapesInTextsAreDecoded) {
  ASSERT_FALSE(LoadCatalogue("xx", R"([
    {"id": "q\"\\\/\n\t", "translation": "ok"},
    {"id": "u", "translation": "\u00e9\u4e2d\ud83d\ude00"},
    {"id": "a\tb\u00e9c\"d", "translation": "x\ny\ud83d\ude00z\\"},
    {"id": "after", "translation": "plain"}
  ])"));
  EXPECT_EQ(T("q\"\\/\n\t"), "ok");
  // The surrogate pair must become one character: 0xD83D gives 0x3D, 0xDE00 gives 0x200, and
  // 0x10000 + (0x3D << 10) + 0x200 is U+1F600, four bytes in UTF-8 and not two groups of three.
  EXPECT_EQ(T("u"), "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  // Decoded texts shrink; what follows an escape keeps its bytes.
  EXPECT_EQ(T("a\tb\xc3\xa9"
              "c\"d"),
            "x\ny\xf0\x9f\x98\x80z\\");
  EXPECT_EQ(T("after"), "plain");
}

TEST_F(Translate, AnIdListedTwiceKeepsItsFirstTranslation) {
  ASSERT_FALSE(LoadCatalogue("xx", R"([{"id": "A", "translation": "first"}, {"id": "A", "translation": "second"}])"));
  EXPECT_EQ(T("A"), "first");
}

}  // namespace
}  // namespace i18n_test
