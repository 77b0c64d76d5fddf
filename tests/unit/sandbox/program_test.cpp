// The vc-sandbox program: options, loopback only, orderly stop on SIGTERM, SIGINT and SIGHUP
// with its temporary CA folder removed, one CA for processes sharing a state folder.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "loopback.hpp"

namespace {

// VC_BIN_DIR has to be a string literal defined by the build. The racing namespace further down
// uses this constant too.
const std::string kBin = std::string(VC_BIN_DIR) + "/vc-sandbox";

struct Outcome {
  int status;
  std::string out;
};

// Runs the program through a shell, so `args` is split and expanded as on a command line. Folding
// standard error into the pipe lets a test find a message whichever stream it went to.
Outcome run(const std::string& args) {
  std::string cmd = kBin + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  Outcome r{-1, {}};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // pclose returns a wait status, not an exit code, so it has to be unpacked; -1 stands for an end
  // that was not a normal exit.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(SandboxProgram, HelpNamesTheOptions) {
  Outcome r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* opt :
       {"--domain", "--tls-port", "--http-port", "--state", "--token-file", "--space", "--bind", "issue-cert"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

TEST(SandboxProgram, RefusesWhatItCannotDo) {
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"--bind 0.0.0.0", "loopback"},
      {"--tls-port 70000", "--tls-port"},
      {"--frobnicate", "unknown option '--frobnicate'"},
      {"--token-file /nonexistent/token", "--token-file"},
      {"issue-cert --out /tmp/x", "--state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    // Status 2 marks a refused command line, as opposed to the 1 that a failed start on a busy
    // port gives further down.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST(SandboxProgram, PrintsItsPortsAndStopsOnSigterm) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    // Port 0 lets the system choose free ports, so a service already running on the machine cannot
    // disturb the test. The cast is needed because a variadic call must end in a null of pointer
    // type.
    execl(kBin.c_str(), kBin.c_str(), "--tls-port", "0", "--http-port", "0", "--quiet", static_cast<char*>(nullptr));
    // Reached if the exec fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process, and 127 then shows up in the parent's status check.
    _exit(127);
  }
  // The parent must drop its own write end, or fgets would wait forever instead of seeing end of
  // file when the program dies early.
  close(pipefd[1]);
  FILE* out = fdopen(pipefd[0], "r");
  std::string text;
  char line[512];
  while (text.find("CA certificate:") == std::string::npos && fgets(line, sizeof line, out)) text += line;
  EXPECT_NE(text.find("HTTPS "), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP  "), std::string::npos) << text;
  EXPECT_NE(text.find("ca.pem"), std::string::npos) << text;
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  // The read end stays open until the program has been reaped; closing it sooner could turn a late
  // message into a SIGPIPE and change the status under test.
  fclose(out);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "vc-sbx-prog-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the path goes into a writable string
    // first.
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test process.
    std::filesystem::remove_all(path, ec);
  }
};

// The number after `label` on the line that holds it, or -1.
int numberAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  // atoi skips leading blanks and stops at the first non-digit: in "HTTPS 8443" the label is 6
  // characters long, so parsing starts at "8443". The two blanks in the label "HTTP  " keep it
  // from matching an "HTTPS " line.
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

TEST(SandboxProgram, RemovesItsTemporaryCaFolderOnEveryEnding) {
  struct Case {
    const char* name;
    int signal;  // 0: no signal, the start fails on a busy port
    const char* says;
    int status;
  } cases[] = {
      {"SIGTERM", SIGTERM, "stopping (SIGTERM)", 0},
      {"SIGINT", SIGINT, "stopping (SIGINT)", 0},
      {"SIGHUP", SIGHUP, "stopping (SIGHUP)", 0},
      {"busy port", 0, "cannot listen", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // A port that is taken, for the failing start.
    int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    // The bind above asked for port 0; this call fills in the number the system actually chose.
    ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::string busyPort = std::to_string(ntohs(a.sin_port));

    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(pipefd[1], 1);
      dup2(pipefd[1], 2);
      close(pipefd[0]);
      // Set in the child after the fork, so the test process keeps its own TMPDIR while the
      // program creates its folder under `tmp`.
      setenv("TMPDIR", tmp.path.c_str(), 1);
      const char* http = c.signal ? "0" : busyPort.c_str();
      // Ends with the test even when an assertion leaves it running.
      execl(kBin.c_str(), kBin.c_str(), "--tls-port", "0", "--http-port", http, "--exit-with-parent",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipefd[1]);
    FILE* out = fdopen(pipefd[0], "r");
    std::string text;
    char line[512];
    if (c.signal) {
      while (text.find("CA certificate:") == std::string::npos && fgets(line, sizeof line, out)) text += line;
      ASSERT_NE(text.find("CA certificate:"), std::string::npos) << text;
      // 16 is the 15 characters of "CA certificate:" plus the blank after it; the next line cuts
      // the path at the line end.
      std::string ca = text.substr(text.find("CA certificate:") + 16);
      ca = ca.substr(0, ca.find('\n'));
      std::filesystem::path folder = std::filesystem::path(ca).parent_path();
      EXPECT_EQ(folder.parent_path(), tmp.path) << text;
      EXPECT_TRUE(std::filesystem::exists(ca)) << ca;
      // Connections that never speak must not keep the program from ending.
      int silentHttp = sandbox_test::connectLoopback(numberAfter(text, "HTTP  "));
      int silentTls = sandbox_test::connectLoopback(numberAfter(text, "HTTPS "));
      EXPECT_GE(silentHttp, 0);
      EXPECT_GE(silentTls, 0);
      kill(pid, c.signal);
      while (fgets(line, sizeof line, out)) text += line;
      // Closed after the program's output has reached end of file. Closing earlier would take away
      // the very connections that might hold up the stop.
      if (silentHttp >= 0) ::close(silentHttp);
      if (silentTls >= 0) ::close(silentTls);
    }
    while (fgets(line, sizeof line, out)) text += line;
    int st = 0;
    waitpid(pid, &st, 0);
    fclose(out);
    ::close(busy);
    // A signal that the program did not handle would kill it and make this false, so a missing
    // handler fails here.
    ASSERT_TRUE(WIFEXITED(st)) << text;
    EXPECT_EQ(WEXITSTATUS(st), c.status) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // Checked while `tmp` still exists; its destructor would otherwise hide anything the program
    // left.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path)) << "left behind in " << tmp.path;
  }
}

}  // namespace

namespace racing {

// Runs vc-sandbox with `args` once the parent closes its end of `gate`, so that children
// started on one gate begin together; standard output and error go to `outFd`.
pid_t startGated(const int gate[2], const std::vector<std::string>& args, int outFd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  ::close(gate[1]);
  char c;
  // Nothing is written to the gate, so this read blocks until the last write end is closed. That
  // includes this child's own copy, hence the close before the loop.
  while (::read(gate[0], &c, 1) > 0) {
  }
  dup2(outFd, 1);
  dup2(outFd, 2);
  std::vector<char*> argv{const_cast<char*>(kBin.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(kBin.c_str(), argv.data());
  _exit(127);
}

// A file that cannot be opened reads as empty text, so callers need a separate check where an
// empty result would pass unnoticed.
std::string readFileText(const std::filesystem::path& p) {
  std::string out;
  if (FILE* f = std::fopen(p.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Curl treats a return value other than the number of bytes offered as a write error, so the full
// size is reported although the data is dropped.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The HTTP status of a GET with the client certificate of `certDir`, trusting only its ca.pem.
long getWithCert(int port, const std::filesystem::path& certDir) {
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/v3/containers/version";
  std::string ca = (certDir / "ca.pem").string(), cert = (certDir / "cert.pem").string(),
              key = (certDir / "key.pem").string();
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  // Clears the default directory of trusted certificates, so that a server signed by another CA
  // fails here.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_SSLCERT, cert.c_str());
  curl_easy_setopt(c, CURLOPT_SSLKEY, key.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  // A transport failure comes back as the negated curl code, for example -60 when the server's
  // certificate does not verify, so a failed comparison with 200 shows the cause.
  return rc == CURLE_OK ? status : -static_cast<long>(rc);
}

}  // namespace racing

// A sandbox starting on a new state folder while issue-cert runs on the same folder (as a
// pasted by-hand session does): whoever comes first makes the CA, and every process ends up
// with that one, so the certificates issued are the ones the running service accepts.
TEST(SandboxProgram, ProcessesStartingOnOneNewStateFolderShareOneCa) {
  using racing::startGated;
  const std::string space = "5a9d3e1c-0000-4000-8000-000000000001";
  // Which process wins varies from run to run, so the race is repeated, each time on a fresh
  // folder.
  constexpr int kRounds = 8;
  constexpr int kIssuers = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir tmp;
    const std::filesystem::path state = tmp.path / "state";
    int gate[2], serverOut[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(serverOut), 0);
    pid_t server = startGated(gate,
                              {"--state", state.string(), "--space", space, "--tls-port", "0", "--http-port", "-1",
                               "--quiet", "--exit-with-parent"},
                              serverOut[1]);
    ::close(serverOut[1]);
    std::vector<pid_t> issuers;
    std::vector<std::filesystem::path> outs;
    for (int i = 0; i < kIssuers; ++i) {
      outs.push_back(tmp.path / ("certs" + std::to_string(i)));
      std::string log = (tmp.path / ("issue" + std::to_string(i) + ".log")).string();
      // The child copies this descriptor onto 1 and 2 with dup2, and those copies survive the exec
      // while the original is closed by it.
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      issuers.push_back(startGated(
          gate, {"issue-cert", "--state", state.string(), "--space", space, "--out", outs.back().string()}, fd));
      ::close(fd);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // all start now

    // The issuers are reaped before their files are read, so the comparisons below see finished
    // output.
    for (int i = 0; i < kIssuers; ++i) {
      int st = 0;
      waitpid(issuers[i], &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
          << "issue-cert " << i << ": " << racing::readFileText(tmp.path / ("issue" + std::to_string(i) + ".log"));
    }
    FILE* out = fdopen(serverOut[0], "r");
    std::string text;
    char line[512];
    while (text.find("CA certificate:") == std::string::npos && fgets(line, sizeof line, out)) text += line;
    int port = numberAfter(text, "HTTPS ");

    const std::string ca = racing::readFileText(state / "ca.pem");
    // Guards the comparisons below: two unreadable files would both read as empty and count as
    // equal.
    EXPECT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
    for (int i = 0; i < kIssuers; ++i) {
      SCOPED_TRACE("issue-cert " + std::to_string(i));
      EXPECT_EQ(racing::readFileText(outs[i] / "ca.pem"), ca);
      if (port > 0) {
        // Tests the CA the running server holds in memory, which equal files on disk alone would
        // not prove.
        EXPECT_EQ(racing::getWithCert(port, outs[i]), 200);
      }
    }
    kill(server, SIGTERM);
    while (fgets(line, sizeof line, out)) text += line;
    fclose(out);
    int st = 0;
    waitpid(server, &st, 0);
    // Asserted late on purpose: returning earlier would leave the server unreaped and the message
    // without its remaining output.
    ASSERT_GT(port, 0) << "the sandbox did not start: " << text;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
  }
}
