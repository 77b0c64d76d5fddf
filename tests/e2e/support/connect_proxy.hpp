#pragma once
// A small HTTP CONNECT proxy on loopback for end-to-end tests: it counts the
// tunnels it opens and the host:port each asked for, and can refuse every
// CONNECT with a status instead. A tunnel only ever reaches 127.0.0.1 (a
// target named "localhost", a name under it, or 127.0.0.1), whatever host it
// names; any other target is answered 502.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class ConnectProxy {
 public:
  // refuseStatus 0: open every tunnel; else answer every CONNECT with it.
  explicit ConnectProxy(int refuseStatus = 0) : refuseStatus_(refuseStatus) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr = loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
      throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~ConnectProxy() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listener_);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://[userinfo@]127.0.0.1:port"
  std::string url(const std::string& userinfo = "") const {
    return "http://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_);
  }
  // Tunnels opened (a refused CONNECT is not one).
  int tunnels() const { return tunnels_; }
  // host:port of every CONNECT, refused or not, in order.
  std::vector<std::string> targets() const {
    std::lock_guard<std::mutex> lock(mu_);
    return targets_;
  }
  // Every request head received, for checks on what a client told the proxy.
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  static bool sendAll(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool readable(int fd, int ms = 100) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void acceptLoop() {
    while (!stopping_) {
      if (!readable(listener_)) continue;
      int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) continue;
      workers_.emplace_back([this, conn] {
        serve(conn);
        ::close(conn);
      });
    }
  }

  // The request head, bounded: a client that sends more than 16 KiB
  // without ending its head is dropped.
  bool readHead(int conn, std::string& head) {
    char buf[1024];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopping_ && std::chrono::steady_clock::now() < until && head.size() < 16 * 1024) {
      if (head.find("\r\n\r\n") != std::string::npos) return true;
      if (!readable(conn)) continue;
      // One byte at a time: bytes after the head belong to the tunnel.
      ssize_t n = ::recv(conn, buf, 1, 0);
      if (n <= 0) return false;
      head.append(buf, static_cast<std::size_t>(n));
    }
    return head.find("\r\n\r\n") != std::string::npos;
  }

  void serve(int conn) {
    std::string head;
    if (!readHead(conn, head)) return;
    const std::string line = head.substr(0, head.find("\r\n"));
    std::string target;
    if (line.rfind("CONNECT ", 0) == 0) target = line.substr(8, line.find(' ', 8) - 8);
    {
      std::lock_guard<std::mutex> lock(mu_);
      heads_.push_back(head);
      if (!target.empty()) targets_.push_back(target);
    }
    if (target.empty()) {
      sendAll(conn, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (refuseStatus_ != 0) {
      sendAll(conn, "HTTP/1.1 " + std::to_string(refuseStatus_) +
                        " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::size_t colon = target.rfind(':');
    const std::string host = target.substr(0, colon);
    const int port = colon == std::string::npos ? 0 : std::atoi(target.c_str() + colon + 1);
    const bool loopbackName = host == "127.0.0.1" || host == "localhost" ||
                              (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
    int upstream = -1;
    if (loopbackName && port > 0 && port < 65536) {
      upstream = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = loopback(port);
      if (upstream >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(upstream);
        upstream = -1;
      }
    }
    if (upstream < 0) {
      sendAll(conn, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    ++tunnels_;
    if (sendAll(conn, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(conn, upstream);
    ::close(upstream);
  }

  void relay(int a, int b) {
    char buf[16384];
    while (!stopping_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || !sendAll(i == 0 ? b : a, std::string(buf, static_cast<std::size_t>(n)))) return;
      }
    }
  }

  int refuseStatus_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::string> heads_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace e2e
