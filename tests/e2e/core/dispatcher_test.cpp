// The executable as the host drives it: metadata, help, refusals, usage
// failures and exit statuses, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "e2e/support/catalogue.hpp"
#include "e2e/support/harness.hpp"

namespace {

using e2e::TempHome;

// Ends right after "USAGE:", so a test appends three spaces, the usage line and a blank line to
// get the whole expected output.
const std::string kUsageFailureHead =
    "Incorrect Usage.\n"
    "The command options or arguments were specified incorrectly. Review the following usage information and try "
    "entering the command again.\n\n"
    "USAGE:\n";

// The complete standard output for an unknown word, blank line included, so tests can compare for
// equality instead of searching.
std::string notRegistered(const std::string& word) {
  return "kestrix: '" + word + "' is not a registered command. See 'kestrix vc help'.\n\n";
}

// Gives the command an endpoint and a login, so that words get past those checks and reach the
// dispatcher. No sandbox is started, which is why these tests look at answers given without a
// service.
class LoggedIn : public ::testing::Test {
 protected:
  void SetUp() override { home.logIn("https://api.vc.localhost"); }
  TempHome home;
};

TEST(Metadata, IsCompactJsonInMemberOrderWithoutTrailingNewline) {
  TempHome home;
  auto r = home.run({"SendMetadata"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The start is compared as text because parsing would hide what is tested: nlohmann::json sorts
  // object members by name and accepts whitespace. The line with the description uses the
  // delimiter x since "(docker is required)" is followed by a quote, which would end a plain raw
  // string.
  const std::string head =
      R"({"Name":"Vorlan-Containers","Version":{"Major":1,"Minor":0,"Build":0},)"
      R"("MinCliVersion":{"Major":0,"Minor":4,"Build":1},)"
      R"("Namespaces":[{"Name":"vc","Description":"Manage containers on Kestrix"}],)"
      R"("Commands":[{"Namespace":"vc","Name":"attach","Alias":"","Description":)"
      R"x("Attach to a running container (docker is required)","Usage":"kestrix vc attach [OPTIONS] CONTAINER",)x"
      R"("Flags":null},)";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  const std::string tail = R"({"Namespace":"vc","Name":"*","Alias":"","Description":"","Usage":"","Flags":null}]})";
  // Guards the subtraction on the next line: with a shorter output the unsigned difference would
  // wrap and substr() would throw.
  ASSERT_GE(r.out.size(), tail.size());
  // The tail ends in the closing brackets, so this also proves that no newline follows the JSON.
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

  auto doc = nlohmann::json::parse(r.out);
  // The catch-all "*" entry compared above as the tail is one of the 60.
  ASSERT_EQ(doc["Commands"].size(), 60u);
  for (const auto& c : doc["Commands"]) {
    EXPECT_EQ(c["Namespace"], "vc");
    EXPECT_TRUE(c["Flags"].is_null()) << c["Name"];
  }
  // The English catalogue shortens these two texts.
  auto find = [&](const std::string& name) {
    for (const auto& c : doc["Commands"])
      if (c["Name"] == name) return c;
    // An unknown name gives a null value, which makes the checks below fail instead of matching by
    // accident.
    return nlohmann::json();
  };
  EXPECT_EQ(find("logs")["Description"], "Fetch the logs of a container");
  EXPECT_EQ(find("unprovision")["Description"], "Delete a space from the Vorlan Containers");
  // This usage holds more than one line: the explanation of the arguments travels in the same
  // field.
  EXPECT_NE(find("volume-fs-create")["Usage"].get<std::string>().find("\n\nPOSITIONAL ARGUMENTS:\n\n"),
            std::string::npos);
}

// The usage lines of the commands that have options of ours (--json,
// --timeout) are the ones the host and scripts know: metadata and help in
// English, and the fixed ones unchanged under another language.
TEST(Metadata, UsagesOfCommandsWithAddedOptionsAreTheDescribedOnes) {
  TempHome home;
  struct Case {
    const char* name;
    const char* usage;
    // True when the usage line must read the same under a German LANG; for the others the German
    // text is not checked.
    bool fixed;
  } cases[] = {
      {"groups", "kestrix vc groups [-q]", true},
      {"group-instances", "kestrix vc group-instances GROUP_NAME", false},
      {"info", "kestrix vc info", true},
      {"ips", "kestrix vc ips [-q]", true},
      {"volumes", "kestrix vc volumes [-table]", true},
      {"volume-fs", "kestrix vc volume-fs", true},
      {"volume-fs-flavors", "kestrix vc volume-fs-flavors", true},
      {"wait-status", "kestrix vc wait-status [NAME]", false},
  };
  const auto english = nlohmann::json::parse(home.run({"SendMetadata"}).out)["Commands"];
  const auto german = nlohmann::json::parse(home.run({"SendMetadata"}, {{"LANG", "de_DE.UTF-8"}}).out)["Commands"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = false;
    // One index serves both lists, so the commands have to come in the same order in either
    // language.
    for (std::size_t i = 0; i < english.size(); ++i) {
      if (english[i]["Name"] != c.name) continue;
      found = true;
      EXPECT_EQ(english[i]["Usage"], std::string(c.usage));
      if (c.fixed) {
        EXPECT_EQ(german[i]["Usage"], std::string(c.usage));
      }
    }
    // Without this a command that vanished from the metadata would pass, since the loop would
    // simply match nothing.
    EXPECT_TRUE(found);
    auto r = home.run({"help", c.name});
    EXPECT_EQ(r.status, 0);
    // The newlines right behind the usage are part of the search: a line that had grown an added
    // "[--json]" would no longer match.
    EXPECT_NE(r.out.find(std::string("\n\nUSAGE:\n   ") + c.usage + "\n\n\n"), std::string::npos) << r.out;
  }
}

// The metadata word is taken exactly as written and alone. Another case or a further word makes it
// an ordinary unknown command, and the login is there so that this answer is the one given.
TEST(Metadata, OtherSpellingsAreCommandWords) {
  TempHome home;
  home.logIn("https://api.vc.localhost");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"sendmetadata"}, std::vector<std::string>{"SendMetadata", "x"}}) {
    auto r = home.run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, notRegistered(words[0]));
  }
}

