#include "sandbox/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vcsandbox {

namespace {

using Clock = std::chrono::steady_clock;

// Threads for connections: `ready` wait for work; when a connection arrives and none is free,
// another starts, up to `most`. A connection that only holds its thread then never delays one
// that has something to say.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  ConnectionThreads(size_t ready, size_t most) : most_(std::max(most, ready)) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < ready; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(fn));
      if (jobs_.size() > idle_ && threads_.size() < most_) {
        // When the system refuses another thread the connection waits for a running one.
        try {
          threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
      }
    }
    cv_.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mu_);
      down_ = true;
      all.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : all) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        cv_.wait(lock, [this] { return down_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t most_;
  bool down_ = false;
};

enum class Want { Nothing, Read, Write };

// One accepted connection as the HTTP library reads and writes it. The socket is non-blocking:
// every wait is a poll bounded by the limits (and by the head deadline while one is set), in
// short slices so that a stopping endpoint is noticed.
class Link : public httplib::Stream {
 public:
  Link(socket_t sock, const std::atomic<socket_t>& listening, const ConnectionLimits& limits)
      : sock_(sock), listening_(listening), limits_(limits) {}

  std::optional<Clock::time_point> headDeadline;
  bool broken = false;  // a wait ran out or the peer failed: no further request on this link

  bool is_readable() const override { return buffered() || waitFor(POLLIN, readLimit()); }
  bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + limits_.io); }

  ssize_t read(char* ptr, size_t size) override {
    if (!buffered()) {
      for (;;) {
        Want want = Want::Nothing;
        ssize_t n = rawRead(buf_, sizeof buf_, want);
        if (n > 0) {
          pos_ = 0;
          len_ = static_cast<size_t>(n);
          break;
        }
        if (want == Want::Nothing) {
          if (n < 0) broken = true;
          return n < 0 ? -1 : 0;
        }
        if (!waitFor(want == Want::Read ? POLLIN : POLLOUT, readLimit())) {
          broken = true;
          return -1;
        }
      }
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t off = 0;
    while (off < size) {
      Want want = Want::Nothing;
      // After a wait the same bytes are offered again, as TLS requires.
      ssize_t n = rawWrite(ptr + off, size - off, want);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (want == Want::Nothing || !waitFor(want == Want::Read ? POLLIN : POLLOUT, Clock::now() + limits_.io)) {
        broken = true;
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return sock_; }

  // Whether the next request starts before `until`.
  bool nextRequestBy(Clock::time_point until) const { return buffered() || waitFor(POLLIN, until); }

 protected:
  // A positive count, 0 at the peer's end, or -1 with `want` saying what to wait for
  // (Nothing: the link failed).
  virtual ssize_t rawRead(char* ptr, size_t size, Want& want) = 0;
  virtual ssize_t rawWrite(const char* ptr, size_t size, Want& want) = 0;
  virtual bool decryptedWaiting() const { return false; }

  bool waitFor(short events, Clock::time_point until) const {
    for (;;) {
      if (listening_.load() == INVALID_SOCKET) return false;  // the endpoint stops
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{sock_, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (r > 0) return true;  // an error or hang-up shows in the read or write that follows
      if (r < 0 && errno != EINTR) return false;
    }
  }

  socket_t sock_;

 private:
  bool buffered() const { return pos_ < len_ || decryptedWaiting(); }
  Clock::time_point readLimit() const {
    auto until = Clock::now() + limits_.io;
    return headDeadline ? std::min(until, *headDeadline) : until;
  }
  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int r = peer ? ::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len)
                 : ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* in = reinterpret_cast<sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
      port = ntohs(in->sin6_port);
    }
    ip = text;
  }

  const std::atomic<socket_t>& listening_;
  const ConnectionLimits& limits_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

class PlainLink : public Link {
 public:
  using Link::Link;

 protected:
  ssize_t rawRead(char* ptr, size_t size, Want& want) override {
    ssize_t n = ::recv(sock_, ptr, size, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) want = Want::Read;
    return n;
  }
  ssize_t rawWrite(const char* ptr, size_t size, Want& want) override {
    ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) want = Want::Write;
    return n;
  }
};

class TlsLink : public Link {
 public:
  TlsLink(socket_t sock, const std::atomic<socket_t>& listening, const ConnectionLimits& limits, SSL* ssl)
      : Link(sock, listening, limits), ssl_(ssl) {}

