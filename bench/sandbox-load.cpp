// Bounded load test of the stand-in service: N clients send the groups list over mutual TLS
// at a fixed total rate for a fixed time, on loopback, and report errors and latency.
// Each request opens a fresh TLS connection by default, as each plugin process does.
#include "sandbox/sandbox.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Claims the whole chunk as handled. Any other count would make curl abort the transfer, and with
// no callback it would print the body to standard output.
size_t discard(char*, size_t s, size_t n, void*) { return s * n; }

int usage() {
  std::fprintf(stderr,
               "Usage: sandbox-load [--clients N] [--rate R] [--seconds S] [--keep-alive]\n"
               "  --clients N   concurrent clients (default 8)\n"
               "  --rate R      requests per second, all clients together (default 200)\n"
               "  --seconds S   duration (default 60, at most 600)\n"
               "  --keep-alive  reuse each client's connection instead of a fresh TLS handshake\n"
               "Starts the sandbox in-process on an ephemeral loopback port; exit status 1 on any error.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 8, rate = 200, seconds = 60;
  bool keepAlive = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument by advancing the outer i. Trailing text, a missing value or one
    // out of range gives false and leaves dst alone, so --clients 65 ends in the usage text.
    auto num = [&](int& dst, int lo, int hi) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < lo || v > hi) return false;
      dst = static_cast<int>(v);
      return true;
    };
    if (a == "--clients") {
      if (!num(clients, 1, 64)) return usage();
    } else if (a == "--rate") {
      if (!num(rate, 1, 5000)) return usage();
    } else if (a == "--seconds") {
      if (!num(seconds, 1, 600)) return usage();
    } else if (a == "--keep-alive") {
      keepAlive = true;
    } else {
      return usage();
    }
  }

  // Done before any worker exists, because global initialisation is not safe beside other threads
  // in every build of libcurl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string tmpl = (fs::temp_directory_path() / "vc-load-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path home = tmpl;

  vcsandbox::SandboxOptions opt;
  opt.tlsPort = 0;
  opt.httpPort = -1;
  // Grows with the load: 8 clients give 20 threads.
  opt.threads = clients * 2 + 4;
  vcsandbox::Sandbox sb(opt);
  sb.start();
  fs::path certs = sb.layOutCertDir(home);
  for (const char* g : {"web", "api", "worker"}) sb.addGroup(g, 2);
  std::string url = "https://" + sb.apiHost() + ":" + std::to_string(sb.tlsPort()) + "/v3/containers/groups";
  std::string ca = (certs / "ca.pem").string(), cert = (certs / "cert.pem").string(),
              key = (certs / "key.pem").string();

  std::printf("sandbox-load: %d clients, %d requests/s, %d s, %s, GET %s\n", clients, rate, seconds,
              keepAlive ? "kept-alive connections" : "a fresh TLS connection per request", url.c_str());
  std::fflush(stdout);

  // Widened before multiplying. The defaults make 200 * 60 = 12,000 requests.
  const long total = static_cast<long>(rate) * seconds;
  const auto interval = std::chrono::duration<double>(1.0 / rate);
  // The next request number, shared by all workers. A client that is held up takes fewer numbers
  // and the others take more.
  std::atomic<long> next{0};
  std::atomic<long> errors{0};
  std::mutex mu;
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(total));
  std::string firstError;
  double maxLag = 0;
  // A little in the future, so the threads are up before the first request is due.
  const auto start = Clock::now() + std::chrono::milliseconds(100);

  auto worker = [&] {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for timeouts, which is needed with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Goes straight to the sandbox even if the environment names a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_SSLCERT, cert.c_str());
    curl_easy_setopt(c, CURLOPT_SSLKEY, key.c_str());
    // A request that hangs for 10 seconds ends as an error instead of stalling its client.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    if (!keepAlive) {
      curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    }
    // Collected per thread and merged at the end, so taking a sample needs no lock.
    std::vector<double> mine;
    double lag = 0;
    // Each number is claimed exactly once. The first one at or past total ends the worker.
    for (long i; (i = next++) < total;) {
      // Requests follow a fixed schedule, so a slow answer shows as latency, not as a lower rate.
      auto due = start + std::chrono::duration_cast<Clock::duration>(interval * i);
      // Returns at once when the time has passed, so a late client catches up. At 200 requests/s,
      // number 40 is due 200 ms after start.
      std::this_thread::sleep_until(due);
      auto t0 = Clock::now();
      // How late the request began. The latency below does not include it, so a large value says
      // that the clients could not keep to the schedule.
      lag = std::max(lag, std::chrono::duration<double, std::milli>(t0 - due).count());
      CURLcode rc = curl_easy_perform(c);
      // Stays 0 when no response arrives. Anything but 200 counts as an error, even if the
      // transfer itself worked.
      long status = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (rc != CURLE_OK || status != 200) {
        ++errors;
        std::lock_guard lock(mu);
        if (firstError.empty())
          firstError = rc != CURLE_OK ? curl_easy_strerror(rc) : "HTTP status " + std::to_string(status);
      }
    }
    curl_easy_cleanup(c);
    std::lock_guard lock(mu);
    latencies.insert(latencies.end(), mine.begin(), mine.end());
    maxLag = std::max(maxLag, lag);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(worker);
  // After the joins no worker is left, so the results can be read without the lock and the sandbox
  // stopped.
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  sb.stop();
  std::error_code ec;
  fs::remove_all(home, ec);

  std::sort(latencies.begin(), latencies.end());
  // Nearest rank in the sorted list, with adding 0.5 rounding the position: for 200 samples p99 is
  // 0.99 * 199 + 0.5 = 197.51, index 197. An empty list gives 0.
  auto pct = [&](double p) {
    if (latencies.empty()) return 0.0;
    size_t k = std::min(latencies.size() - 1, static_cast<size_t>(p * (latencies.size() - 1) + 0.5));
    return latencies[k];
  };
  std::printf("requests %zu in %.1f s (%.1f/s), errors %ld\n", latencies.size(), elapsed, latencies.size() / elapsed,
              errors.load());
  std::printf("latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f; worst start lag %.2f ms\n", pct(0.5), pct(0.9),
              pct(0.99), latencies.empty() ? 0.0 : latencies.back(), maxLag);
  if (!firstError.empty()) std::printf("first error: %s\n", firstError.c_str());
  curl_global_cleanup();
  return errors.load() == 0 ? 0 : 1;
}