TEST(Help, GeneralHelpNeedsNoLogin) {
  TempHome home;
  // The verbose switch is accepted as second word and leaves the text unchanged, so the three
  // calls share the same expectations.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"help"}, std::vector<std::string>{"help", "-v"},
        std::vector<std::string>{"help", "--verbose"}}) {
    auto r = home.run(words);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string head =
        "\nUSAGE:\n    kestrix vc COMMAND [COMMAND OPTIONS] [ARGUMENTS...]\n\n"
        "Vorlan Containers commands:\n\n"
        "    attach(Docker)      Attach to a running container\n"
        "    build(Docker)       Build an image from a Dockerfile\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // Samples from the middle of the list. The name, with its "(Docker)" mark if it has one, fills
    // a column of 20 characters: "cpi" is followed by 17 spaces, "volume-space-remove" with its 19
    // characters by one. The leading newline ties the match to the start of a line.
    for (const char* line : {
             "\n    cpi                 Copy image\n",
             "\n    volume-space-remove Remove a space from a volume\n",
             "\n    unprovision         Delete a space from the Vorlan Containers\n",
             "\n    reprovision         Delete a space from the Vorlan Containers service and recreate it\n",
             "\n    logs(Docker)        Fetch the logs of a container\n",
         }) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    // Stops before the address of the documentation, which is not compared; the three closing
    // newlines are checked separately.
    const std::string tail =
        "\n    wait-status         Wait for a single container or container group to reach a non-transient state\n"
        "    help\n\n"
        "You can run \"docker COMMAND --help\" for more information on commands that are followed by (Docker).\n"
        "Use \"export KESTRIX_TRACE=true\" or \"kestrix vc COMMAND -v|--verbose [COMMAND OPTIONS] [ARGUMENTS...]\" "
        "to enable debug mode.\n\n"
        "For a full list of CLI commands, see the Vorlan Containers documentation at: ";
    auto at = r.out.find(tail);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n\n\n");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no colour when output is not a terminal";
  }
}

