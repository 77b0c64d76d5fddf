// The dispatch table and the command catalogue name the same commands: a
// command added to one and not the other is either unreachable or missing
// from help and the host's listing.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "containers-plugin/core/dispatch_table.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"

namespace {

TEST(DispatchTable, EveryCatalogueCommandHasExactlyOneRow) {
  std::map<std::string, int> rows;
  for (const auto& row : vc::DispatchTable()) ++rows[std::string(row.name)];
  for (const auto& name : vc::CommandNames()) {
    // help is answered before dispatch; "*" is the host's catch-all entry.
    if (name == "help" || name == "*") continue;
    EXPECT_EQ(rows[name], 1) << name << " needs exactly one dispatch row";
  }
}

TEST(DispatchTable, EveryRowHasACatalogueEntryUnlessHidden) {
  std::set<std::string> catalogue;
  for (const auto& name : vc::CommandNames()) catalogue.insert(name);
  std::set<std::string> hidden;
  for (const auto& row : vc::DispatchTable()) {
    ASSERT_NE(row.call, nullptr) << row.name;
    if (row.hidden) {
      hidden.insert(std::string(row.name));
      EXPECT_EQ(catalogue.count(std::string(row.name)), 0u) << row.name << " is hidden but listed";
    } else {
      EXPECT_EQ(catalogue.count(std::string(row.name)), 1u) << row.name << " has no catalogue entry";
    }
  }
  EXPECT_EQ(hidden, (std::set<std::string>{"devinit"}));
}

TEST(DispatchTable, WordRulesOfTheSpecialRows) {
  struct Case {
    const char* name;
    vc::WordRule rule;
    std::size_t count;
    std::size_t privilegedFrom;
  } cases[] = {
      {"group-create", vc::WordRule::AtLeast, 4, 2}, {"run", vc::WordRule::Any, 0, 1},
      {"build", vc::WordRule::AtLeast, 2, 0},        {"cpi", vc::WordRule::Exactly, 3, 0},
      {"wait-status", vc::WordRule::AtLeast, 3, 0},  {"volume-fs-create", vc::WordRule::Exactly, 5, 0},
  };
  for (const auto& c : cases) {
    const vc::DispatchRow* row = vc::FindDispatchRow(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->rule, c.rule) << c.name;
    EXPECT_EQ(row->count, c.count) << c.name;
    EXPECT_EQ(row->privilegedFrom, c.privilegedFrom) << c.name;
  }
}

}  // namespace
