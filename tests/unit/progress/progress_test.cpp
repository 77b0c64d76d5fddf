#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>

#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"

namespace {

namespace term = kestrix::terminal;

struct Captured {
  std::string terminal;  // what reached the pseudo-terminal (standard error)
  std::string output;    // what reached standard output
  int status = -1;
};

std::string readFd(int fd) {
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of file, or EIO once the terminal's last writer has gone
    }
  }
  return data;
}

// Runs `body` in a child whose standard error is a pseudo-terminal of
// `columns` columns (or a pipe when `columns` is 0) and whose standard output
// is a pipe of its own, so that a stray write to either shows.
Captured runChild(unsigned short columns, const std::function<void()>& body) {
  int outPipe[2];
  EXPECT_EQ(::pipe(outPipe), 0);
  Captured result;
  int errFd = -1;
  pid_t pid;
  if (columns > 0) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    pid = ::forkpty(&errFd, nullptr, nullptr, &size);
  } else {
    int errPipe[2];
    EXPECT_EQ(::pipe(errPipe), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(errPipe[1], 2);
    } else {
      errFd = errPipe[0];
    }
    ::close(errPipe[1]);
    if (pid == 0) ::close(errPipe[0]);
  }
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    body();
    std::cout.flush();
    std::cerr.flush();
    ::_exit(0);
  }
  EXPECT_GT(pid, 0);
  ::close(outPipe[1]);
  result.terminal = readFd(errFd);
  result.output = readFd(outPipe[0]);
  ::close(errFd);
  ::close(outPipe[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

TEST(Progress, OnATerminalRewritesOneLineAndErasesIt) {
  Captured c = runChild(80, [] {
    auto progress = term::Progress::ForStderr();
    progress.Update("running, 1 poll, 0s waited");
    progress.Update("running, 2 polls, 3s waited");
    progress.Clear();
    progress.Clear();
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.terminal,
            "\rrunning, 1 poll, 0s waited\x1b[K"
            "\rrunning, 2 polls, 3s waited\x1b[K"
            "\r\x1b[K");
  EXPECT_EQ(c.output, "");
}

TEST(Progress, DestructorErasesAShownLineOnly) {
  Captured shown = runChild(80, [] {
    auto progress = term::Progress::ForStderr();
    progress.Update("1 of 3 done");
  });
  EXPECT_EQ(shown.terminal, "\r1 of 3 done\x1b[K\r\x1b[K");

  Captured never = runChild(80, [] { auto progress = term::Progress::ForStderr(); });
  EXPECT_EQ(never.terminal, "");
}

TEST(Progress, LongLinesAreCutToTheTerminalWidth) {
  Captured c = runChild(11, [] {
    auto progress = term::Progress::ForStderr();
    progress.Update("0123456789abcdef");
    progress.Update("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  });
  // One column is left free.
  EXPECT_EQ(c.terminal,
            "\r0123456789\x1b[K"
            "\r\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\x1b[K"
            "\r\x1b[K");
}

TEST(Progress, NothingIsWrittenWhenStandardErrorIsNotATerminal) {
  Captured c = runChild(0, [] {
    auto progress = term::Progress::ForStderr();
    progress.Update("1 of 2 done");
    progress.Clear();
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.terminal, "");
  EXPECT_EQ(c.output, "");
}

TEST(Progress, DisabledWritesNothing) {
  std::ostringstream err;
  {
    term::Progress progress(err, false);
    progress.Update("x");
    progress.Clear();
  }
  EXPECT_EQ(err.str(), "");
}

TEST(Progress, ControlCharactersAreShownAsEscapes) {
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "2 of 5 done", "2 of 5 done"},
      {"newline", "a\nb", "a\\nb"},
      {"return", "a\rb", "a\\rb"},
      {"tab", "a\tb", "a\\tb"},
      {"escape sequence", "\x1b[2Jx", "\\e[2Jx"},
      {"bell and delete", std::string("\a\x7f", 2), "\\a\\x7f"},
      {"nul", std::string("a\0b", 3), "a\\x00b"},
      {"c1 as utf-8",
       "\xc2\x9b"
       "2J",
       "\\u009b2J"},
      {"c1 as a lone byte",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"bidirectional override",
       "a\xe2\x80\xae"
       "cba",
       "a\\u202ecba"},
      {"utf-8 kept", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    term::Progress progress(err, true);
    progress.Update(c.line);
    EXPECT_EQ(err.str(), "\r" + c.shown + "\x1b[K");
  }
}

TEST(Progress, MovedFromObjectNoLongerClears) {
  std::ostringstream err;
  {
    term::Progress first(err, true);
    first.Update("a");
    term::Progress second(std::move(first));
    first.Clear();
    EXPECT_EQ(err.str(), "\ra\x1b[K");
    second.Clear();
    EXPECT_EQ(err.str(), "\ra\x1b[K\r\x1b[K");
    first.Update("ignored");
  }
  // Neither destructor erases again: the line is already gone.
  EXPECT_EQ(err.str(), "\ra\x1b[K\r\x1b[K");
}

TEST(Progress, MoveAssignmentErasesTheLineItReplaces) {
  std::ostringstream a, b;
  term::Progress target(a, true);
  target.Update("old");
  term::Progress source(b, true);
  source.Update("new");
  target = std::move(source);
  EXPECT_EQ(a.str(), "\rold\x1b[K\r\x1b[K");
  target.Clear();
  EXPECT_EQ(b.str(), "\rnew\x1b[K\r\x1b[K");
}

// Time that moves only when the test says so.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  term::Progress::Clock clock() {
    return [this] { return now; };
  }
  void at(long ms) { now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms); }
};

// A line updated every millisecond for a second is drawn ten times; the
// updates in between are held, and the latest one still reaches the screen.
TEST(Progress, ThrottledToTenRedrawsASecondWithTheLatestStateDrawn) {
  std::ostringstream err;
  term::Progress progress(err, true);
  ManualClock time;
  progress.Throttle(std::chrono::milliseconds(100), time.clock());
  for (long ms = 0; ms < 1000; ++ms) {
    time.at(ms);
    progress.Update("update " + std::to_string(ms));
  }
  std::string drawn = err.str();
  std::size_t draws = 0;
  for (std::size_t at = drawn.find('\r'); at != std::string::npos; at = drawn.find('\r', at + 1)) ++draws;
  EXPECT_EQ(draws, 10u) << drawn;
  EXPECT_NE(drawn.find("\rupdate 900\x1b[K"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("update 999"), std::string::npos) << drawn;
  progress.Flush();
  EXPECT_EQ(err.str(), drawn + "\rupdate 999\x1b[K");
}

TEST(Progress, ThrottleHoldsFlushesAndDropsOnClear) {
  struct Step {
    long ms;
    const char* action;  // "flush", "clear" or a line to show
    const char* written;
  } steps[] = {
      {0, "a", "\ra\x1b[K"},    // the first update is drawn at once
      {30, "b", ""},            // too soon: held
      {60, "c", ""},            // replaces the held line
      {100, "d", "\rd\x1b[K"},  // the interval is over: the newest is drawn
      {150, "flush", ""},       // nothing held
      {160, "e", ""},
      {170, "flush", "\re\x1b[K"},
      {200, "f", ""},  // 30 ms after the flush drew
      {210, "clear", "\r\x1b[K"},
      {400, "flush", ""},  // the clear dropped f
      {410, "g", "\rg\x1b[K"},
  };
  std::ostringstream err;
  term::Progress progress(err, true);
  ManualClock time;
  progress.Throttle(std::chrono::milliseconds(100), time.clock());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.ms);
    const std::string before = err.str();
    time.at(step.ms);
    const std::string action = step.action;
    if (action == "flush") {
      progress.Flush();
    } else if (action == "clear") {
      progress.Clear();
    } else {
      progress.Update(action);
    }
    EXPECT_EQ(err.str().substr(before.size()), step.written);
  }
}

TEST(Progress, WithoutAThrottleEveryUpdateIsDrawn) {
  std::ostringstream err;
  term::Progress progress(err, true);
  progress.Update("a");
  progress.Update("b");
  progress.Flush();
  EXPECT_EQ(err.str(), "\ra\x1b[K\rb\x1b[K");
}

}  // namespace
