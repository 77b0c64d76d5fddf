// The stand-in service for bench/group-remove: HTTPS on port 8443, a HOME laid
// out for it, and every group removal answered 204 after a fixed delay, so
// that the benchmark times how the plugin waits, not how the service works.
// Prints "ready" once it serves; runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sandbox/sandbox.hpp"

int main(int argc, char** argv) {
  std::string home;
  long delayMs = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--home") {
      home = argv[i + 1];
    } else if (a == "--delay-ms") {
      delayMs = std::strtol(argv[i + 1], nullptr, 10);
    }
  }
  if (home.empty() || delayMs < 0) {
    std::fprintf(stderr, "usage: group-remove-sandbox --home DIR [--delay-ms 100]\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  vcsandbox::SandboxOptions o;
  o.tlsPort = 8443;
  o.httpPort = -1;
  o.threads = 128;  // every removal of a run waits at once
  vcsandbox::Sandbox sb(o);
  sb.start();
  sb.layOutHome(home, /*devMode=*/false);
  sb.layOutCertDir(home);
  sb.addOverride({.method = "DELETE",
                  .path = "/v3/containers/groups/*",
                  .status = 204,
                  .body = "",
                  .delay = std::chrono::milliseconds(delayMs)});
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
