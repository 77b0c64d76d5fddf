// The README's shell blocks, run as a reader pastes them after scripts/demo: in order, in one
// shell started from the project folder in a throw-away HOME, with this build's folder in place
// of `build/`. Each command of a console block must end with status 0 and print what is shown.
// A block that needs what a test cannot have (installing a package, another shell's start-up
// file) carries a marker line naming it, and only the names listed here are skipped. A README
// that rots fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"

namespace {

namespace fs = std::filesystem;

struct Step {
  bool command = false;            // a `$ ` line of a console block, else a shell block
  std::string text;                // the shell text or the command line
  std::vector<std::string> shown;  // a command's output as the README shows it
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The line that marks the next block as one the test does not run.
constexpr const char* kSkipMark = "<!-- not run by the README test: ";

// Blocks a test cannot run, by the name their marker gives.
const std::set<std::string>& skippedBlocks() {
  static const std::set<std::string> names = {
      "the set-up commands",  // they build and test this very tree
      "installing",           // writes outside the throw-away HOME, and into the system with sudo
      "zsh start-up",         // lines for ~/.zshrc, read by an interactive zsh
  };
  return names;
}

struct Blocks {
  std::vector<Step> steps;
  std::vector<std::string> skipped;   // the names of the blocks left out
  std::vector<std::string> problems;  // blocks the test can neither run nor skip
};

// The README's fenced blocks of a shell, in order: sh blocks as they stand, and the commands of
// console blocks with the lines shown after each.
Blocks readmeBlocks(const std::string& readme) {
  Blocks out;
  enum class Fence { None, Shell, Console, Skipped, Other } fence = Fence::None;
  std::string mark;  // the skip name of the next block
  int lineNo = 0;
  for (const auto& line : lines(readme)) {
    ++lineNo;
    if (fence == Fence::None && line.rfind(kSkipMark, 0) == 0) {
      const auto end = line.rfind(" -->");
      mark = line.substr(std::string(kSkipMark).size(),
                         end == std::string::npos ? std::string::npos : end - std::string(kSkipMark).size());
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      if (fence != Fence::None) {
        fence = Fence::None;
        continue;
      }
      const std::string lang = line.substr(3);
      const bool shell = lang == "sh" || lang == "bash" || lang == "console" || lang == "zsh" || lang == "shell";
      if (!mark.empty()) {
        if (skippedBlocks().count(mark) == 0)
          out.problems.push_back("line " + std::to_string(lineNo) + ": the skip marker names \"" + mark +
                                 "\", which the test does not know");
        out.skipped.push_back(mark);
        fence = Fence::Skipped;
      } else if (lang == "sh" || lang == "bash" || lang == "shell") {
        fence = Fence::Shell;
        out.steps.push_back({});
      } else if (lang == "console") {
        fence = Fence::Console;
      } else {
        if (shell)
          out.problems.push_back("line " + std::to_string(lineNo) + ": a ```" + lang +
                                 " block cannot run in this shell: mark it as skipped, by a name the test knows");
        fence = Fence::Other;
      }
      mark.clear();
      continue;
    }
    if (fence == Fence::None && !line.empty()) mark.clear();  // a marker stands right before its block
    if (fence == Fence::Shell) {
      out.steps.back().text += line + "\n";
    } else if (fence == Fence::Console) {
      if (line.rfind("$ ", 0) == 0)
        out.steps.push_back({true, line.substr(2), {}});
      else if (!out.steps.empty() && out.steps.back().command)
        out.steps.back().shown.push_back(line);
    }
  }
  return out;
}

// `build/` as a word of its own (a path's start) becomes the build folder of this test run.
std::string inThisBuild(const std::string& text) {
  static const std::regex buildWord(R"((^|[\s"'(=])build/)");
  std::string out;
  for (const auto& line : lines(text)) out += std::regex_replace(line, buildWord, "$1" VC_BUILD_DIR "/") + "\n";
  return out;
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Ids and times differ from run to run; each is masked to a mark of its own width so that
// table columns still line up. Trailing blanks are dropped: Markdown does not keep them.
std::string masked(std::string line) {
  static const std::regex id("[0-9a-f]{32}");
  static const std::regex when("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4} UTC");
  line = std::regex_replace(line, id, std::string(32, '#'));
  line = std::regex_replace(line, when, "####-##-## ##:##:## +#### UTC");
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// A shown line "..." stands for any run of lines, none included.
bool reads(const std::vector<std::string>& shown, size_t s, const std::vector<std::string>& got, size_t g) {
  if (s == shown.size()) return g == got.size();
  if (shown[s] == "...") {
    for (size_t k = g; k <= got.size(); ++k)
      if (reads(shown, s + 1, got, k)) return true;
    return false;
  }
  return g < got.size() && masked(shown[s]) == masked(got[g]) && reads(shown, s + 1, got, g + 1);
}

std::string joined(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// What the sandbox said, for a failure's message. Only its log: the stand-in docker's log
// holds the registry password it was given.
std::string sandboxLog(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && it->path().filename() == "sandbox.log")
      out += "--- " + it->path().string() + ":\n" + readFile(it->path());
  return out;
}

TEST(Readme, EveryShellBlockRunsAsWritten) {
  const std::string readme = readFile(fs::path(VC_SOURCE_DIR) / "README.md");
  const Blocks blocks = readmeBlocks(readme);
  for (const auto& p : blocks.problems) ADD_FAILURE() << "README.md " << p;
  const std::vector<Step>& steps = blocks.steps;
  size_t shells = 0, commands = 0;
  for (const auto& s : steps) (s.command ? commands : shells) += 1;
  ASSERT_GT(shells, 0u) << "README.md has no sh block";
  ASSERT_GT(commands, 0u) << "README.md has no console commands";
  // Each name the test knows marks a block: a stale name would skip nothing and hide nothing.
  for (const auto& name : skippedBlocks())
    EXPECT_NE(std::find(blocks.skipped.begin(), blocks.skipped.end(), name), blocks.skipped.end())
        << "no README block is marked \"" << name << "\"";

  e2e::TempHome tmp;
  const fs::path results = tmp.path() / "results";
  fs::create_directories(results);
  // The sandbox started in the background is stopped however the session ends.
  std::string script =
      "set -e\ntrap 'kill $(jobs -p) 2>/dev/null || true; wait' EXIT\ncd " + quoted(VC_SOURCE_DIR) + "\n";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].command) {
      script += inThisBuild(steps[i].text);
      continue;
    }
    const std::string out = quoted((results / (std::to_string(i) + ".out")).string());
    const std::string status = quoted((results / (std::to_string(i) + ".status")).string());
    // A group, so that a comment at the end of the command line keeps to that line.
    script += "rc=0\n{ " + inThisBuild(steps[i].text) + "} >" + out + " 2>&1 </dev/null || rc=$?\necho \"$rc\" >" +
              status + "\n";
  }
  std::ofstream(tmp.path() / "by-hand.sh") << script;

  auto env = tmp.env({{"TMPDIR", tmp.path().string()}});
  e2e::RunResult run = e2e::runProcess("/bin/bash", {(tmp.path() / "by-hand.sh").string()}, env);
  ASSERT_EQ(run.status, 0) << "the session stopped early:\n"
                           << run.out << run.err << sandboxLog(tmp.path()) << "\nscript:\n"
                           << script;

  for (size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].command) continue;
    SCOPED_TRACE("$ " + steps[i].text);
    const std::string got = readFile(results / (std::to_string(i) + ".out"));
    const std::string status = readFile(results / (std::to_string(i) + ".status"));
    EXPECT_EQ(status, "0\n") << got << sandboxLog(tmp.path());
    EXPECT_TRUE(reads(steps[i].shown, 0, lines(got), 0)) << "README shows:\n"
                                                         << joined(steps[i].shown) << "the command printed:\n"
                                                         << got;
  }
}

}  // namespace
