/*
 * Checks the text the documentation generator makes: option names taken from usage lines, roff
 * escaping, the grouping of commands into families, and the manual page. Some tests make the page
 * in memory with a fixed version and date; others read the one under VC_BUILD_DIR, so the build
 * must have written it first. To check a command, they cut its item out of the page by the roff
 * markers around it and search that slice, so text under another command does not count. What to
 * expect comes largely from the metadata and the command table, so an option added there without
 * documentation fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "helpers.hpp"
#include "containers-plugin/core/command_table.hpp"
#include "packaging/docs.hpp"
#include "packaging/option_docs.hpp"

namespace {

namespace docs = vc::docs;
using namespace packaging_test;

// The names come in the order they first appear and once each: "[--memory,-m SIZE]" stands twice
// in one usage but gives --memory and -m a single time. Value words such as SIZE are left out.
TEST(OptionNames, FromUsageTexts) {
  struct Case {
    const char* usage;
    std::vector<std::string> names;
  };
  // Names may be separated by blanks, commas or bars. After one or two dashes a letter must
  // follow, so "-1" and "--9lives" give nothing.
  const Case cases[] = {
      {"kestrix vc groups [-q]", {"-q"}},
      {"kestrix vc volumes [-table]", {"-table"}},
      {"kestrix vc groups [-q | --json]", {"-q", "--json"}},
      {"kestrix vc group-remove GROUP_NAME [GROUP_NAME2 [...]] [--force, -f]", {"--force", "-f"}},
      {"kestrix vc build [--tag|-t TAG_NAME] [--no-cache] [--pull] DOCKER_FILE_PATH",
       {"--tag", "-t", "--no-cache", "--pull"}},
      {"kestrix vc x [--memory,-m SIZE] [-n,--hostname HOST] [-P false|true] [--memory,-m SIZE]",
       {"--memory", "-m", "-n", "--hostname", "-P"}},
      // A dash for standard input, hyphens inside words and three dashes are not options.
      {"kestrix vc cp CONTAINER:SRC DEST|-\n   kestrix vc cp SRC|- CONTAINER:DEST", {}},
      {"kestrix vc volume-fs-create NAME (Use 'kestrix vc volume fs-flavor-list' to list)", {}},
      {"kestrix vc x ---weird [-1] [--9lives]", {}},
      {"-v first", {"-v"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::OptionNames(c.usage), c.names) << c.usage;
}

TEST(Roff, EscapesWhatRoffWouldInterpret) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A plain dash may be set as a hyphen, which cannot be pasted as an option, so it becomes "\-".
  // A dot or single quote at the start of a line would be read as a request; the zero-width "\&"
  // in front prevents that. Inside a word, as in "mid.dle", the dot has no such meaning and stays.
  const Case cases[] = {
      {"--name", "\\-\\-name"},
      {"a\\b", "a\\eb"},
      {".TH not a macro", "\\&.TH not a macro"},
      {"'quote first", "\\&'quote first"},
      {"mid.dle", "mid.dle"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::Roff(c.in), c.out) << c.in;
}

// The docker names must hold "logs" but not "cpi", and a command found among them goes under
// "Docker commands".
TEST(Families, EveryCommandOnceAndDockerFromTheHelpListing) {
  auto metadata = englishMetadata();
  auto docker = vc::DockerCommandNames();
  EXPECT_NE(std::find(docker.begin(), docker.end(), "logs"), docker.end());
  EXPECT_EQ(std::find(docker.begin(), docker.end(), "cpi"), docker.end());

  // A multiset, so that a command listed in two families counts as 2 and fails below; a set would
  // hide it.
  std::multiset<std::string> seen;
  std::string logsFamily, groupCreateFamily;
  for (const auto& family : docs::Families(metadata, docker)) {
    EXPECT_FALSE(family.commands.empty()) << family.title;
    for (const auto* c : family.commands) {
      seen.insert(c->Name);
      if (c->Name == "logs") logsFamily = family.title;
      if (c->Name == "group-create") groupCreateFamily = family.title;
    }
  }
  for (const auto& c : metadata.Commands) {
    if (c.Name == "*") {
      // The "*" entry is not a command to document and must be in no family.
      EXPECT_EQ(seen.count(c.Name), 0u);
    } else {
      EXPECT_EQ(seen.count(c.Name), 1u) << c.Name;
    }
  }
  EXPECT_EQ(logsFamily, "Docker commands");
  EXPECT_EQ(groupCreateFamily, "Container groups");
}

// "frobnicate" is put in first but comes out last: the families have an order of their own, with
// "Other commands" after the known one. The size of 2 also shows that families without commands
// are left out.
TEST(Families, UnknownCommandsAreNotLost) {
  kestrix::plugin::PluginMetadata metadata;
  metadata.Commands.push_back({"vc", "frobnicate", "", "Frobnicate", "kestrix vc frobnicate", {}});
  metadata.Commands.push_back({"vc", "ips", "", "List", "kestrix vc ips [-q]", {}});
  auto families = docs::Families(metadata, {});
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0].title, "Public IP addresses");
  EXPECT_EQ(families[1].title, "Other commands");
  EXPECT_EQ(families[1].commands.at(0)->Name, "frobnicate");
}

// The version and date are fixed, so the header can be compared as exact text. Dashes in the names
// are escaped there, while those in the date are not.
TEST(ManPage, ListsEveryCommandAndTheSections) {
  auto metadata = englishMetadata();
  std::string page =
      docs::ManPage(metadata, {"1.0.0", "2026-01-02", vc::DockerCommandNames(), {}, tableAddedOptions()});
  EXPECT_EQ(page.find(".TH VORLAN\\-CONTAINERS 1 \"2026-01-02\" \"vorlan\\-containers 1.0.0\""), page.find(".TH"));
  for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH COMMANDS", ".SH ENVIRONMENT",
                              ".SH FILES", ".SH LIMITS", ".SH EXIT STATUS", ".SH EXAMPLES"}) {
    EXPECT_NE(page.find(std::string(section) + "\n"), std::string::npos) << section;
  }
  for (const auto& c : metadata.Commands) {
    if (c.Name == "*") continue;
    // Looks for the name as a whole .B line, so a mention in a sentence or a longer name does not
    // pass for the command's own entry.
    EXPECT_NE(page.find("\n.B " + docs::Roff(c.Name) + "\n"), std::string::npos) << c.Name;
  }
  EXPECT_NE(page.find("\\fBkestrix vc group\\-create\\fR \\-\\-name GROUP_NAME"), std::string::npos);
  for (const char* variable : {"KESTRIX_TRACE", "KESTRIX_COLOR", "NO_COLOR", "KESTRIX_HOME", "CF_HOME", "VC_DEV"})
    EXPECT_NE(page.find(std::string(".B ") + variable + "\n"), std::string::npos) << variable;
}

// What an example says its command does is what the command does: groups -q
// prints only the IDs, and group-remove never asks, so --force is no way
// around a question but the service's forced removal.
TEST(ManPage, ExamplesSayWhatTheirCommandsDo) {
  const std::string page =
      docs::ManPage(englishMetadata(), {"1.0.0", "2026-01-02", vc::DockerCommandNames(), {}, tableAddedOptions()});
  // If the heading were missing, find would give npos and substr would throw, which gtest reports
  // as a failure.
  const std::string examples = page.substr(page.find(".SH EXAMPLES\n"));
  struct Case {
    const char* command;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  // The commands are written as they stand in the page, with dashes escaped. The words are
  // searched in the description alone, not in the command lines.
  const Case cases[] = {
      {"kestrix vc groups \\-q", {"IDs"}, {"names"}},
      {"kestrix vc group\\-remove \\-\\-force", {"force"}, {"asked", "asking you", "confirm", "prompt"}},
      {"kestrix vc wait\\-status web \\-\\-timeout 2m", {"two minutes", "120", "web"}, {}},
  };
  for (const auto& c : cases) {
    // An example is ".PP", its description, then its command lines.
    const auto at = examples.find(c.command);
    ASSERT_NE(at, std::string::npos) << c.command;
    // Searches backwards from the command to the .PP that opens its example. ".PP\n" is four
    // characters long, so start + 4 is where the description begins, and it ends at the next line
    // break.
    const auto start = examples.rfind(".PP\n", at);
    ASSERT_NE(start, std::string::npos) << c.command;
    const std::string description = examples.substr(start + 4, examples.find('\n', start + 4) - start - 4);
    for (const auto& word : c.says) EXPECT_NE(description.find(word), std::string::npos) << description;
    for (const auto& word : c.never) EXPECT_EQ(description.find(word), std::string::npos) << description;
  }
}

// The page the build wrote lists, under each command that has --json, the
// members its records carry, as the command table has them.
TEST(ManPage, ListsTheJsonMembersOfEachCommand) {
  const std::string page = readFile(fs::path(VC_BUILD_DIR) / "packaging" / "vorlan-containers.1");
  ASSERT_FALSE(page.empty());
  std::size_t commands = 0;
  for (const auto& row : vc::CommandTable()) {
    // A row without this function belongs to a command that has no --json.
    if (row.jsonMembers == nullptr) continue;
    ++commands;
    const std::string name(row.name);
    const auto start = page.find("\n.B " + docs::Roff(name) + "\n");
    ASSERT_NE(start, std::string::npos) << name;
    // The command's item ends where the next command's begins.
    const auto end = page.find("\n.TP\n.B ", page.find("\n.RE\n", start));
    // The members stand in an indented block and also begin with .TP and .B, so the search for the
    // next command starts behind the .RE that closes the block; otherwise the slice would end at
    // the first member. After the last command end is npos, and substr then takes the rest of the
    // page.
    const std::string item = page.substr(start, end - start);
    EXPECT_NE(item.find("With \\fB\\-\\-json\\fR"), std::string::npos) << item;
    for (const auto& m : row.jsonMembers())
      EXPECT_NE(item.find("\n.TP\n.B " + docs::Roff(m.name) + "\n"), std::string::npos) << name << " " << m.name;
  }
  // Keeps the loop from passing because it found no rows. The number has to change when a command
  // gains or loses --json.
  EXPECT_EQ(commands, 7u);
  EXPECT_NE(page.find("kestrix vc groups \\-\\-json | jq"), std::string::npos);
}

// Our options stay out of the usage lines, which are the described ones, and
// are documented on a line of their own under their command.
TEST(ManPage, ListsTheAddedOptionsApartFromTheUsage) {
  const std::string page = readFile(fs::path(VC_BUILD_DIR) / "packaging" / "vorlan-containers.1");
  ASSERT_FALSE(page.empty());
  const auto added = tableAddedOptions();
  // Two known entries are pinned first, so the loop below cannot pass on an empty table. at throws
  // if one is missing.
  ASSERT_EQ(added.at("groups"), "--json");
  ASSERT_EQ(added.at("wait-status"), "--timeout DURATION");
  for (const auto& [name, options] : added) {
    const auto start = page.find("\n.B " + docs::Roff(name) + "\n");
    ASSERT_NE(start, std::string::npos) << name;
    const auto end = page.find("\n.TP\n.B ", page.find("\n.br\nAlso takes: ", start));
    const std::string item = page.substr(start, end - start);
    EXPECT_NE(item.find("\n.br\nAlso takes: " + docs::Roff(options) + "\n"), std::string::npos) << item;
    const auto usage = item.find("Usage: ");
    ASSERT_NE(usage, std::string::npos) << item;
    const std::string usageLine = item.substr(usage, item.find('\n', usage) - usage);
    // The option's value is cut off at the first blank: "--timeout DURATION" is searched as
    // "\-\-timeout". Without that, a usage line that had the option but another word for its value
    // would pass.
    EXPECT_EQ(usageLine.find(docs::Roff(options.substr(0, options.find(' ')))), std::string::npos) << usageLine;
  }
}

// Runs the page through man twice: once for the warnings, once for the text a reader sees.
TEST(ManPage, FormatsWithoutWarnings) {
  if (!have("man")) GTEST_SKIP() << "man is not installed";
  TempDir dir;
  auto page = dir.path() / "vorlan-containers.1";
  writeFile(page, docs::ManPage(englishMetadata(),
                                {"1.0.0", "2026-01-02", vc::DockerCommandNames(), {}, tableAddedOptions()}));
  // Standard error only: the formatted page itself is thrown away.
  auto r = run("{ LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " +
               quote(page.string()) + " >/dev/null; }");
  EXPECT_EQ(r.status, 0);
  // The output is thrown away inside the braces, so what run returns here is what man wrote as
  // errors. One warning is enough to fail.
  EXPECT_EQ(r.out, "") << "man reported warnings";

  // The fixed width keeps line breaks the same on every terminal. The search uses plain dashes, so
  // it also checks that the escaped ones come out as characters that can be copied.
  auto text = run("LC_ALL=C.UTF-8 MANWIDTH=80 man -l " + quote(page.string()));
  EXPECT_NE(text.out.find("kestrix vc group-create --name GROUP_NAME"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("EXIT STATUS"), std::string::npos);
}

}  // namespace

namespace {

// Puts all spellings of an option into one set, so --memory and -m count as two names. A command
// without an entry gives an empty set, which is right for one that takes no options.
std::set<std::string> documentedNames(const std::string& command) {
  std::set<std::string> names;
  const auto& all = docs::ManualOptions();
  if (auto o = all.find(command); o != all.end())
    for (const auto& doc : o->second) names.insert(doc.names.begin(), doc.names.end());
  return names;
}

}  // namespace

// Every option a usage text or our additions name has its meaning in the
// manual, and the manual documents no option the command does not take. The
// options a usage does not show are named here, each with its reason.
TEST(ManPage, DocumentsEveryOptionOfEveryCommand) {
  // An entry here is a demand and not just an exception: the sets are compared whole, so --auto
  // must be in the manual as well.
  const std::map<std::string, std::set<std::string>> unshown = {
      {"group-create", {"--auto"}},           // parsed, left out of the described usage
      {"init", {"--host", "-f", "--force"}},  // parsed, left out of the described usage
  };
  const auto added = tableAddedOptions();
  const auto docker = vc::DockerCommandNames();
  for (const auto& c : englishMetadata().Commands) {
    // The docker commands' [OPTIONS] are docker's own; docker(1) documents them.
    if (c.Name == "*" || std::find(docker.begin(), docker.end(), c.Name) != docker.end()) continue;
    // Joins the names from the usage, the added options and the table above. For wait-status the
    // added "--timeout DURATION" contributes "--timeout".
    std::set<std::string> expected;
    for (const auto& n : docs::OptionNames(c.Usage)) expected.insert(n);
    if (auto a = added.find(c.Name); a != added.end())
      for (const auto& n : docs::OptionNames(a->second)) expected.insert(n);
    if (auto u = unshown.find(c.Name); u != unshown.end()) expected.insert(u->second.begin(), u->second.end());
    // Comparing whole sets fails both ways: for an option the manual lacks and for one it has too
    // many.
    EXPECT_EQ(documentedNames(c.Name), expected) << c.Name;
  }
  // Walks the manual's own entries, so it also reaches commands the loop above passes over.
  for (const auto& [command, options] : docs::ManualOptions())
    for (const auto& o : options) EXPECT_FALSE(o.meaning.empty()) << command << " " << o.names.front();
}

// The page says what the options that need it accept, with their units.
TEST(ManPage, OptionsPartsGiveValuesAndUnits) {
  const std::string page = readFile(fs::path(VC_BUILD_DIR) / "packaging" / "vorlan-containers.1");
  ASSERT_FALSE(page.empty());
  struct Case {
    const char* command;
    const char* option;  // as the page writes the option's line
    std::vector<std::string> says;
  };
  // The option lines are in roff form: names in bold with \fB, the value in italics with \fI. They
  // must match the page to the letter, including the order of the two spellings.
  const Case cases[] = {
      {"group-create", "\\fB\\-\\-memory\\fR, \\fB\\-m\\fR \\fIMEMORY_SIZE\\fR", {"MB", "64", "16384", "default 256"}},
      {"group-create", "\\fB\\-\\-anti\\fR \\fIfalse|true\\fR", {"different hosts", "--anti=false"}},
      {"group-create", "\\fB\\-P\\fR \\fIfalse|true\\fR", {"every port", "-P=false"}},
      {"wait-status", "\\fB\\-\\-timeout\\fR \\fIDURATION\\fR", {"90s", "1h30m", "24 hours"}},
      {"unprovision", "\\fB\\-f\\fR, \\fB\\-\\-force\\fR", {"without asking"}},
  };
  for (const auto& c : cases) {
    const auto start = page.find("\n.B " + docs::Roff(c.command) + "\n");
    ASSERT_NE(start, std::string::npos) << c.command;
    // Starts at the command and then at its "Options:" part, so the same option under an earlier
    // command, such as --force, is not taken by mistake.
    const auto part = page.find("\n.br\nOptions:\n.RS\n", start);
    ASSERT_NE(part, std::string::npos) << c.command;
    const auto line = page.find("\n.TP\n" + std::string(c.option) + "\n", part);
    ASSERT_NE(line, std::string::npos) << c.command << " " << c.option;
    // "\n.TP\n" is five characters long, so line + 5 plus the option's length lands on the line
    // break that ends the option's line. The meaning begins one character later and is read up to
    // the next line break, so it has to stand on a single line.
    const auto textStart = page.find('\n', line + 5 + std::string(c.option).size()) + 1;
    const std::string meaning = page.substr(textStart, page.find('\n', textStart) - textStart);
    for (const auto& word : c.says) EXPECT_NE(meaning.find(word), std::string::npos) << c.option << ": " << meaning;
  }
  // -v is no request trace.
  const std::string description =
      page.substr(page.find(".SH DESCRIPTION\n"), page.find(".SH OPTIONS\n") - page.find(".SH DESCRIPTION\n"));
  // The slice runs from the DESCRIPTION heading to the OPTIONS heading, so this sentence has to
  // stand in that section and OPTIONS has to come after it.
  EXPECT_NE(description.find("does not turn on the request trace"), std::string::npos) << description;
}