  // The handshake, within the head deadline.
  bool accept() {
    for (;;) {
      ERR_clear_error();
      int r = SSL_accept(ssl_);
      if (r == 1) return true;
      Want want = classify(r);
      if (want == Want::Nothing || !waitFor(want == Want::Read ? POLLIN : POLLOUT, *headDeadline)) return false;
    }
  }

 protected:
  ssize_t rawRead(char* ptr, size_t size, Want& want) override {
    ERR_clear_error();
    int r = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
    if (r > 0) return r;
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    want = classify(r);
    return -1;
  }
  ssize_t rawWrite(const char* ptr, size_t size, Want& want) override {
    ERR_clear_error();
    int r = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
    if (r > 0) return r;
    want = classify(r);
    return -1;
  }
  bool decryptedWaiting() const override { return SSL_pending(ssl_) > 0; }

 private:
  Want classify(int r) const {
    switch (SSL_get_error(ssl_, r)) {
      case SSL_ERROR_WANT_READ:
        return Want::Read;
      case SSL_ERROR_WANT_WRITE:
        return Want::Write;
      case SSL_ERROR_SYSCALL:
        return errno == EAGAIN || errno == EINTR ? Want::Read : Want::Nothing;
      default:
        return Want::Nothing;
    }
  }

  SSL* ssl_;
};

}  // namespace

namespace {

// The library reads no body for a GET or HEAD, but the plugin sends "null" with every request
// that has no data: left unread, those bytes would stand in front of the next request on the
// connection. A length that is not a plain number, or past the bound, ends the connection
// after the answer instead.
void readBodyOfGet(Link& link, httplib::Request& req, size_t most) {
  if (req.method != "GET" && req.method != "HEAD") return;
  const std::string length = req.get_header_value("Content-Length");
  if (length.empty() || length == "0") return;
  size_t want = 0;
  for (char c : length) {
    if (c < '0' || c > '9' || want > most) {
      link.broken = true;
      return;
    }
    want = want * 10 + static_cast<size_t>(c - '0');
  }
  if (want > most) {
    link.broken = true;
    return;
  }
  req.body.resize(want);
  size_t got = 0;
  while (got < want) {
    ssize_t n = link.read(req.body.data() + got, want - got);
    if (n <= 0) {
      link.broken = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  req.body.resize(got);
}

}  // namespace

Endpoint::Endpoint(const ConnectionLimits& limits, SSL_CTX* tls) : limits_(limits), tls_(tls) {
  size_t ready = limits_.readyThreads, most = limits_.mostThreads;
  new_task_queue = [ready, most] { return new ConnectionThreads(ready, most); };
  // Only for the advisory Keep-Alive header of the answers; the loop below enforces both.
  set_keep_alive_max_count(limits_.requestsPerConnection);
  set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(limits_.idle.count() / 1000)));
}

Endpoint::~Endpoint() {
  if (tls_) SSL_CTX_free(tls_);
}

bool Endpoint::process_and_close_socket(socket_t sock) {
  const auto accepted = Clock::now();
  int flags = ::fcntl(sock, F_GETFL, 0);
  ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // head and body go out in separate writes

  SSL* ssl = nullptr;
  std::unique_ptr<Link> link;
  if (tls_) {
    ssl = SSL_new(tls_);
    if (ssl && SSL_set_fd(ssl, sock) == 1) {
      auto t = std::make_unique<TlsLink>(sock, svr_sock_, limits_, ssl);
      t->headDeadline = accepted + limits_.head;
      if (t->accept()) link = std::move(t);
    }
  } else {
    link = std::make_unique<PlainLink>(sock, svr_sock_, limits_);
  }

  bool ok = link != nullptr;
  for (size_t n = 0; link && n < limits_.requestsPerConnection; ++n) {
    auto start = n == 0 ? accepted : Clock::now();
    link->headDeadline = start + limits_.head;
    if (!link->nextRequestBy(std::min(start + limits_.idle, *link->headDeadline))) break;
    bool closed = false;
    bool last = n + 1 == limits_.requestsPerConnection || svr_sock_.load() == INVALID_SOCKET;
    // Called once the head is in: the rest of the request is bounded per wait only.
    ok = process_request(*link, last, closed, [&](httplib::Request& req) {
      link->headDeadline.reset();
      req.ssl = ssl;
      readBodyOfGet(*link, req, payload_max_length_);
    });
    if (!ok || closed || link->broken) break;
  }

  if (ssl) {
    if (link && !link->broken) {
      ERR_clear_error();
      SSL_shutdown(ssl);  // one try: the close_notify, without waiting for the peer's
    }
    SSL_free(ssl);
  }
  ERR_clear_error();
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace vcsandbox
