// bench-round-trips: every command that talks to the service, run through the latency
// relay at a given round-trip time, beside curl making the same calls (one curl process
// per call, in the command's order; calls the command sends side by side started
// together). Prints one markdown table. bench/round-trips runs it in a private network
// namespace, where the relay can own port 8443 (the plugin always adds ":8443").
//
// Each run seeds what the command needs afresh (names of its own where the command
// creates or removes something), so every run of a row does the same work.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/latency_relay.hpp"
#include "sandbox/sandbox.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using Words = std::vector<std::string>;

// One row of the table. The label doubles as the exact text that --only matches. The words and
// seed functions get the same run number, so both can build the same names from it without sharing
// state. The rows in cases() fill these fields by position, so a new field belongs at the end.
struct Case {
  std::string label;
  std::function<Words(int run)> words;
  // Does nothing by default, for commands that need only what seedShared() laid out.
  std::function<void(vcsandbox::Sandbox&, int run)> seed = [](vcsandbox::Sandbox&, int) {};
  // How many of the first calls the command sends side by side (0 or 1: none).
  int sideBySide = 0;
  // Time the command pauses on purpose (a paced wait); curl, sending the
  // same calls back to back, has none, so it is left out of that comparison.
  double pausedMs = 0;
};

// What one call of measure() saw. The times cover all the processes it started, and the counts are
// differences between the relay's and the sandbox's counters before and after.
struct Measure {
  double wallMs = 0;
  double cpuMs = 0;
  long connections = 0;
  long fullHandshakes = 0;
  long resumed = 0;
  long exchanges = 0;
  bool ok = true;
  std::string failure;
};

// Starts argv[0] with exactly the given environment, the input on its standard input, and both
// output streams in one file. The search path is not consulted, so argv[0] must be a path. The
// caller owns the returned pid and has to pass it to reap().
pid_t spawn(const Words& argv, const std::map<std::string, std::string>& env, const std::string& input,
            const std::string& output) {
  int in[2];
  if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> a, e;
  // execve wants mutable pointers. They point into argv's own strings, which outlive the fork.
  for (const auto& w : argv) a.push_back(const_cast<char*>(w.c_str()));
  a.push_back(nullptr);
  // Taken only once envText is complete: a later push_back could move the strings and leave these
  // pointers dangling.
  for (auto& t : envText) e.push_back(t.data());
  e.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The sandbox and the relay are already running in this process, so the child keeps to plain
  // system calls between fork and exec. That is why both pointer arrays were built before the
  // fork.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    // Truncated at each start, so the file holds the output of the latest call or batch only. The
    // descriptor closes on exec, while the copies dup2 makes at 1 and 2 stay open.
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  ::close(in[0]);
  // The input is a few bytes and fits in the pipe, so the write does not wait for the child to
  // read. Closing the write end afterwards gives the child end of file, at once when the input is
  // empty.
  if (!input.empty()) {
    // A child that exits before reading makes this fail with an error, not kill the bench, because
    // main() ignores SIGPIPE. The child's exit status tells the rest.
    ssize_t ignored = ::write(in[1], input.data(), input.size());
    (void)ignored;
  }
  ::close(in[1]);
  return pid;
}

