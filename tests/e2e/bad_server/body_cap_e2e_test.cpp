// The body cap through the built executable: an answer that grows past it
// ends the command with the network message and status 1 within seconds of
// the cap being passed, with the memory it held bounded. The run has its own
// deadline and memory watch, so a missing cap fails here at once instead of
// waiting for the stall limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>

#include "e2e/bad_server/raw_server.hpp"
#include "e2e/support/harness.hpp"
#include "kestrix-cli-sdk/common/rest/limits.hpp"
#include "sandbox/sandbox.hpp"

namespace {

using badserver::RawServer;
using namespace std::chrono_literals;
using CapClock = std::chrono::steady_clock;

const std::size_t kCap = kestrix::rest::Limits{}.maxBodyBytes;
const std::string kCapNetwork = "FAILED\n\nError getting response, check your network connection.\n\n\n";
const std::string kCapReason = "the body of its answer is larger than " + std::to_string(kCap) + " bytes.";

// A kept body may sit in a string that doubled once past half the cap while
// the old one is copied; anything beyond that means the cap let more in. The
// address sanitizer's own bookkeeping and delayed frees add to it there.
#if defined(__SANITIZE_ADDRESS__)
const std::size_t kMostResidentBytes = 3 * kCap + 128 * 1024 * 1024;
#else
const std::size_t kMostResidentBytes = 2 * kCap + 128 * 1024 * 1024;
#endif

// When the stand-in has put the cap behind it (nanoseconds of CapClock; 0: not yet).
struct CapPassed {
  std::atomic<std::int64_t> at{0};
  void mark() {
    std::int64_t zero = 0;
    at.compare_exchange_strong(zero, CapClock::now().time_since_epoch().count());
  }
  std::optional<CapClock::time_point> when() const {
    const std::int64_t t = at.load();
    if (t == 0) return std::nullopt;
    return CapClock::time_point(CapClock::duration(t));
  }
};

// Sends all of data unless the peer goes or the server stops; never blocks
// for long, so a client that stops reading cannot hold the server.
bool sendWhile(int conn, RawServer& s, std::string_view data) {
  while (!data.empty()) {
    pollfd p{conn, POLLOUT, 0};
    if (s.stopping()) return false;
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::send(conn, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Headers, then a body that never ends: past the cap it goes on until the
// client hangs up. Chunked or until the connection closes.
RawServer::Behaviour endlessPastTheCap(bool chunked, CapPassed& passed) {
  return [chunked, &passed](int conn, RawServer& s) {
    if (!s.readRequest(conn)) return;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!sendWhile(conn, s, head)) return;
    // A list that opens and then holds only white space: a reader keeps
    // nothing of it, so only the cap can end it.
    std::string piece = "[" + std::string(1024 * 1024 - 1, ' ');
    const std::string frame = chunked ? "100000\r\n" : "";
    const std::string frameEnd = chunked ? "\r\n" : "";
    std::size_t sent = 0;
    for (;;) {
      // Marked before the bytes leave, so the client cannot end first.
      if (sent + piece.size() > kCap) passed.mark();
      if (!sendWhile(conn, s, frame + piece + frameEnd)) return;
      sent += piece.size();
      piece.front() = ' ';
    }
  };
}

// A length over the cap is announced, a little of the body follows, and
// then nothing: only a check of the announced length ends it promptly.
RawServer::Behaviour announcedOverTheCap(CapPassed& passed) {
  return [&passed](int conn, RawServer& s) {
    if (!s.readRequest(conn)) return;
    passed.mark();  // the announcement passes the cap
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(4 * kCap) +
        "\r\nConnection: close\r\n\r\n[  ";
    if (!sendWhile(conn, s, head)) return;
    while (!s.stopping()) s.pause(100ms);
  };
}

std::size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

struct WatchedRun {
  e2e::RunResult result;
  std::string killedBecause;  // "" when it ended by itself
  std::optional<CapClock::duration> afterTheCap;
  std::size_t peakResident = 0;  // bytes
};

// Runs the plugin and ends it (SIGKILL) when it outlives its deadlines or
// its memory passes the bound: `toPass` for the stand-in to pass the cap,
// then `after` for the plugin to end.
WatchedRun runWatched(const e2e::TempHome& home, const std::vector<std::string>& args, const CapPassed& passed,
                      CapClock::duration toPass, CapClock::duration after) {
  std::vector<std::string> words{e2e::pluginPath()};
  words.insert(words.end(), args.begin(), args.end());
  const auto started = CapClock::now();
  const e2e::Started child = e2e::startWithPipes(std::move(words), home.env({{"VC_DEV", "true"}}));
  const pid_t pid = child.pid;
  WatchedRun run;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int openPipes = 2;
  char buf[65536];
  while (openPipes > 0) {
    if (run.killedBecause.empty()) {
      const auto now = CapClock::now();
      const auto capAt = passed.when();
      if (!capAt && now - started > toPass) {
        run.killedBecause = "the stand-in did not pass the cap in time";
      } else if (capAt && now - *capAt > after) {
        run.killedBecause = "still running long after the cap was passed";
      } else if (residentBytes(pid) > kMostResidentBytes) {
        run.killedBecause = "its memory passed the bound";
      }
      if (!run.killedBecause.empty()) ::kill(pid, SIGKILL);
    }
    if (poll(fds, 2, 50) <= 0) continue;
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        --openPipes;
      } else {
        (f.fd == child.out ? run.result.out : run.result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int wstatus = 0;
  rusage usage{};
  ::wait4(pid, &wstatus, 0, &usage);
  const auto ended = CapClock::now();
  if (auto capAt = passed.when()) run.afterTheCap = ended - *capAt;
  run.peakResident = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
  run.result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

TEST(BodyCapE2E, AnAnswerPastTheCapEndsTheCommandWithinSeconds) {
  vcsandbox::SandboxOptions o;
  o.tlsPort = -1;
  o.httpPort = 0;
  vcsandbox::Sandbox sb(o);
  sb.start();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<RawServer::Behaviour(CapPassed&)> behaviour;
    std::string reason;  // after the host on standard error
  };
  // groups reads its list as it arrives; group-inspect keeps the body whole.
  const Case cases[] = {
      {"a list without a length, past the cap",
       {"groups"},
       [](CapPassed& p) { return endlessPastTheCap(false, p); },
       kCapReason},
      {"a kept body in chunks, past the cap",
       {"group-inspect", "web"},
       [](CapPassed& p) { return endlessPastTheCap(true, p); },
       kCapReason},
      {"a list announcing a length over the cap", {"groups"}, announcedOverTheCap, kCapReason},
      {"a kept body announcing a length over the cap", {"group-inspect", "web"}, announcedOverTheCap, kCapReason},
  };
  for (const auto& c : cases) {
    CapPassed passed;
    WatchedRun run;
    std::string host;
    {
      RawServer server(c.behaviour(passed));
      host = server.url("").substr(7);
      e2e::TempHome home;
      sb.layOutHome(home.path(), /*devMode=*/true);
      nlohmann::json cf = nlohmann::json::parse(home.readFile(".cf/config.json"));
      cf["Target"] = server.url("");
      home.writeCfConfig(cf);
      run = runWatched(home, c.args, passed, 60s, 10s);
    }
    EXPECT_EQ(run.killedBecause, "") << c.name;
    EXPECT_EQ(run.result.status, 1) << c.name << ": " << run.result.out << run.result.err;
    EXPECT_EQ(run.result.out, kCapNetwork) << c.name;
    // One line that names the host, says it answered, and why it was refused.
    EXPECT_EQ(run.result.err, host + " answered, but " + c.reason + "\n") << c.name;
    // It ended after the stand-in passed the cap, not before.
    EXPECT_TRUE(run.afterTheCap.has_value()) << c.name;
    EXPECT_LT(run.peakResident, kMostResidentBytes) << c.name;
  }
}

}  // namespace
