// wait-status, unprovision and reprovision through the dispatcher, in
// developer mode: plain HTTP on an ephemeral port, token headers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <regex>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"
#include "e2e/support/sandbox_home.hpp"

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
// err holds what reached the terminal.
e2e::RunResult runOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  e2e::RunResult result;
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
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
  const int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  int out[2];
  if (screen < 0 || ::pipe(out) != 0) {
    ADD_FAILURE() << "no terminal side or pipe";
    return result;
  }
  std::vector<std::string> words{e2e::pluginPath()};
  words.insert(words.end(), args.begin(), args.end());
  const e2e::ExecArgs exec(std::move(words), env);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int nothing = ::open("/dev/null", O_RDONLY);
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
      {"ko_KR.UTF-8", "web 대기 중: BUILDING (요청 9회, 9.9초)"},
      {"pt_BR.UTF-8", "Aguardando web: BUILDING (solicitação 9, 9,9 s)"},
      {"zh_CN.UTF-8", "正在等待 web：BUILDING（第 9 次请求，9.9 秒）"},
      {"zh_TW.UTF-8", "正在等待 web：BUILDING（第 9 次要求，9.9 秒）"},
  };
  sb->addGroup("web", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    sb->setTransient("web", 2);
    auto r = runOnTerminal({"wait-status", "web"}, home.env({{"VC_DEV", "true"}, {"LANG", c.lang}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "OK\n");
    const std::string line = std::string("\r") + c.line + "\x1b[K";
    EXPECT_EQ(std::regex_replace(r.err, std::regex("[0-9]+"), "9"), line + line + "\r\x1b[K");
  }
}

TEST_F(AccountDev, WaitStatusWithoutANameIsAUsageFailure) {
  auto r = run({"wait-status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("kestrix vc wait-status [NAME]"), std::string::npos) << r.out;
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
