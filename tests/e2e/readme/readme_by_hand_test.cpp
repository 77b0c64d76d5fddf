// The README's by-hand session under "The stand-in service", run as a reader pastes it: its
// shell blocks in order in one shell, started from the project folder in a throw-away HOME,
// with this build's folder in place of `build/`; then each command of its console block, whose
// status must be 0 and whose output must read as shown. A README that rots fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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

// The fenced sh and console blocks of the README's section `heading`, in order.
std::vector<Step> byHandSteps(const std::string& readme, const std::string& heading) {
  std::vector<Step> steps;
  bool inSection = false;
  enum class Fence { None, Shell, Console, Other } fence = Fence::None;
  for (const auto& line : lines(readme)) {
    if (fence == Fence::None && line.rfind("## ", 0) == 0) inSection = line == heading;
    if (!inSection) continue;
    if (line.rfind("```", 0) == 0) {
      if (fence != Fence::None) {
        fence = Fence::None;
      } else if (line == "```sh") {
        fence = Fence::Shell;
        steps.push_back({});
      } else {
        fence = line == "```console" ? Fence::Console : Fence::Other;
      }
      continue;
    }
    if (fence == Fence::Shell) {
      steps.back().text += line + "\n";
    } else if (fence == Fence::Console) {
      if (line.rfind("$ ", 0) == 0)
        steps.push_back({true, line.substr(2), {}});
      else if (!steps.empty() && steps.back().command)
        steps.back().shown.push_back(line);
    }
  }
  return steps;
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

TEST(ReadmeByHand, RunsAsWrittenAndPrintsWhatItShows) {
  const std::string readme = readFile(fs::path(VC_SOURCE_DIR) / "README.md");
  const std::vector<Step> steps = byHandSteps(readme, "## The stand-in service");
  size_t shells = 0, commands = 0;
  for (const auto& s : steps) (s.command ? commands : shells) += 1;
  ASSERT_GT(shells, 0u) << "README.md has no sh block under \"## The stand-in service\"";
  ASSERT_GT(commands, 0u) << "README.md has no console commands under \"## The stand-in service\"";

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
