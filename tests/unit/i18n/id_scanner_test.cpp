// The scanner itself: if it misread C++ source, the source scan would pass
// while ids go missing.
#include <gtest/gtest.h>

#include "id_scanner.hpp"

namespace i18n_test {
namespace {

// Drops the line numbers, so the tables below compare texts and their order only; lines have a
// test of their own.
std::vector<std::string> idsIn(const std::string& source) {
  std::vector<std::string> ids;
  for (const auto& found : ScanIds(source)) ids.push_back(found.id);
  return ids;
}

struct ScanCase {
  const char* name;
  std::string source;
  std::vector<std::string> ids;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScannerTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTable, FindsExactlyTheLiteralIds) { EXPECT_EQ(idsIn(GetParam().source), GetParam().ids); }

// The sources are what the scanner reads, before any decoding. In "escapes", \\t must become a
// backslash and a t, while the \t after it becomes a tab. The last argument makes the case name
// part of the test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, ScannerTable,
    ::testing::Values(ScanCase{"plain", R"(ui.Say(T("USAGE:"));)", {"USAGE:"}},
                      ScanCase{"with_values",
                               R"(T("Volume '{{.Name}}' was created.", {{"Name", name}}))",
                               {"Volume '{{.Name}}' was created."}},
                      ScanCase{"adjacent_literals_across_lines",
                               "T(\"The command options \"\n    \"were wrong.\\n\")",
                               {"The command options were wrong.\n"}},
                      ScanCase{"comment_between_literals", "T(\"a\" /* why */ \"b\" // more\n \"c\")", {"abc"}},
                      ScanCase{"escapes", R"(T("q\"b\\t\tn\n x\x41 o\101 u\u00e9"))", {"q\"b\\t\tn\n xA oA u\xc3\xa9"}},
                      ScanCase{"raw_string", "T(R\"x(say \"hi\"\n)x\")", {"say \"hi\"\n"}},
                      ScanCase{"qualified_names", R"(vc::T("One"); i18n::T ( "Two" ) ;)", {"One", "Two"}},
                      ScanCase{"char_literal_quote_does_not_confuse", R"(char q = '"'; auto s = T("ok");)", {"ok"}},
                      ScanCase{"digit_separator", R"(int n = 1'000; T("after");)", {"after"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each source here must give no id at all. "inside_a_string" needs the x delimiter because its
// text contains )" and would otherwise end the raw string early. "declaration" fails at const,
// which is not a literal.
INSTANTIATE_TEST_SUITE_P(
    NotIds, ScannerTable,
    ::testing::Values(ScanCase{"other_identifier", R"(MT("x"); Tx("y"); T_("z");)", {}},
                      ScanCase{"variable_argument", R"(T(entry.description); T(id, values);)", {}},
                      ScanCase{"expression_argument", R"(T("a" + name);)", {}},
                      ScanCase{"line_comment", "// T(\"commented\")\n", {}},
                      ScanCase{"block_comment", "/* T(\"commented\") */", {}},
                      ScanCase{"inside_a_string", R"x(auto s = "T(\"quoted\")";)x", {}},
                      ScanCase{"declaration", "std::string T(const std::string& id, const Values& v);", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scanner, ReportsTheLineOfTheCall) {
  auto found = ScanIds("#include \"x.hpp\"\n/* two\nlines */\nvoid f() {\n  Say(T(\"here\"));\n}\n");
  // ASSERT rather than EXPECT, since found[0] must not be read when nothing was found.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 5);
  EXPECT_EQ(found[0].id, "here");
}

// The literal runs to the end of the source without a newline, so this covers the path through
// finish.
TEST(Scanner, UnterminatedLiteralIsNotAnId) { EXPECT_TRUE(idsIn("T(\"never closed").empty()); }

TEST(Scanner, EscapedShowsTheLiteralForm) { EXPECT_EQ(Escaped("a\n\t\"b\"\\"), R"("a\n\t\"b\"\\")"); }

}  // namespace
}  // namespace i18n_test
