#pragma once
// An HTTP server on 127.0.0.1 and an ephemeral port, for one test.
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace resttest {

class TestServer {
 public:
  httplib::Server server;

  TestServer() {
    // Loopback only: no proxy from the developer's environment in between.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(v);
    }
  }
  ~TestServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace resttest
