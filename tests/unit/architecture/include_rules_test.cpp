// ARCHITECTURE.md says what each part of the tree may include; this reads
// that table and checks every quoted #include of the tree against it, so the
// page and the code cannot drift apart.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = VC_SOURCE_DIR;

// A pattern names a folder ("containers-plugin/kit/"), a file, or files by a
// wildcard ("containers-plugin/commands/*.hpp"); "*" alone is anything.
bool matches(const std::string& pattern, const std::string& path) {
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '/') return path.rfind(pattern, 0) == 0;
  return ::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0;
}

struct Rule {
  std::vector<std::string> parts;    // the files the row is about
  std::vector<std::string> allowed;  // what they may include, besides their own row
};

std::vector<std::string> backticked(const std::string& cell) {
  static const std::regex code("`([^`]+)`");
  std::vector<std::string> out;
  for (std::sregex_iterator it(cell.begin(), cell.end(), code), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) out.push_back(cell);
  if (!out.empty() && out.back().find_first_not_of(" \t") == std::string::npos) out.pop_back();
  return out;
}

// The rows of every table whose last heading is "may include".
std::vector<Rule> readRules() {
  std::ifstream in(kRoot / "ARCHITECTURE.md");
  std::vector<Rule> rules;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("|", 0) != 0) {
      inTable = false;
      continue;
    }
    auto row = cells(line);
    if (row.size() < 2) continue;
    if (row.back().find("may include") != std::string::npos) {
      inTable = true;
      continue;
    }
    if (!inTable || row.front().find("---") != std::string::npos) continue;
    Rule rule{backticked(row.front()), backticked(row.back())};
    for (auto& part : rule.parts) {
      // "tests/unit/<unit>/" is the folder tests/unit/.
      auto angle = part.find('<');
      if (angle != std::string::npos) part.erase(angle);
    }
    if (!rule.parts.empty()) rules.push_back(rule);
  }
  return rules;
}

// The row about a file: the one whose matching pattern is the longest.
const Rule* ruleFor(const std::vector<Rule>& rules, const std::string& path) {
  const Rule* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& rule : rules) {
    for (const auto& part : rule.parts) {
      if (matches(part, path) && part.size() >= bestLength) {
        best = &rule;
        bestLength = part.size();
      }
    }
  }
  return best;
}

bool allows(const Rule& rule, const std::string& target) {
  for (const auto& p : rule.parts)
    if (matches(p, target)) return true;
  for (const auto& p : rule.allowed)
    if (matches(p, target)) return true;
  return false;
}

bool isSource(const fs::path& p) {
  const auto ext = p.extension().string();
  return ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".cc";
}

// Quoted includes that name a file of the tree, as paths from the top.
std::vector<std::pair<int, std::string>> projectIncludes(const fs::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::pair<int, std::string>> out;
  std::ifstream in(file);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::smatch m;
    if (!std::regex_search(line, m, include)) continue;
    const std::string name = m[1];
    fs::path target;
    if (fs::exists(kRoot / name)) {
      target = kRoot / name;
    } else if (fs::exists(file.parent_path() / name)) {
      target = file.parent_path() / name;
    } else {
      continue;  // generated or from the system
    }
    out.emplace_back(number, fs::relative(fs::weakly_canonical(target), kRoot).generic_string());
  }
  return out;
}

std::vector<fs::path> treeSources() {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.rfind("build", 0) == 0 || name.front() == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && isSource(it->path())) files.push_back(it->path());
  }
  return files;
}

TEST(IncludeRules, TheTableNamesTheMainFolders) {
  const auto rules = readRules();
  for (const std::string path : {"main/main.cpp", "kestrix-cli-sdk/plugin/plugin.hpp", "sandbox/sandbox.hpp",
                                 "containers-plugin/request/request_client.hpp", "containers-plugin/i18n/i18n.hpp"}) {
    EXPECT_NE(ruleFor(rules, path), nullptr) << path << " is in no row of ARCHITECTURE.md's include table";
  }
}

TEST(IncludeRules, EveryIncludeIsOneTheTableAllows) {
  const auto rules = readRules();
  ASSERT_FALSE(rules.empty()) << "no include table in ARCHITECTURE.md";
  std::string broken;
  int files = 0;
  for (const auto& file : treeSources()) {
    const std::string path = fs::relative(file, kRoot).generic_string();
    const Rule* rule = ruleFor(rules, path);
    if (rule == nullptr) continue;
    ++files;
    for (const auto& [line, target] : projectIncludes(file)) {
      if (!allows(*rule, target)) broken += "  " + path + ":" + std::to_string(line) + " includes " + target + "\n";
    }
  }
  EXPECT_GT(files, 100);
  EXPECT_EQ(broken, "") << "Includes that ARCHITECTURE.md's table does not allow:\n" << broken;
}

// Every family folder is a row of its own, so that the table keeps one
// family out of another: what two families share belongs in the kit.
TEST(IncludeRules, AFamilyNeverIncludesAnotherFamily) {
  const auto rules = readRules();
  std::vector<std::string> families;
  for (const auto& entry : fs::directory_iterator(kRoot / "containers-plugin/commands"))
    if (entry.is_directory()) families.push_back(entry.path().filename().string());
  ASSERT_GE(families.size(), 6u);
  for (const auto& family : families) {
    const std::string folder = "containers-plugin/commands/" + family + "/";
    const Rule* rule = ruleFor(rules, folder + "x.cpp");
    ASSERT_NE(rule, nullptr) << family;
    EXPECT_EQ(rule->parts, std::vector<std::string>{folder}) << family << " shares its row";
    EXPECT_TRUE(allows(*rule, folder + "x.hpp")) << family;
    EXPECT_TRUE(allows(*rule, "containers-plugin/kit/service_call.hpp")) << family;
    EXPECT_FALSE(allows(*rule, "containers-plugin/core/command_table.hpp")) << family;
    for (const auto& other : families) {
      if (other == family) continue;
      EXPECT_FALSE(allows(*rule, "containers-plugin/commands/" + other + "/x.hpp")) << family << " -> " << other;
    }
  }
}

// The checker itself: a folder row, a file row and a wildcard.
TEST(IncludeRules, PatternsMatchFoldersFilesAndWildcards) {
  EXPECT_TRUE(matches("containers-plugin/kit/", "containers-plugin/kit/options.hpp"));
  EXPECT_FALSE(matches("containers-plugin/kit/", "containers-plugin/kitchen.hpp"));
  EXPECT_TRUE(matches("containers-plugin/kit/options.hpp", "containers-plugin/kit/options.hpp"));
  EXPECT_TRUE(matches("containers-plugin/*.hpp", "containers-plugin/a.hpp"));
  EXPECT_FALSE(matches("containers-plugin/*.hpp", "containers-plugin/request/a.hpp"));
  EXPECT_TRUE(matches("*", "anything/at/all.cpp"));
  const std::vector<Rule> rules = {{{"containers-plugin/"}, {}}, {{"containers-plugin/request/"}, {}}};
  EXPECT_EQ(ruleFor(rules, "containers-plugin/request/x.cpp"), &rules[1]);
  EXPECT_EQ(ruleFor(rules, "containers-plugin/x.cpp"), &rules[0]);
  EXPECT_EQ(ruleFor(rules, "elsewhere/x.cpp"), nullptr);
}

}  // namespace
