// wait-status, unprovision and reprovision through the dispatcher, in
// developer mode: plain HTTP on an ephemeral port, token headers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"
#include "e2e/support/sandbox_home.hpp"
#include "e2e/support/terminal.hpp"

namespace {

std::string readToEnd(int fd) {
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return data;  // end of file, or EIO once the terminal has no writer left
    }
  }
}

// Runs the plugin as from a terminal of 200 columns: standard error is a
// pseudo-terminal (so the wait shows its status line), standard output a pipe.
// err holds what reached the terminal. Safe to call from several threads at once.
e2e::RunResult runOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  e2e::RunResult result;
  // Close-on-exec throughout: a plugin started by another thread must not
  // hold this run's pipe or terminal open.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 200;
  ::ioctl(terminal, TIOCSWINSZ, &size);
  // Opened before the child starts and kept until it has ended, so that
  // nothing it wrote is lost to a read that comes too early or too late.
  char name[64];
  const int screen = ::ptsname_r(terminal, name, sizeof name) == 0 ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  int out[2];
  if (screen < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no terminal side or pipe";
    return result;
  }
  std::vector<std::string> words{e2e::pluginPath()};
  words.insert(words.end(), args.begin(), args.end());
  const e2e::ExecArgs exec(std::move(words), env);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(nothing, 0);
    ::dup2(out[1], 1);
    ::dup2(screen, 2);
    for (int fd : {nothing, out[0], out[1], screen, terminal}) ::close(fd);
    exec.exec();
    ::_exit(127);
  }
  ::close(out[1]);
  result.out = readToEnd(out[0]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(screen);
  result.err = readToEnd(terminal);
  ::close(terminal);
  return result;
}

// The plugin started as from a terminal of 200 columns (standard error a
// pseudo-terminal, standard output a pipe), for a test that acts while it
// runs. A plugin still running at the end is killed.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 200;
    ::ioctl(terminal_, TIOCSWINSZ, &size);
    char name[64];
    screen_ = ::ptsname_r(terminal_, name, sizeof name) == 0 ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    int out[2];
    if (screen_ < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no terminal side or pipe";
      return;
    }
    std::vector<std::string> words{e2e::pluginPath()};
    words.insert(words.end(), args.begin(), args.end());
    const e2e::ExecArgs exec(std::move(words), env);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(nothing, 0);
      ::dup2(out[1], 1);
      ::dup2(screen_, 2);
      for (int fd : {nothing, out[0], out[1], screen_, terminal_}) ::close(fd);
      exec.exec();
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~OnTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, screen_, terminal_})
      if (fd >= 0) ::close(fd);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  // Reads what reaches the terminal until it holds text; false after 10 s without.
  bool waitFor(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{terminal_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(terminal_, buf, sizeof buf);
      if (n <= 0) return false;
      shown_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  void signal(int sig) const { ::kill(pid_, sig); }

  struct Ended {
    bool exited = false;   // by exit, not by a signal
    int status = -1;       // the exit status, or the signal
    std::string out;       // standard output
    std::string terminal;  // everything that reached the terminal
  };
  // Waits for the end, at most `within`; a plugin still running then is
  // killed and the test fails.
  Ended finish(std::chrono::seconds within = std::chrono::seconds(10)) {
    Ended e;
    const auto until = std::chrono::steady_clock::now() + within;
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the plugin had not ended " << within.count() << " s later";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wstatus, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    e.exited = WIFEXITED(wstatus);
    e.status = e.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    e.out = readToEnd(out_);
    ::close(screen_);
    screen_ = -1;
    e.terminal = shown_ + readToEnd(terminal_);
    return e;
  }

 private:
  pid_t pid_ = -1;
  int terminal_ = -1, screen_ = -1, out_ = -1;
  std::string shown_;
};

class AccountDev : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  e2e::RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return home.run(args, {{"VC_DEV", "true"}}, input);
  }

  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(AccountDev, WaitStatusReachesTheWaitAndNotDocker) {
  sb->addGroup("web", 1);
  sb->setTransient("web", 2);
  auto r = run({"wait-status", "web"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "OK\n");
  EXPECT_EQ(r.err, "");  // no terminal: no status line
  auto reqs = sb->requests("GET", "/v3/containers/web/status");
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) EXPECT_EQ(q.header("X-Auth-Token"), sb->token());
}

