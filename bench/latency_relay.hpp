// A TCP relay on 127.0.0.1 that stands in for a wide-area link: every chunk read
// from one side reaches the other a fixed one-way time later, in order, in both
// directions. Used by bench/round-trips and as a fixture of the end-to-end counts test.
//
// A connection to the relay is set up at once on loopback, so the relay makes up for
// the TCP handshake it cannot delay: nothing a client sends on a new connection leaves
// before one round trip after the connection was accepted. A command that opens
// connections one after another therefore pays one round trip for each, and
// connections opened side by side pay it once, as over a real link.
//
//   vcbench::LatencyRelay relay({.listenPort = 8443, .targetPort = sb.tlsPort(),
//                               .oneWay = std::chrono::milliseconds(25)});
//   relay.start();
//   ... run a command against port 8443 ...
//   relay.counts().connections;
#pragma once

#include <chrono>
#include <memory>

namespace vcbench {

struct RelayCounts {
  long connections = 0;      // accepted from clients (and each opened to the target)
  long chunksToService = 0;  // reads forwarded from a client to the target
  long chunksToClient = 0;
  long bytesToService = 0;
  long bytesToClient = 0;
};

RelayCounts operator-(const RelayCounts& a, const RelayCounts& b);

class LatencyRelay {
 public:
  struct Options {
    int listenPort = 0;  // 0: an ephemeral port
    int targetPort = 0;  // on 127.0.0.1
    std::chrono::microseconds oneWay{25000};
    // Hold a new connection's first bytes for one round trip (the TCP handshake).
    bool holdNewConnections = true;
  };

  explicit LatencyRelay(Options options);
  ~LatencyRelay();  // stops
  LatencyRelay(const LatencyRelay&) = delete;
  LatencyRelay& operator=(const LatencyRelay&) = delete;

  // Binds and starts forwarding; throws std::runtime_error when the port is taken.
  void start();
  // Closes every connection, queued bytes included.
  void stop();

  int port() const;  // the bound port, after start()
  // For chunks read from now on; those already queued keep their time.
  void setOneWay(std::chrono::microseconds oneWay);
  RelayCounts counts() const;
  // Connections still open (both sides), for waiting until a command's have closed.
  long openConnections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vcbench