// Waits for pid; adds its processor time to cpuMs and returns its exit status.
int reap(pid_t pid, double& cpuMs) {
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  // User and system time together, in milliseconds: 0 s and 25,000 µs in all add 25.
  cpuMs += (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  // A child killed by a signal gets the shell's form of status, 128 plus the signal number, so
  // SIGKILL (9) gives 137. It is thus never 0 and counts as a failure in measure().
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Takes a copy, so the caller's samples keep their order. An even count averages the two middle
// values: 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string fixed(double v, int digits = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Owns the sandbox, the relay in front of it and a temporary directory with everything the child
// processes read or write. A measurement is measure() for the plugin, then curlCalls() to turn the
// recorded requests into curl commands, then measure() again for those. The order matters, as each
// measure() clears the record.
class Bench {
 public:
  Bench(int rttMs, std::string curlPath) : curl_(std::move(curlPath)) {
    std::string tmpl = (fs::temp_directory_path() / "vc-round-trips-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real directory name from here on.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    work_ = tmpl;
    home_ = work_ / "home";
    fs::create_directories(home_);
    vcsandbox::SandboxOptions o;
    o.tlsPort = 0;
    o.httpPort = -1;
    // More than the 50 calls that the largest row starts together.
    o.threads = 64;
    sb_ = std::make_unique<vcsandbox::Sandbox>(o);
    // Started before the relay is built, because the relay's target is the port read back from the
    // running sandbox.
    sb_->start();
    sb_->layOutHome(home_, /*devMode=*/false);
    certs_ = sb_->layOutCertDir(home_);
    // Each direction gets half the round trip: 50 ms becomes 50 * 500 = 25,000 µs one way.
    relay_ = std::make_unique<vcbench::LatencyRelay>(vcbench::LatencyRelay::Options{
        .listenPort = 8443, .targetPort = sb_->tlsPort(), .oneWay = std::chrono::microseconds(rttMs * 500)});
    relay_->start();
    // docker is played by the test suite's fake, first on PATH.
    fs::create_directories(work_ / "bin");
    fs::copy_file(fs::path(VC_SOURCE_DIR) / "tests/e2e/support/fake-docker", work_ / "bin/docker");
    // The fake has to be executable for the plugin to find it through PATH.
    fs::permissions(work_ / "bin/docker", fs::perms::owner_all);
    // The token headers reach curl from a file, never from a process argument.
    headers_ = work_ / "headers";
    {
      std::ofstream h(headers_);
      h << "X-Auth-Token: " << sb_->token() << "\nX-Auth-Project-Id: " << sb_->options().spaceGuid << "\n";
    }
    fs::permissions(headers_, fs::perms::owner_read | fs::perms::owner_write);
  }

  ~Bench() {
    // The relay goes first, since it forwards to the sandbox. The directory goes last, when
    // neither is left to use the files in it.
    relay_.reset();
    sb_.reset();
    // The error code overload does not throw on a failed removal, which matters in a destructor.
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  vcsandbox::Sandbox& sandbox() { return *sb_; }

  // The whole environment of every child, the plugin's and curl's alike. Nothing is inherited from
  // the shell that started the bench, so proxy or locale settings there cannot change a result.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.string()},
            {"PATH", (work_ / "bin").string() + ":/usr/bin:/bin"},
            {"LANG", "C"},
            {"TZ", "UTC"},
            // The calls made with the token headers verify the service against the system's
            // roots; the stand-in's CA plays them.
            {"SSL_CERT_FILE", sb_->caFile().string()},
            {"FAKE_DOCKER_LOG", (work_ / "docker.log").string()}};
  }

  // One run of argv groups: the first `together` started at once, the rest one by one.
  Measure measure(const std::vector<Words>& calls, int together, const std::string& input) {
    // Connections still closing from the run before must be gone before the counters are read, or
    // they could fall into this run's share.
    settle();
    const auto relayBefore = relay_->counts();
    const auto tlsBefore = sb_->tlsCounts();
    // From here the record holds this run's requests only. Both the exchange count and curlCalls()
    // rely on that.
    sb_->clearRequests();
    Measure m;
    const auto began = Clock::now();
    std::size_t next = 0;
    std::vector<pid_t> batch;
    const std::size_t first = static_cast<std::size_t>(std::max(1, together));
    const std::string out = (work_ / "output").string();
    // With together at 0 or 1 the batch is a single call. The smaller of the two bounds covers a
    // command that made fewer calls than its row announces.
    for (; next < std::min(first, calls.size()); ++next) batch.push_back(spawn(calls[next], env(), input, out));
    for (pid_t p : batch) {
      if (int st = reap(p, m.cpuMs); st != 0) fail(m, calls.front(), st, out);
    }
    // Each remaining call is a process of its own, started only after the one before has been
    // reaped, so the calls cannot overlap.
    for (; next < calls.size(); ++next) {
      if (int st = reap(spawn(calls[next], env(), input, out), m.cpuMs); st != 0) fail(m, calls[next], st, out);
    }
    // Taken before settle(), so waiting for connections to close is not charged to the command.
    m.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    settle();
    const auto relay = relay_->counts() - relayBefore;
    const auto tls = sb_->tlsCounts();
    m.connections = relay.connections;
    m.resumed = tls.resumed - tlsBefore.resumed;
    // The sandbox counts every handshake and, separately, the resumed ones. With 3 new handshakes
    // of which 2 resumed, 1 was full.
    m.fullHandshakes = tls.handshakes - tlsBefore.handshakes - m.resumed;
    m.exchanges = static_cast<long>(sb_->requests().size());
    return m;
  }

  // The calls of the plugin's last run, as curl command lines.
  std::vector<Words> curlCalls() {
    // Reads the sandbox's record, so call this after the plugin's measure() and before the next
    // one clears it.
    std::vector<Words> out;
    int n = 0;
    for (const auto& r : sb_->requests()) {
      Words w{curl_, "-sS", "-o", "/dev/null", "-X", r.method};
      // The replay shows the same credentials as the recorded call: the client certificate if one
      // was presented, the token headers otherwise. This matters for the comparison, as each kind
      // takes its own CA file.
      if (r.clientCert) {
        w.insert(w.end(), {"--cert", (certs_ / "cert.pem").string(), "--key", (certs_ / "key.pem").string(), "--cacert",
                           (certs_ / "ca.pem").string()});
      } else {
        w.insert(w.end(), {"--cacert", sb_->caFile().string(), "-H", "@" + headers_.string()});
      }
      // The recorded body is written to a file, because an argument could not carry arbitrary
      // bytes. Numbering starts at 0 on each call, so these files replace those of the previous
      // replay.
      if (r.method != "GET" && r.method != "DELETE") {
        const fs::path body = work_ / ("body-" + std::to_string(n++));
        // The temporary stream is closed at the end of this statement, so the body is on disk
        // before curl starts.
        std::ofstream(body, std::ios::binary) << r.body;
        w.insert(w.end(), {"--data-binary", "@" + body.string()});
        const std::string type = r.header("Content-Type");
        // Without an explicit type curl would label the data as a form, so JSON stands in where
        // the recorded request named none.
        w.insert(w.end(), {"-H", "Content-Type: " + (type.empty() ? std::string("application/json") : type)});
      }
      // Port 8443 is the relay's, so curl's calls meet the same delay and connection counting as
      // the plugin's.
      w.push_back("https://" + sb_->apiHost() + ":8443" + r.target);
      out.push_back(std::move(w));
    }
    return out;
  }

  vcbench::LatencyRelay& relay() { return *relay_; }

 private:
  // Until the last run's connections have closed, so that none is counted twice.
  void settle() {
    // Gives up after 200 waits of 10 ms, about 2 seconds, so a connection that stays open delays
    // the bench but cannot hang it.
    for (int i = 0; i < 200 && relay_->openConnections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Keeps the last non-empty line of the output as the reason, since the table has room for one
  // line. For a plugin run w[1] is the subcommand, giving text such as "groups exited 1: ...".
  static void fail(Measure& m, const Words& w, int status, const std::string& output) {
    m.ok = false;
    std::ifstream in(output);
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    m.failure = (w.size() > 1 ? w[1] : std::string()) + " exited " + std::to_string(status) + ": " + last;
  }

  std::string curl_;
  fs::path work_, home_, certs_, headers_;
  std::unique_ptr<vcsandbox::Sandbox> sb_;
  std::unique_ptr<vcbench::LatencyRelay> relay_;
};

// One number if all runs agree, else the two ends: 3, 5, 4 gives "3–5". The list must not be
// empty, which main() ensures by insisting on at least one counted run.
std::string range(const std::vector<long>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *lo == *hi ? std::to_string(*lo) : std::to_string(*lo) + "–" + std::to_string(*hi);
}

// The service's Id of the container the address rows bind to.
std::string containerId;

// What every row reads and leaves as it found it.
void seedShared(vcsandbox::Sandbox& s) {
  s.addGroup("web", 2);
  s.addGroup("api", 1);
  // Must be set before any row is seeded. The ip-unbind seed reads this variable when it runs, not
  // when cases() builds the lambda.
  containerId = s.addContainer("c-2");
  s.addIp("203.0.113.9", "c-1");
  s.addFileSystem("fs1");
  s.addVolume("data", "fs1");
  s.setLimits({{"floating_ips", -1}});
}

// The rows in table order. A row whose command creates or uses up something puts the run number
// into its name, and where the thing must exist beforehand the seed builds the very same name.
// Change the two together.
std::vector<Case> cases() {
  using S = vcsandbox::Sandbox;
  auto id = [](const char* prefix, int run) { return std::string(prefix) + std::to_string(run); };
  auto ip = [](int run, int j) {
    return "198.51." + std::to_string(100 + run / 50) + "." + std::to_string(run % 50 * 5 + j + 1);
  };
  std::vector<Case> c;
  c.push_back({"groups", [](int) { return Words{"groups"}; }});
  c.push_back({"group-inspect", [](int) { return Words{"group-inspect", "web"}; }});
  c.push_back({"group-instances", [](int) { return Words{"group-instances", "web"}; }});
  c.push_back({"group-create", [=](int run) { return Words{"group-create", "--name", id("new", run), "img"}; }});
  c.push_back({"group-update", [](int) { return Words{"group-update", "--desired", "2", "web"}; }});
  c.push_back({"group-remove, 1 group",
               [=](int run) {
                 return Words{"group-remove", id("one", run)};
               },
               [=](S& s, int run) { s.addGroup(id("one", run)); }, 1});
  c.push_back({"group-remove, 50 groups",
               [=](int run) {
                 Words w{"group-remove"};
                 // Run 7 yields many7-0 to many7-49, matching the groups the seed below adds.
                 for (int j = 0; j < 50; ++j) w.push_back(id("many", run) + "-" + std::to_string(j));
                 return w;
               },
               [=](S& s, int run) {
                 for (int j = 0; j < 50; ++j) s.addGroup(id("many", run) + "-" + std::to_string(j));
               },
               50});
  c.push_back({"service-bind", [](int) { return Words{"service-bind", "web", "db"}; }});
  c.push_back({"service-unbind",
               [=](int run) {
                 return Words{"service-unbind", id("bound", run), "db"};
               },
               [=](S& s, int run) {
                 s.addGroup(id("bound", run), 1, {{"KestrixServices", {"db"}}});
               }});
  c.push_back({"route-map", [](int) { return Words{"route-map", "-n", "www", "-d", "vc.localhost", "web"}; }});
  c.push_back({"route-unmap",
               [=](int run) { return Words{"route-unmap", "-n", "www", "-d", "vc.localhost", id("routed", run)}; },
               [=](S& s, int run) {
                 s.addGroup(id("routed", run), 1, {{"Routes", {"www.vc.localhost"}}});
               }});
  c.push_back({"wait-status", [](int) { return Words{"wait-status", "web"}; }});
  c.push_back({"wait-status, 3 polls",
               [=](int run) {
                 return Words{"wait-status", id("building", run)};
               },
               [=](S& s, int run) {
                 s.addGroup(id("building", run));
                 s.setTransient(id("building", run), 2);
               },
               0, 1500});
  c.push_back({"ips", [](int) { return Words{"ips"}; }});
  c.push_back({"ip-request", [](int) { return Words{"ip-request"}; }});
  c.push_back({"ip-release, 1 address",
               [=](int run) {
                 return Words{"ip-release", ip(run, 0)};
               },
               [=](S& s, int run) { s.addIp(ip(run, 0)); }, 1});
  c.push_back({"ip-release, 5 addresses",
               [=](int run) {
                 Words w{"ip-release"};
                 for (int j = 0; j < 5; ++j) w.push_back(ip(run + 500, j));
                 return w;
               },
               [=](S& s, int run) {
                 for (int j = 0; j < 5; ++j) s.addIp(ip(run + 500, j));
               },
               5});
  c.push_back({"ip-bind",
               [=](int run) {
                 return Words{"ip-bind", ip(run + 1000, 0), "c-2"};
               },
               [=](S& s, int run) { s.addIp(ip(run + 1000, 0)); }});
  c.push_back({"ip-unbind",
               [=](int run) {
                 return Words{"ip-unbind", ip(run + 1500, 0), "c-2"};
               },
               [=](S& s, int run) { s.addIp(ip(run + 1500, 0), containerId); }});
  c.push_back({"volumes", [](int) { return Words{"volumes"}; }});
  c.push_back({"volume-inspect", [](int) { return Words{"volume-inspect", "data"}; }});
  c.push_back({"volume-create", [=](int run) { return Words{"volume-create", id("vol", run), "fs1"}; }});
  c.push_back({"volume-remove",
               [=](int run) {
                 return Words{"volume-remove", id("old", run)};
               },
               [=](S& s, int run) { s.addVolume(id("old", run), "fs1"); }});
  c.push_back({"volume-space-add", [](int) { return Words{"volume-space-add", "data", "other-space"}; }});
  c.push_back({"volume-space-remove", [](int) { return Words{"volume-space-remove", "data", "other-space"}; }});
  c.push_back({"volume-fs", [](int) { return Words{"volume-fs"}; }});
  c.push_back({"volume-fs-inspect", [](int) { return Words{"volume-fs-inspect", "fs1"}; }});
  c.push_back({"volume-fs-flavors", [](int) { return Words{"volume-fs-flavors"}; }});
  c.push_back({"volume-fs-create", [=](int run) { return Words{"volume-fs-create", id("fs-new", run), "20", "2"}; }});
  c.push_back({"volume-fs-remove",
               [=](int run) {
                 return Words{"volume-fs-remove", id("fs-old", run)};
               },
               [=](S& s, int run) { s.addFileSystem(id("fs-old", run)); }});
  c.push_back({"namespace-get", [](int) { return Words{"namespace-get"}; }});
  c.push_back({"namespace-set", [](int) { return Words{"namespace-set", "demo"}; }});
  // The empty seed is written out only because the fields are filled by position and the
  // side-by-side count follows it.
  c.push_back({"info", [](int) { return Words{"info"}; }, [](S&, int) {}, 5});
  c.push_back({"init", [](int) { return Words{"init"}; }});
  c.push_back({"unprovision",
               [](int) {
                 return Words{"unprovision", "--force"};
               },
               [](S& s, int) { s.setProvisioned(true); }});
  // Whether the space is provisioned is one shared setting, which no run number can make fresh, so
  // the seed sets it again before every run.
  c.push_back({"reprovision",
               [](int) {
                 return Words{"reprovision", "-f"};
               },
               [](S& s, int) { s.setProvisioned(true); }});
  return c;
}

// The least round trips of a run's calls: one per dependent round, and one to connect
// plus one for the TLS 1.3 handshake wherever a call cannot ride on the connection before
// it (the first call, and a call that presents other credentials: a certificate is shown
// in the handshake, so it needs a connection of its own). Calls sent side by side are one
// round and connect side by side.
long leastRoundTrips(const std::vector<vcsandbox::RequestRecord>& calls, int sideBySide) {
  // Both 0 and 1 mean that nothing is sent side by side.
  const std::size_t together = sideBySide > 1 ? static_cast<std::size_t>(sideBySide) : 1;
  long least = 0;
  // Empty until the first call. An empty optional differs from true and false alike, so the first
  // call is charged for connecting.
  std::optional<bool> identity;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The first call stands for its whole batch. Its fellows add nothing, as they travel during
    // the same round.
    if (i > 0 && i < together) continue;
    const bool withCert = calls[i].clientCert.has_value();
    // Three dependent calls with one identity cost 2 + 1 + 1 + 1 = 5. If the last one switched
    // credentials it would be 7.
    if (identity != withCert) least += 2;
    identity = withCert;
    least += 1;
  }
  return least;
}

std::string describe(const std::vector<vcsandbox::RequestRecord>& calls, int sideBySide) {
  auto one = [](const vcsandbox::RequestRecord& r) {
    return r.method + " " + r.target + (r.clientCert ? "" : " (token headers)");
  };
  // Limited to the calls really made, as calls[together - 1] is read below.
  const std::size_t together = sideBySide > 1 ? std::min<std::size_t>(sideBySide, calls.size()) : 1;
  std::string out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (i > 0) out += i < together ? " ‖ " : " → ";
    // A long run of side-by-side calls alike is shown by its ends.
    if (together > 5 && i == 1) {
      out += "… (" + std::to_string(together) + " side by side) … ‖ " + one(calls[together - 1]);
      // The loop's increment then moves on to the first call after the batch. For a batch of 50, i
      // becomes 49 here and 50 next.
      i = together - 1;
      continue;
    }
    out += one(calls[i]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rttMs = 50, runs = 5;
  std::string only, bin = VC_BIN_DIR, curl = "/usr/bin/curl";
  // Options come as name and value pairs, hence the step of two. A value for --runs that is not a
  // number reads as 0 and ends in the usage text below.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rtt-ms")
      rttMs = std::atoi(argv[i + 1]);
    else if (a == "--runs")
      runs = std::atoi(argv[i + 1]);
    else if (a == "--only")
      only = argv[i + 1];
    else if (a == "--bin")
      bin = argv[i + 1];
    else if (a == "--curl")
      curl = argv[i + 1];
  }
  if (rttMs < 0 || runs < 1) {
    std::cerr << "usage: bench-round-trips [--rtt-ms 50] [--runs 5] [--only LABEL] [--bin DIR] [--curl PATH]\n";
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  try {
    Bench b(rttMs, curl);
    seedShared(b.sandbox());
    const std::string plugin = bin + "/vorlan-containers";
    const auto oneWay = std::chrono::microseconds(rttMs * 500);
    std::cout << "| command | calls | least RTs | least ms | plugin ms | plugin at 0 ms | plugin / (least + at 0) "
                 "| connections | full / resumed | exchanges | curl ms | curl connections | curl full / resumed "
                 "| plugin / curl | meets |\n";
    std::cout << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|:-:|\n";
    std::vector<std::string> callLines;
    // Shared by all rows and raised after every plugin run, so no two plugin runs get the same
    // names, even across rows.
    int run = 0;
    bool allMet = true;
    for (const Case& c : cases()) {
      if (!only.empty() && c.label != only) continue;
      std::vector<double> wall, base, cwall;
      std::vector<long> conns, full, resumed, exch, cconns, cfull, cresumed;
      std::string failure;
      long calls = 0, least = 0;
      for (int k = 0; k <= runs; ++k) {  // the first run warms the caches and is not counted
        // Seeds, runs and then advances the number. The "yes" on standard input is there for a
        // command that asks before acting.
        auto plugin1 = [&] {
          c.seed(b.sandbox(), run);
          Words argv{plugin};
          for (auto& w : c.words(run)) argv.push_back(w);
          ++run;
          return b.measure({argv}, 1, "yes\n");
        };
        // Without the relay's delay, the wall time shows what the command costs apart from the
        // network. That becomes the "plugin at 0 ms" column.
        b.relay().setOneWay(std::chrono::microseconds(0));
        Measure p0 = plugin1();
        b.relay().setOneWay(oneWay);
        Measure p = plugin1();
        // The record of the delayed run just made. It has to be copied before curl's measure()
        // clears it.
        const auto log = b.sandbox().requests();
        auto curlCalls = b.curlCalls();
        calls = static_cast<long>(curlCalls.size());
        // Overwritten on every pass, so the table shows the calls and least round trips of the
        // last run.
        least = leastRoundTrips(log, c.sideBySide);
        if (k == 0) callLines.push_back("- " + c.label + ": " + describe(log, c.sideBySide));
        // The same calls again against the same state, so that curl gets the same answers.
        try {
          // plugin1 has already moved run on, so run - 1 is the number the delayed run used and
          // its names are the ones in curl's calls. An exception here is dropped and curl runs
          // regardless.
          c.seed(b.sandbox(), run - 1);
        } catch (const std::exception&) {
        }
        Measure q = b.measure(curlCalls, c.sideBySide, "");
        if (!p.ok) failure = "plugin: " + p.failure;
        if (!p0.ok) failure = "plugin: " + p0.failure;
        // Placed after the failure checks, so a plugin failure in the warm-up still marks the row.
        if (k == 0) continue;
        wall.push_back(p.wallMs);
        base.push_back(p0.wallMs);
        conns.push_back(p.connections);
        full.push_back(p.fullHandshakes);
        resumed.push_back(p.resumed);
        exch.push_back(p.exchanges);
        cwall.push_back(q.wallMs);
        cconns.push_back(q.connections);
        cfull.push_back(q.fullHandshakes);
        cresumed.push_back(q.resumed);
      }
      const double leastMs = static_cast<double>(least * rttMs);
      const double pw = median(wall), pb = median(base), cw = median(cwall);
      // The ideal is the network's minimum plus the command's own cost. With 5 round trips at 50
      // ms and 30 ms at no delay, the ideal is 280 ms, and a median of 300 ms gives 1.07.
      const double toLeast = pw / (leastMs + pb);
      // A row passes if no plugin run failed, the median is within 15% of the ideal, and the
      // plugin is no slower than curl. A deliberate pause is granted on top of curl's time: with
      // 1500 ms paused and curl at 500, up to 2000 passes.
      const bool met = failure.empty() && toLeast <= 1.15 && pw <= cw + c.pausedMs;
      allMet = allMet && met;
      std::cout << "| " << c.label << " | " << calls << " | " << least << " | " << fixed(leastMs) << " | " << fixed(pw)
                << " | " << fixed(pb) << " | " << fixed(toLeast, 2) << " | " << range(conns) << " | " << range(full)
                << " / " << range(resumed) << " | " << range(exch) << " | " << fixed(cw) << " | " << range(cconns)
                << " | " << range(cfull) << " / " << range(cresumed) << " | " << fixed(pw / cw, 2) << " | "
                << (!failure.empty() ? failure
                    : met            ? "yes"
                                     : "no")
                << " |\n";
      // Rows take a while, so each one is shown as soon as it is done.
      std::cout.flush();
    }
    std::cout << "\nCalls (→ one after another, ‖ side by side):\n\n";
    for (const auto& line : callLines) std::cout << line << "\n";
    // The exit status lets a script tell whether every row shown met its bounds.
    return allMet ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "bench-round-trips: " << e.what() << "\n";
    return 1;
  }
}
