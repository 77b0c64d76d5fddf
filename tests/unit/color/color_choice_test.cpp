/*
 * Tests how coloured output is switched on or off: first as a plain decision over inputs handed to
 * ChooseColor, then through InitColorSupport with real environment variables. The second part runs
 * in a child process on a pseudo-terminal, so the test's own output and environment stay
 * untouched, and the child's exit code carries the answer back.
 */
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"

namespace {

namespace term = kestrix::terminal;

// Read together, the rows give an order of precedence: KESTRIX_COLOR when it is exactly true or
// false, then the user's own choice, then a non-empty NO_COLOR or a TERM of exactly dumb, which
// switch colour off, and last whether the output is a terminal. In the last row KESTRIX_COLOR true
// wins over the user's false, NO_COLOR, dumb and a file.
TEST(ColorChoice, Table) {
  struct Case {
    const char* name;
    const char* kestrixColor;
    const char* userAsked;
    bool terminal;
    const char* noColor;
    const char* termName;
    bool on;
  };
  const Case cases[] = {
      {"terminal", nullptr, "", true, nullptr, "xterm", true},
      {"file", nullptr, "", false, nullptr, "xterm", false},
      {"terminal, TERM unset", nullptr, "", true, nullptr, nullptr, true},
      {"NO_COLOR on a terminal", nullptr, "", true, "1", "xterm", false},
      {"NO_COLOR any text", nullptr, "", true, "no", "xterm", false},
      {"NO_COLOR empty is ignored", nullptr, "", true, "", "xterm", true},
      {"TERM dumb on a terminal", nullptr, "", true, nullptr, "dumb", false},
      {"TERM Dumb is another terminal", nullptr, "", true, nullptr, "Dumb", true},
      {"KESTRIX_COLOR true beats NO_COLOR", "true", "", true, "1", "xterm", true},
      {"KESTRIX_COLOR true beats TERM dumb", "true", "", false, nullptr, "dumb", true},
      {"KESTRIX_COLOR true on a file", "true", "", false, nullptr, "xterm", true},
      {"KESTRIX_COLOR false on a terminal", "false", "", true, nullptr, "xterm", false},
      {"KESTRIX_COLOR TRUE does not ask", "TRUE", "", true, "1", "xterm", false},
      {"KESTRIX_COLOR empty does not ask", "", "", true, nullptr, "dumb", false},
      {"user asked true beats NO_COLOR", nullptr, "true", true, "1", "xterm", true},
      {"user asked false", nullptr, "false", true, nullptr, "xterm", false},
      {"user false, KESTRIX_COLOR true", "true", "false", false, "1", "dumb", true},
  };
  for (const auto& c : cases) {
    term::ColorInputs in;
    in.kestrixColor = c.kestrixColor;
    in.userAsked = c.userAsked;
    in.terminal = c.terminal;
    in.noColor = c.noColor;
    in.term = c.termName;
    EXPECT_EQ(term::ChooseColor(in), c.on) << c.name;
  }
}

// Runs InitColorSupport in a child whose standard output is a
// pseudo-terminal, with the given environment, and reports the choice.
bool choiceOnATerminal(const char* kestrixColor, const char* noColor, const char* termName) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // A null value removes the variable, so nothing inherited from the test runner decides the
    // result.
    auto set = [](const char* name, const char* value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    set("KESTRIX_COLOR", kestrixColor);
    set("NO_COLOR", noColor);
    set("TERM", termName);
    // Exit codes 10 and 20 differ from the usual 0 and 1, so an ordinary exit is not taken for an
    // answer; _exit keeps the child from going on with the test run.
    term::InitColorSupport();
    ::_exit(term::ColorEnabled() ? 10 : 20);
  }
  EXPECT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 20);
  return WEXITSTATUS(status) == 10;
}

TEST(ColorChoice, InitReadsTheEnvironmentOnATerminal) {
  EXPECT_TRUE(choiceOnATerminal(nullptr, nullptr, "xterm"));
  EXPECT_FALSE(choiceOnATerminal(nullptr, "1", "xterm"));
  EXPECT_FALSE(choiceOnATerminal(nullptr, nullptr, "dumb"));
  EXPECT_TRUE(choiceOnATerminal("true", "1", "dumb"));
  EXPECT_FALSE(choiceOnATerminal("false", nullptr, "xterm"));
}

}  // namespace
