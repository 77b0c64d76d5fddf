#pragma once
// A TCP server on 127.0.0.1 that does exactly what a test tells it to with
// each connection, however wrong: say nothing, trickle, never stop, stop short.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace badserver {

class RawServer {
 public:
  // conn: the accepted socket; return when done (the socket is then closed).
  using Behaviour = std::function<void(int conn, RawServer& self)>;

  explicit RawServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(v);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
      throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RawServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listener_);
  }

  std::string url(const std::string& path = "/", const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool stopping() const { return stopping_; }
  int connections() const { return connections_; }

  // Reads until the end of the request headers (and the body a
  // Content-Length announces); false if the peer went away or we stop.
  bool readRequest(int conn, std::string* request = nullptr) {
    std::string got;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (!stopping_) {
      std::size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        need = end + 4;
        std::size_t cl = got.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) need += std::stoul(got.substr(cl + 16));
      }
      if (need != std::string::npos && got.size() >= need) break;
      if (!waitReadable(conn)) continue;
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
    }
    if (request != nullptr) *request = got;
    return !stopping_;
  }

  // Sends all of data; false once the peer is gone.
  static bool send(int conn, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(conn, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Sleeps in small steps so that the destructor never waits long.
  void pause(std::chrono::milliseconds total) {
    auto until = std::chrono::steady_clock::now() + total;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }

  void acceptLoop() {
    while (!stopping_) {
      if (!waitReadable(listener_)) continue;
      int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) continue;
      ++connections_;
      workers_.emplace_back([this, conn] {
        behaviour_(conn, *this);
        ::close(conn);
      });
    }
  }

  Behaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace badserver