// The status line as a user at a terminal reads it, in each language: the
// seconds carry the language's decimal separator. Digits are shown as 9, as
// the seconds differ from run to run.
TEST_F(AccountDev, WaitStatusOnATerminalWritesSecondsInTheUsersLanguage) {
  struct Case {
    const char* lang;
    const char* line;
  } cases[] = {
      {"de_DE.UTF-8", "Warten auf web: BUILDING (Abfrage 9, 9,9 s)"},
      {"en_US.UTF-8", "Waiting for web: BUILDING (request 9, 9.9 s)"},
      {"es_ES.UTF-8", "Esperando a web: BUILDING (solicitud 9, 9,9 s)"},
      {"fr_FR.UTF-8", "En attente de web : BUILDING (requête 9, 9,9 s)"},
      {"it_IT.UTF-8", "In attesa di web: BUILDING (richiesta 9, 9,9 s)"},
      {"ja_JP.UTF-8", "web を待機中: BUILDING (要求 9 回目、9.9 秒)"},
      {"ko_KR.UTF-8", "web 대기 중: BUILDING(요청 9회, 9.9초)"},
      {"pt_BR.UTF-8", "Aguardando web: BUILDING (solicitação 9, 9,9 s)"},
      {"zh_CN.UTF-8", "正在等待 web：BUILDING（第 9 次请求，9.9 秒）"},
      {"zh_TW.UTF-8", "正在等待 web：BUILDING（第 9 次要求，9.9 秒）"},
  };
  // Each language waits for a group of its own, all at once: the pauses
  // between polls would otherwise add up.
  const std::size_t count = std::size(cases);
  std::vector<e2e::RunResult> results(count);
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "web" + std::to_string(i);
    sb->addGroup(name, 1);
    sb->setTransient(name, 2);
  }
  for (std::size_t i = 0; i < count; ++i) {
    runs.emplace_back([&, i] {
      results[i] = runOnTerminal({"wait-status", "web" + std::to_string(i)},
                                 home.env({{"VC_DEV", "true"}, {"LANG", cases[i].lang}}));
    });
  }
  for (auto& t : runs) t.join();
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].lang);
    const auto& r = results[i];
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "OK\n");
    // The name's digit reads 9 like the others.
    const std::string line =
        std::string("\r") + std::regex_replace(cases[i].line, std::regex("web"), "web9") + "\x1b[K";
    EXPECT_EQ(std::regex_replace(r.err, std::regex("[0-9]+"), "9"), line + line + "\r\x1b[K");
  }
}

// Polls come at 0, 0.5, 1.5, 3.5 s...: over a 3 s window a handful, where
// asking again at once made thousands. Ctrl-C then erases the status line
// and ends the command with 130, printing nothing.
TEST_F(AccountDev, WaitStatusPacesItsPollsAndCtrlCErasesTheLine) {
  sb->addGroup("web", 1);
  sb->setTransient("web", 1000000);
  OnTerminal plugin({"wait-status", "web"}, home.env({{"VC_DEV", "true"}}));
  ASSERT_TRUE(plugin.waitFor("Waiting for web: BUILDING (request 1, "));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::size_t polls = sb->requests("GET", "/v3/containers/web/status").size();
  plugin.signal(SIGINT);
  const auto end = plugin.finish();
  RecordProperty("polls_in_3s", static_cast<int>(polls));
  EXPECT_GE(polls, 3u);
  EXPECT_LE(polls, 6u);
  EXPECT_TRUE(end.exited) << "ended by signal " << end.status;
  EXPECT_EQ(end.status, 130);
  EXPECT_EQ(end.out, "");
  ASSERT_NE(end.terminal.find("Waiting for web: BUILDING"), std::string::npos) << end.terminal;
  // The last bytes erase the line, and nothing follows.
  EXPECT_EQ(end.terminal.substr(end.terminal.rfind('\r')), "\r\x1b[K") << end.terminal;
}

// A call that fails during the wait: the status line is erased first, so the
// failure starts a line of its own where both streams meet on one terminal.
TEST_F(AccountDev, WaitStatusErasesItsLineBeforeAFailure) {
  sb->addGroup("web", 1);
  sb->setTransient("web", 1000000);
  sb->addOverride({.method = "GET", .path = "/v3/containers/web/status", .times = 1});
  sb->addOverride({.method = "GET",
                   .path = "/v3/containers/web/status",
                   .status = 500,
                   .body = R"({"description":"status store unavailable"})"});
  const auto r = e2e::runOnTerminal(home, {"wait-status", "web"}, {{"VC_DEV", "true"}, {"NO_COLOR", "1"}});
  EXPECT_EQ(r.status, 1);
  const std::size_t line = r.out.find("Waiting for web: BUILDING (request 1, ");
  const std::size_t failed = r.out.find("FAILED");
  ASSERT_NE(line, std::string::npos) << r.out;
  ASSERT_NE(failed, std::string::npos) << r.out;
  ASSERT_GT(failed, line) << r.out;
  EXPECT_EQ(r.out.substr(failed - 4, 4), "\r\x1b[K") << r.out;
  EXPECT_NE(r.out.find("status store unavailable", failed), std::string::npos) << r.out;
}

