// The command table: every command once, with what the dispatcher checks and
// the family function that runs it. A command without a function is never
// reached; one listed twice would shadow the other.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "containers-plugin/core/command_table.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"

namespace {

TEST(CommandTable, EveryListedCommandHasExactlyOneRowAndAFunction) {
  std::map<std::string, int> rows;
  for (const auto& row : vc::CommandTable()) ++rows[std::string(row.name)];
  for (const auto& [name, count] : rows) EXPECT_EQ(count, 1) << name << " has more than one row";
  for (const auto& name : vc::CommandNames()) {
    // help is answered before dispatch; "*" is the host's catch-all entry.
    if (name == "help" || name == "*") continue;
    const vc::CommandRow* row = vc::FindCommand(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_NE(row->run, nullptr) << name << " reaches no family function";
  }
  EXPECT_EQ(vc::FindCommand("help")->run, nullptr);
  EXPECT_EQ(vc::FindCommand("*")->run, nullptr);
}

TEST(CommandTable, OnlyDevinitAndTheCompletionWordAreHiddenAndHiddenRowsAreNotListed) {
  std::set<std::string> listed;
  for (const auto& name : vc::CommandNames()) listed.insert(name);
  std::set<std::string> hidden;
  for (const auto& row : vc::CommandTable()) {
    if (row.hidden) {
      hidden.insert(std::string(row.name));
      EXPECT_EQ(listed.count(std::string(row.name)), 0u) << row.name << " is hidden but listed";
    } else {
      EXPECT_EQ(listed.count(std::string(row.name)), 1u) << row.name << " is not listed";
    }
  }
  EXPECT_EQ(hidden, (std::set<std::string>{"devinit", "__complete"}));
  EXPECT_EQ(vc::CommandNames().size(), 60u);
}

TEST(CommandTable, WordRulesOfTheSpecialRows) {
  struct Case {
    const char* name;
    vc::WordRule rule;
    std::size_t count;
    std::size_t privilegedFrom;
    vc::Given given;
  } cases[] = {
      {"group-create", vc::WordRule::AtLeast, 4, 2, vc::Given::AfterFirst},
      {"run", vc::WordRule::Any, 0, 1, vc::Given::Docker},
      {"build", vc::WordRule::AtLeast, 2, 0, vc::Given::Docker},
      {"cpi", vc::WordRule::Exactly, 3, 0, vc::Given::All},
      {"wait-status", vc::WordRule::AtLeast, 3, 0, vc::Given::All},
      {"volume-fs-create", vc::WordRule::Exactly, 5, 0, vc::Given::AfterFirst},
      {"service-bind", vc::WordRule::Exactly, 4, 0, vc::Given::All},
      {"groups", vc::WordRule::Any, 0, 0, vc::Given::All},
  };
  for (const auto& c : cases) {
    const vc::CommandRow* row = vc::FindCommand(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->rule, c.rule) << c.name;
    EXPECT_EQ(row->count, c.count) << c.name;
    EXPECT_EQ(row->privilegedFrom, c.privilegedFrom) << c.name;
    EXPECT_EQ(row->given, c.given) << c.name;
  }
}

// What help marks "(Docker)" and the manual lists with docker's commands:
// exactly the words the dispatcher hands to the docker tool as typed.
TEST(CommandTable, TheDockerPassThroughWordsAreHandedToDocker) {
  const std::set<std::string> passThrough = {
      "attach", "build",   "cp", "create", "exec", "images", "inspect", "kill", "logs", "pause",   "port",    "ps",
      "rename", "restart", "rm", "rmi",    "run",  "start",  "stats",   "stop", "top",  "unpause", "version", "wait"};
  std::set<std::string> handed;
  for (const auto& row : vc::CommandTable())
    if (vc::HandedToDocker(row)) handed.insert(std::string(row.name));
  EXPECT_EQ(handed, passThrough);
  const auto names = vc::DockerCommandNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), passThrough);
  EXPECT_EQ(names.size(), passThrough.size());
}

// A docker command's short help text is its description without the note
// "(docker is required)"; every other command's is its description.
TEST(CommandTable, OnlyDockerCommandsHaveAHelpTextOfTheirOwn) {
  for (const auto& row : vc::CommandTable()) {
    if (!vc::HandedToDocker(row)) {
      EXPECT_EQ(row.helpDescription, nullptr) << row.name;
      continue;
    }
    ASSERT_NE(row.helpDescription, nullptr) << row.name;
    const std::string description = row.description;
    const std::string note = " (docker is required)";
    ASSERT_GT(description.size(), note.size()) << row.name;
    EXPECT_EQ(description.substr(description.size() - note.size()), note) << row.name;
  }
  EXPECT_STREQ(vc::FindCommand("ps")->helpDescription, "List containers");
  // The metadata's text has a misspelling that the help's does not.
  EXPECT_STREQ(vc::FindCommand("port")->helpDescription, "List port mappings or a specific mapping for the container");
}

}  // namespace
