// How the stand-in service holds its connections. The HTTP library on its own bounds each
// single read and serves connections from a fixed set of threads, so clients that connect and
// say nothing, or send a byte now and then, would hold every thread and make real requests
// queue behind them. Here each connection gets a thread of its own (a few wait ready, more
// start when all are busy), the request head must arrive within a deadline, and a kept-alive
// connection that stays idle is closed.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>

namespace vcsandbox {

struct ConnectionLimits {
  // From the start of a connection (TLS handshake included), or from the end of the previous
  // answer, to the last byte of the request head.
  std::chrono::milliseconds head{10000};
  // The first byte of the next request must come within this; a silent connection is closed.
  std::chrono::milliseconds idle{5000};
  // Every other wait for the peer: body bytes, room to write the answer.
  std::chrono::milliseconds io{10000};
  size_t requestsPerConnection = 1000;
  size_t readyThreads = 8;   // threads kept waiting for connections
  size_t mostThreads = 512;  // beyond this, connections wait for a thread
};

class Endpoint : public httplib::Server {
 public:
  // With a context the endpoint speaks TLS and frees the context; without one, plain HTTP.
  Endpoint(const ConnectionLimits& limits, SSL_CTX* tls);
  ~Endpoint() override;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  SSL_CTX* tls_;
};

}  // namespace vcsandbox