// Ctrl-C while an answer is awaited: the request is abandoned at once, not
// reported as a network failure, and the command ends with 130.
TEST_F(AccountDev, WaitStatusAbandonsARequestInFlightOnCtrlC) {
  sb->addGroup("web", 1);
  sb->addOverride({.method = "GET", .path = "/v3/containers/web/status", .delay = std::chrono::seconds(60)});
  OnTerminal plugin({"wait-status", "web"}, home.env({{"VC_DEV", "true"}}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sb->heldByOverrides() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sb->heldByOverrides(), 1);
  plugin.signal(SIGINT);
  const auto end = plugin.finish(std::chrono::seconds(10));
  EXPECT_TRUE(end.exited) << "ended by signal " << end.status;
  EXPECT_EQ(end.status, 130);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.terminal, "");  // no line was shown, so none is erased
}

TEST_F(AccountDev, WaitStatusGivesUpWhenTheTimeoutRunsOut) {
  struct Case {
    const char* lang;
    const char* out;
  } cases[] = {
      {"en_US.UTF-8", "FAILED\nweb is still in a transient state (BUILDING) after 1 s.\n\n"},
      {"ja_JP.UTF-8", "FAILED\n1 秒が経過しても、web はまだ一時的な状態 (BUILDING) です。\n\n"},
  };
  sb->addGroup("web", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    sb->clearRequests();
    sb->setTransient("web", 1000000);
    auto r = home.run({"wait-status", "web", "--timeout", "1"}, {{"VC_DEV", "true"}, {"LANG", c.lang}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // At 0, 0.5 and 1 s; fewer only when a request itself was slow.
    const std::size_t polls = sb->requests("GET", "/v3/containers/web/status").size();
    EXPECT_GE(polls, 1u);
    EXPECT_LE(polls, 3u);
  }
}

// A bad --timeout is an option error: the problem, naming the forms a time
// takes, and the option listing on standard error, status 2, nothing sent.
TEST_F(AccountDev, WaitStatusRefusesABadTimeout) {
  const std::string forms = ": expected a duration from 1s to 24h, written as 90, 90s, 2m or 1h30m";
  struct Case {
    std::vector<std::string> options;
    std::string problem;
  } cases[] = {
      {{"--timeout", "0"}, "invalid value \"0\" for flag -timeout" + forms},
      {{"--timeout=-5"}, "invalid value \"-5\" for flag -timeout" + forms},
      {{"-timeout", "86401"}, "invalid value \"86401\" for flag -timeout" + forms},
      {{"-timeout", "24h1s"}, "invalid value \"24h1s\" for flag -timeout" + forms},
      {{"--timeout", "1.5"}, "invalid value \"1.5\" for flag -timeout" + forms},
      {{"--timeout", "soon"}, "invalid value \"soon\" for flag -timeout" + forms},
      {{"--timeout", "0x3"}, "invalid value \"0x3\" for flag -timeout" + forms},
      {{"--timeout", "2M"}, "invalid value \"2M\" for flag -timeout" + forms},
      {{"--timeout", "30m1h"}, "invalid value \"30m1h\" for flag -timeout" + forms},
      {{"--timeout=+2"}, "invalid value \"+2\" for flag -timeout" + forms},
      {{"--timeout"}, "flag needs an argument: -timeout"},
      {{"-x", "--timeout", "soon", "-y"}, "invalid value \"soon\" for flag -timeout" + forms},
  };
  sb->addGroup("web", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    std::vector<std::string> words{"wait-status", "web"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    auto r = run(words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.problem +
                         "\nUsage of plugin_command:\n"
                         "  -timeout duration\n"
                         "    \tHow long to wait before giving up, from 1s to 24h: 90 (seconds), 90s, 2m or 1h30m\n");
  }
  EXPECT_TRUE(sb->requests().empty());
}

// --timeout takes a time as users type it elsewhere: seconds alone, or with
// h, m and s; a leading zero is no octal prefix.
TEST_F(AccountDev, WaitStatusTakesTheTimeoutAsADuration) {
  sb->addGroup("web", 1);
  for (const char* value : {"90", "90s", "2m", "1h30m", "010", "24h"}) {
    SCOPED_TRACE(value);
    sb->setTransient("web", 1);
    auto r = run({"wait-status", "web", "--timeout", value});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.err, "");
  }
}

// The name is the third word, as before; --timeout follows it.
TEST_F(AccountDev, WaitStatusTakesTheNameBeforeTheTimeout) {
  sb->addGroup("web", 1);
  sb->setTransient("web", 1);
  auto r = run({"wait-status", "web", "--timeout", "30"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "OK\n");
  EXPECT_EQ(sb->requests("GET", "/v3/containers/web/status").size(), 2u);

  // Written first, the option is the name the service is asked about.
  sb->clearRequests();
  auto first = run({"wait-status", "--timeout", "30", "web"});
  EXPECT_EQ(first.status, 1);
  EXPECT_NE(first.out.find("NOT_FOUND"), std::string::npos) << first.out;
  auto reqs = sb->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/containers/--timeout/status");
}

// The words after the name are ignored, whatever they look like, but for
// --timeout in any of its forms, wherever it stands among them.
TEST_F(AccountDev, WaitStatusIgnoresWordsAfterTheNameButTheTimeout) {
  sb->addGroup("web", 1);
  const std::vector<std::vector<std::string>> ignored = {
      {"-x"}, {"--time", "5"}, {"-h"}, {"--help"}, {"extra", "--timeout", "30", "-y"}, {"-x", "-timeout=30"},
  };
  for (const auto& after : ignored) {
    std::vector<std::string> words{"wait-status", "web"};
    words.insert(words.end(), after.begin(), after.end());
    auto r = run(words);
    EXPECT_EQ(r.status, 0) << after[0] << r.err;
    EXPECT_EQ(r.out, "OK\n") << after[0];
    EXPECT_EQ(r.err, "") << after[0];
  }
  // A --timeout among other words still bounds the wait.
  sb->setTransient("web", 1000000);
  for (const std::vector<std::string>& after :
       std::vector<std::vector<std::string>>{{"-x", "--timeout", "1", "more"}, {"-y", "--timeout=1"}}) {
    std::vector<std::string> words{"wait-status", "web"};
    words.insert(words.end(), after.begin(), after.end());
    auto r = run(words);
    EXPECT_EQ(r.status, 1) << after[1];
    EXPECT_EQ(r.out, "FAILED\nweb is still in a transient state (BUILDING) after 1 s.\n\n") << after[1];
  }
}

TEST_F(AccountDev, WaitStatusWithoutANameIsAUsageFailure) {
  auto r = run({"wait-status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("USAGE:\n   kestrix vc wait-status [NAME]\n\n"), std::string::npos) << r.out;
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(AccountDev, WaitStatusForAnUnknownNameFails) {
  auto r = run({"wait-status", "ghost"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FAILED\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NOT_FOUND"), std::string::npos) << r.out;
}

TEST_F(AccountDev, ConfirmationQuestionsAsTheUserSeesThem) {
  struct Case {
    std::vector<std::string> words;
    const char* question;
    const char* refused;
  } cases[] = {
      {{"unprovision"},
       "\nUnprovisioning will cause all groups and containers to be deleted.Type 'yes' to continue> ",
       "FAILED\nCanceling unprovision operation\n\n"},
      {{"reprovision", "eu-de"},
       "\nReprovisioning will cause all groups and containers to be deleted.Type 'yes' to continue> ",
       "FAILED\nCanceling reprovision operation\n\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words, "y\n");
    EXPECT_EQ(r.status, 1) << c.words[0];
    EXPECT_EQ(r.out, std::string(c.question) + c.refused);
  }
  EXPECT_TRUE(sb->requests().empty());

  auto yes = run({"unprovision"}, " Yes \n");
  ASSERT_EQ(yes.status, 0) << yes.out << yes.err;
  EXPECT_EQ(yes.out, std::string(cases[0].question) +
                         "Proceeding to unprovision the service...\n"
                         "Removing Vorlan Containers. This may take a few moments...\nOK\n");
  EXPECT_EQ(sb->requests("DELETE", "/v3/service/instance").size(), 1u);
}

TEST_F(AccountDev, NamespaceCommandsThroughTheDispatcher) {
  auto get = run({"namespace-get"});
  ASSERT_EQ(get.status, 0) << get.out << get.err;
  EXPECT_EQ(get.out, "demo\n");

  auto wrongCount = run({"namespace-set"});
  EXPECT_EQ(wrongCount.status, 1);
  EXPECT_NE(wrongCount.out.find("kestrix vc namespace-set NAMESPACE"), std::string::npos) << wrongCount.out;
  EXPECT_TRUE(sb->requests("PUT", "*").empty());
}

}  // namespace
