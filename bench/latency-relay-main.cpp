// bench-latency-relay: puts a wide-area delay in front of a service on loopback, until
// SIGINT or SIGTERM, then prints what it forwarded.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/latency_relay.hpp"

namespace {

const char* kUsage =
    "Usage: bench-latency-relay --listen PORT --to PORT [--rtt-ms 50] [--no-hold]\n"
    "\n"
    "Listens on 127.0.0.1:PORT and forwards each connection to 127.0.0.1:--to, every chunk\n"
    "half the round-trip time late in each direction, in order. A new connection's first\n"
    "bytes wait one round trip more, for the TCP handshake a relay cannot delay (--no-hold\n"
    "forwards them at once). Prints \"ready\" once it listens.\n";

// Takes the whole text or nothing: "50ms" fails on the rest after the digits, "" on having none.
// strtol() clamps an overflow to the ends of long, which the range check refuses. A refused number
// may still have been written to out.
bool number(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
  vcbench::LatencyRelay::Options o;
  // -1 marks a port that was not given; 0 can't, as --listen accepts it for a port the system
  // picks.
  long listen = -1, to = -1, rttMs = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // A missing or bad value makes the condition false and falls through to the usage text below,
    // with exit status 2.
    if (a == "--listen" && hasValue && number(argv[++i], 0, 65535, listen)) continue;
    if (a == "--to" && hasValue && number(argv[++i], 1, 65535, to)) continue;
    if (a == "--rtt-ms" && hasValue && number(argv[++i], 0, 10000, rttMs)) continue;
    if (a == "--no-hold") {
      o.holdNewConnections = false;
      continue;
    }
    std::fputs(kUsage, a == "-h" || a == "--help" ? stdout : stderr);
    return a == "-h" || a == "--help" ? 0 : 2;
  }
  if (listen < 0 || to < 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  o.listenPort = static_cast<int>(listen);
  o.targetPort = static_cast<int>(to);
  // Half the round trip in microseconds: 50 ms become 25000, and odd numbers of milliseconds lose
  // nothing.
  o.oneWay = std::chrono::microseconds(rttMs * 500);

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before start() creates the relay's thread, which inherits the mask; otherwise a signal
  // could end the process before sigwait() takes it and the counts are printed.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    vcbench::LatencyRelay relay(o);
    relay.start();
    std::printf("ready on 127.0.0.1:%d, %ld ms round trip\n", relay.port(), rttMs);
    // Output to a pipe is buffered, so a caller waiting for this line would not see it without the
    // flush.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    const auto c = relay.counts();
    std::printf("connections %ld, chunks to service %ld (%ld bytes), to client %ld (%ld bytes)\n", c.connections,
                c.chunksToService, c.bytesToService, c.chunksToClient, c.bytesToClient);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-latency-relay: %s\n", e.what());
    return 1;
  }
  return 0;
}