TEST(Help, CommandBlockAndUnknownWord) {
  TempHome home;
  auto r = home.run({"help", "group-inspect"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "NAME:\n   group-inspect - View the info of specified container group\n\n"
            "USAGE:\n   kestrix vc group-inspect GROUP_NAME\n\n\n");

  // Help looks up the exact command name. "group" begins many two-word forms but is no command
  // itself, and capital letters are not folded.
  r = home.run({"help", "group"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, notRegistered("group"));

  r = home.run({"help", "GROUP-INSPECT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, notRegistered("GROUP-INSPECT"));
}

// Descriptions are translated for every command; "fixed" keeps only the
// usage line as written.
TEST(Help, DescriptionsAreInTheUsersLanguage) {
  TempHome home;
  const auto de = e2e::sourceCatalogue("de_DE");
  const std::map<std::string, std::string> german = {{"LANG", "de_DE.UTF-8"}};

  auto r = home.run({"help", "groups"}, german);
  ASSERT_EQ(r.status, 0) << r.out;
  // The whole block is one catalogue entry with placeholders. The test fills in the translated
  // template the way the command should, so word order and headings follow the translation.
  std::string block = de.at("NAME:\n   {{.CommandName}} - {{.CommandDescription}}\n\nUSAGE:\n   {{.CommandUsage}}\n\n");
  for (const auto& [name, value] :
       std::map<std::string, std::string>{{"{{.CommandName}}", "groups"},
                                          {"{{.CommandDescription}}", de.at("List all container groups")},
                                          {"{{.CommandUsage}}", "kestrix vc groups [-q]"}}) {
    // If a translation lost a placeholder, find() would give npos and replace() would throw, which
    // fails the test.
    block.replace(block.find(name), name.size(), value);
  }
  EXPECT_EQ(r.out, block + "\n");

  // The English output supplies the keys for the German catalogue, except where the ids map
  // further down overrides them.
  auto english = nlohmann::json::parse(home.run({"SendMetadata"}).out)["Commands"];
  r = home.run({"SendMetadata"}, german);
  ASSERT_EQ(r.status, 0) << r.err;
  auto commands = nlohmann::json::parse(r.out)["Commands"];
  ASSERT_EQ(commands.size(), english.size());
  // English ids of the commands whose English catalogue text differs.
  const std::map<std::string, std::string> ids = {{"logs", "Fetch the logs of a container (docker is required)"},
                                                  {"unprovision", "Delete a space from the Vorlan Containers service"}};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string name = commands[i]["Name"];
    // The catch-all entry has an empty description and therefore no text to look up.
    if (name == "*") continue;
    // The catalogue is keyed by the id, not by the English text shown. For "logs" the metadata
    // reads "Fetch the logs of a container", but the key goes on with "(docker is required)", so
    // it has to come from the map.
    const std::string id = ids.count(name) ? ids.at(name) : english[i]["Description"].get<std::string>();
    ASSERT_TRUE(de.count(id)) << id;
    EXPECT_EQ(commands[i]["Description"], de.at(id)) << name;
  }
}

TEST(Help, WrongWordCountsFailWithHelpUsage) {
  TempHome home;
  // No words at all count as a wrong call of help. In the last case "-v" is the third word, so it
  // is not taken off as the verbose switch and counts as one argument too many.
  const std::vector<std::vector<std::string>> cases = {{}, {"help", "a", "b"}, {"help", "group-create", "-v"}};
  for (const auto& words : cases) {
    auto r = home.run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsageFailureHead + "   kestrix vc help COMMAND\n\n");
  }
}

TEST(LoginChecks, EndpointThenLogin) {
  TempHome home;
  // The home starts empty, so neither endpoint nor login exists; the endpoint is the one reported
  // first.
  auto r = home.run({"groups"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "No API endpoint set. Use 'kestrix api' to set an endpoint.\n\n");

  home.writeCfConfig({{"Target", "https://api.vc.localhost"}});
  r = home.run({"groups"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Not logged in. Use 'kestrix login' to log in.\n\n");

  // An empty token counts as no login. The word "group-foo" is not registered either, which shows
  // that the login check comes before the command lookup.
  home.writeCfConfig({{"Target", "https://api.vc.localhost"}, {"AccessToken", ""}});
  r = home.run({"group-foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Not logged in. Use 'kestrix login' to log in.\n\n");
}

TEST(ConfigurationErrors, EndTheCommandWithTheirText) {
  TempHome home;
  home.writeFile(".cf/config.json", "{ this is not json");
  auto r = home.run({"groups"});
  EXPECT_EQ(r.status, 1);
  // rfind() with position 0 can match at the very start only, so this is a prefix test. The rest
  // of the text describes the parse failure and is left open.
  EXPECT_EQ(r.out.rfind("Configuration error: ", 0), 0u) << r.out;

  TempHome other;
  // A folder named by CF_HOME that does not exist is an error of its own, not the same as having
  // no settings. Here the text is known in full and is compared to the end.
  r = other.run({"groups"}, {{"CF_HOME", (other.path() / "missing").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Configuration error: Error locating CF_HOME folder '" + (other.path() / "missing").string() + "'\n");
}

// A mistyped command must not read as success to a script: status 1.
TEST_F(LoggedIn, NotRegisteredWordsEndWithStatusOne) {
  // The message names just the first word when the second does not complete a command: "group foo"
  // reports "group", while "group-foo" is reported whole. "volume-fsx" shows that a longer word is
  // not cut down to a known one, and "-h" that it is no request for help.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"group"}, "group"},           {{"group", "foo"}, "group"},         {{"group-foo"}, "group-foo"},
      {{"volume-fsx"}, "volume-fsx"}, {{"frobnicate", "x"}, "frobnicate"}, {{"-h"}, "-h"},
  };
  for (const auto& [words, invalid] : cases) {
    auto r = home.run(words);
    EXPECT_EQ(r.status, 1) << words[0];
    EXPECT_EQ(r.out, notRegistered(invalid));
  }
}

TEST_F(LoggedIn, DockerOnlyWords) {
  for (const std::string word : {"pull", "update", "login"}) {
    auto r = home.run({word, "IMAGE"});
    EXPECT_EQ(r.status, 1);
    // The space before the line break belongs to the message and has to stay.
    EXPECT_EQ(r.out, "kestrix: '" + word + "' is not a registered command. \nUse 'docker " + word +
                         "' instead, see 'docker " + word + " --help'\n\n");
  }
}

TEST_F(LoggedIn, PrivilegedModeIsRefused) {
  const std::string refusal =
      "The '--privileged' flag is not supported by Vorlan Containers.\n"
      "FAILED\nPlease reissue the command without making use of the '--privileged' flag.\n\n";
  // The flag is refused by its presence: "--privileged=false" is turned down like the bare form.
  // "group-create --privileged" has neither name nor image, yet gets this text, so the refusal
  // comes before the check of the other words.
  const std::vector<std::vector<std::string>> refused = {
      {"run", "--privileged", "img"},
      {"run", "-d", "--privileged=false", "img"},
      {"group-create", "--privileged"},
      {"group-create", "--name", "web", "--privileged=true", "img"},
  };
  for (const auto& words : refused) {
    auto r = home.run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, refusal);
  }
  // Matching is on the whole flag name, alone or followed by "="; a longer flag that merely begins
  // the same way is not caught.
  auto r = home.run({"run", "--privileged-mode", "img"});
  EXPECT_EQ(r.out.find("not supported"), std::string::npos) << r.out;
  // Only the second word on for run: the command word itself is never a flag.
  r = home.run({"group", "--privileged", "x"});
  EXPECT_EQ(r.out, notRegistered("group"));
}

// An option error lists the command's own options: those of its usage, never
// one of ours (--json is taken off the words before the command sees them).
TEST_F(LoggedIn, OptionListingsShowTheDescribedOptionsOnly) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"groups", "-x"}, "  -q\n    \tShort ID\n"},
      {{"ips", "-x"}, "  -q\n    \tShort IP\n"},
      {{"volumes", "--json", "-x"}, "  -table\n    \tTable format\n"},
  };
  for (const auto& [words, listing] : cases) {
    auto r = home.run(words);
    // Option errors differ from the other failures here: the status is 2 instead of 1, and the
    // text goes to standard error while standard output stays empty.
    EXPECT_EQ(r.status, 2) << words[0];
    EXPECT_EQ(r.out, "") << words[0];
    EXPECT_EQ(r.err, "flag provided but not defined: -x\nUsage of plugin_command:\n" + listing) << words[0];
  }
}

TEST_F(LoggedIn, WordCountsEndInTheTypedCommandsUsage) {
  // Pairs of typed words and the usage line expected for them, with too few and too many words.
  // The usage belongs to the command as typed first, so "volume remove" is looked up as "volume".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"group-inspect"}, "kestrix vc group-inspect GROUP_NAME"},
      {{"group-inspect", "a", "b"}, "kestrix vc group-inspect GROUP_NAME"},
      // -v as the second word goes before the hyphen rule, leaving too few words.
      {{"group-inspect", "-v"}, "kestrix vc group-inspect GROUP_NAME"},
      {{"ip-bind", "1.2.3.4"}, "kestrix vc ip-bind IP_ADDRESS CONTAINER_INSTANCE_ID"},
      {{"cpi", "a"}, "kestrix vc cpi SOURCE_IMAGE DESTINATION_IMAGE"},
      {{"build"}, "kestrix vc build [--tag|-t TAG_NAME] [--no-cache] [--pull] [--quiet] DOCKER_FILE_PATH"},
      {{"wait-status"}, "kestrix vc wait-status [NAME]"},
      // The typed command "volume" has no entry: the usage line is empty.
      {{"volume", "remove"}, ""},
  };
  for (const auto& [words, usage] : cases) {
    auto r = home.run(words);
    EXPECT_EQ(r.status, 1) << words[0];
    // For the entry without a usage this leaves a line of three spaces, which is still compared
    // exactly.
    EXPECT_EQ(r.out, kUsageFailureHead + "   " + usage + "\n\n");
  }
}

}  // namespace
