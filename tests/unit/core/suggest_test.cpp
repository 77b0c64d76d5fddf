#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers-plugin/core/kx_catalogue.hpp"
#include "containers-plugin/core/suggest.hpp"

namespace {

using Names = std::vector<std::string>;

TEST(EditDistance, CountsInsertDeleteReplaceAndNeighbourSwaps) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t edits;
  } cases[] = {
      {"", "", 0},
      {"", "ps", 2},
      {"groups", "groups", 0},
      {"grups", "groups", 1},
      {"groupss", "groups", 1},
      {"gruops", "groups", 1},
      {"gorups", "groups", 1},
      {"volums", "volumes", 1},
      {"ab", "ba", 1},
      {"abc", "cba", 2},
      {"info", "init", 2},
      {"kitten", "sitting", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vc::EditDistance(c.a, c.b), c.edits) << c.a << " / " << c.b;
    EXPECT_EQ(vc::EditDistance(c.b, c.a), c.edits) << c.b << " / " << c.a;
  }
}

TEST(SuggestCommands, NearestWordsOrTheOnlyOneTheWordBegins) {
  const Names names = vc::CommandNames();
  struct Case {
    const char* typed;
    Names expected;
  } cases[] = {
      {"grups", {"groups"}},                  // one edit
      {"group", {"groups"}},                  // begins six words; one edit from groups
      {"group-inspct", {"group-inspect"}},    // one edit
      {"group-ins", {}},                      // begins two, and both are four edits away
      {"volume-fs-c", {"volume-fs-create"}},  // begins only one
      {"namespace-s", {"namespace-set"}},
      {"unprov", {"unprovision"}},
      {"inf", {"info"}},       // begins only info, though init is one edit away
      {"rn", {"rm", "run"}},   // one edit from each, in table order
      {"gorups", {"groups"}},  // a swap is one edit
      {"xyzzy", {}},
      {"-h", {}},  // two edits is all a two-letter word has
      {"", {}},
      {"group-inspect-all-of-them", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(vc::SuggestCommands(c.typed, names), c.expected) << c.typed;
}

}  // namespace
