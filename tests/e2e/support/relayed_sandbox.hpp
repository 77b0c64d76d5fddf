#pragma once
// The stand-in service behind the latency relay: the service on a free port, the relay on
// port 8443 where the plugin looks for it (the test takes the lock port8443), and a HOME
// logged in with the client certificate. What a command cost on the wire is read from the
// relay (connections), the service's TLS counters (handshakes) and its request log.
#include <chrono>
#include <memory>
#include <thread>

#include "bench/latency_relay.hpp"
#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace e2e {

struct WireCounts {
  long connections = 0;
  long fullHandshakes = 0;
  long resumedHandshakes = 0;
  long exchanges = 0;
};

class RelayedSandbox {
 public:
  explicit RelayedSandbox(const TempHome& home, std::chrono::microseconds oneWay = std::chrono::milliseconds(2)) {
    vcsandbox::SandboxOptions o;
    o.tlsPort = 0;
    o.httpPort = -1;
    sb_ = std::make_unique<vcsandbox::Sandbox>(o);
    sb_->start();
    sb_->layOutHome(home.path(), /*devMode=*/false);
    sb_->layOutCertDir(home.path());
    relay_ = std::make_unique<vcbench::LatencyRelay>(
        vcbench::LatencyRelay::Options{.listenPort = 8443, .targetPort = sb_->tlsPort(), .oneWay = oneWay});
    relay_->start();
  }

  vcsandbox::Sandbox& sandbox() { return *sb_; }
  vcbench::LatencyRelay& relay() { return *relay_; }

  // What `command` cost on the wire; counted once its connections have closed.
  template <class Command>
  WireCounts count(Command&& command) {
    settle();
    const auto relayBefore = relay_->counts();
    const auto tlsBefore = sb_->tlsCounts();
    sb_->clearRequests();
    command();
    settle();
    const auto tls = sb_->tlsCounts();
    WireCounts c;
    c.connections = (relay_->counts() - relayBefore).connections;
    c.resumedHandshakes = tls.resumed - tlsBefore.resumed;
    c.fullHandshakes = tls.handshakes - tlsBefore.handshakes - c.resumedHandshakes;
    c.exchanges = static_cast<long>(sb_->requests().size());
    return c;
  }

 private:
  void settle() {
    for (int i = 0; i < 300 && relay_->openConnections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::unique_ptr<vcsandbox::Sandbox> sb_;
  std::unique_ptr<vcbench::LatencyRelay> relay_;
};

}  // namespace e2e
