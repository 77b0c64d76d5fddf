/*
 * Forwards TCP connections on loopback from a single thread, which gives every chunk it reads a
 * due time and sends it no earlier. start() opens the listening socket and a wake-up descriptor
 * and launches run(), whose rounds poll, accept, read into one queue per direction and flush what
 * is due. The connections belong to that thread alone; while it runs, other threads share only
 * atomics and the counters behind a mutex. stop() wakes and joins the thread before it closes the
 * two descriptors, so the loop never polls a closed one.
 */
#include "bench/latency_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vcbench {

namespace {

using Clock = std::chrono::steady_clock;

// Reading stops while this much waits to go one way, so a slow reader slows its writer
// instead of making the relay hold any amount.
constexpr std::size_t kMostQueued = 4u << 20;
// The most one read takes, and so the largest chunk. The limit above is tested before a read, so a
// queue can pass it by less than this.
constexpr std::size_t kReadSize = 64u << 10;

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the sender closed its side
};

// One way of one connection.
struct Way {
  // Both descriptors are borrowed from the Connection, which closes them.
  int from = -1;
  int to = -1;
  std::deque<Chunk> queue;
  // How much of the first chunk is already sent, after a send that took only a part.
  std::size_t sentOfFront = 0;
  // Payload bytes in the queue; a partly sent chunk counts in full until its last byte is gone.
  std::size_t queued = 0;
  bool readDone = false;   // end of stream seen on `from`
  bool writeDone = false;  // end of stream passed on to `to`
};

// A client's socket and the one opened to the service for it, with a queue each way. Once broken
// is set by a failed read or send, run() drops the connection and what it still holds.
struct Connection {
  int client = -1;
  int service = -1;
  Clock::time_point accepted;
  Way up;    // client to service
  Way down;  // service to client
  bool broken = false;
};

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// Without this, TCP may hold small chunks back to join them, which would add to the delay being
// imitated.
void setNoDelay(int fd) {
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

RelayCounts operator-(const RelayCounts& a, const RelayCounts& b) {
  // The order must follow the fields of RelayCounts, as nothing names them here.
  return {a.connections - b.connections, a.chunksToService - b.chunksToService, a.chunksToClient - b.chunksToClient,
          a.bytesToService - b.bytesToService, a.bytesToClient - b.bytesToClient};
}

struct LatencyRelay::Impl {
  Options opt;
  // Atomic because setOneWay() may change it while the loop reads.
  std::atomic<std::chrono::microseconds> oneWay;
  int listenFd = -1;
  int wakeFd = -1;
  int bound = -1;
  std::thread loop;
  std::atomic<bool> stopping{false};
  mutable std::mutex countsMu;
  RelayCounts counts;
  // The size of connections, kept apart so that other threads can ask for it without touching the
  // list.
  std::atomic<long> open{0};
  std::list<Connection> connections;  // the loop's own

  explicit Impl(Options o) : opt(o), oneWay(o.oneWay) {}

  void run();
  void acceptAll();
  void readInto(Connection& c, Way& w, bool toService);
  void flush(Connection& c, Way& w);
  static void close(Connection& c);
};

void LatencyRelay::Impl::close(Connection& c) {
  if (c.client >= 0) ::close(c.client);
  if (c.service >= 0) ::close(c.service);
  // Marks both as closed, so a second call does nothing.
  c.client = c.service = -1;
}

void LatencyRelay::Impl::acceptAll() {
  for (;;) {
    // The listening socket doesn't block, so the loop ends once no connection is waiting.
    int client = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    // Taken before the connect below, so the time that needs counts toward the held round trip.
    const auto accepted = Clock::now();
    int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(opt.targetPort);
    // This connect may block; the socket is switched to non-blocking only afterwards, so no
    // half-open state has to be handled.
    if (service < 0 || ::connect(service, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      if (service >= 0) ::close(service);
      ::close(client);
      continue;
    }
    setNonBlocking(service);
    setNoDelay(client);
    setNoDelay(service);
    Connection& c = connections.emplace_back();
    c.client = client;
    c.service = service;
    c.accepted = accepted;
    c.up.from = c.down.to = client;
    c.up.to = c.down.from = service;
    ++open;
    std::lock_guard lock(countsMu);
    ++counts.connections;
  }
}

void LatencyRelay::Impl::readInto(Connection& c, Way& w, bool toService) {
  char buf[kReadSize];
  const ssize_t n = ::recv(w.from, buf, sizeof buf, 0);
  if (n < 0) {
    // These three only mean nothing to read just now; the next round tries again.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
    return;
  }
  const auto now = Clock::now();
  const auto oneWayNow = oneWay.load();
  // With 25 ms one way, bytes read from a client 1 ms after its accept would be due at 26 ms. The
  // hold moves them to 75: 50 for the handshake and 25 for the way itself.
  auto due = now + oneWayNow;
  // Bytes cannot leave a new connection before its handshake's round trip is over.
  if (toService && opt.holdNewConnections) due = std::max(due, c.accepted + 3 * oneWayNow);
  // After setOneWay() lowers the delay, a new chunk could fall due before an older one; it then
  // takes the older one's time.
  if (!w.queue.empty()) due = std::max(due, w.queue.back().due);  // keeps order
  // The end of the stream is queued as an empty chunk, so it arrives as late as data would and
  // after all bytes before it.
  if (n == 0) {
    w.readDone = true;
    w.queue.push_back({due, {}});
    return;
  }
  w.queue.push_back({due, std::string(buf, static_cast<std::size_t>(n))});
  w.queued += static_cast<std::size_t>(n);
  std::lock_guard lock(countsMu);
  if (toService) {
    ++counts.chunksToService;
    counts.bytesToService += n;
  } else {
    ++counts.chunksToClient;
    counts.bytesToClient += n;
  }
}

// Sends from the front until a chunk is not yet due, the socket takes no more or the connection
// fails.
void LatencyRelay::Impl::flush(Connection& c, Way& w) {
  const auto now = Clock::now();
  while (!w.queue.empty() && w.queue.front().due <= now && !c.broken) {
    Chunk& front = w.queue.front();
    // Only the writing half is shut, so the other direction can still finish.
    if (front.bytes.empty()) {
      ::shutdown(w.to, SHUT_WR);
      w.writeDone = true;
      w.queue.pop_front();
      continue;
    }
    const ssize_t n =
        ::send(w.to, front.bytes.data() + w.sentOfFront, front.bytes.size() - w.sentOfFront, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
      return;
    }
    w.sentOfFront += static_cast<std::size_t>(n);
    // The rest stays at the front, and run() asks for POLLOUT to continue.
    if (w.sentOfFront < front.bytes.size()) return;
    w.queued -= front.bytes.size();
    w.sentOfFront = 0;
    w.queue.pop_front();
  }
}

void LatencyRelay::Impl::run() {
  std::vector<pollfd> fds;
  while (!stopping.load()) {
    const auto now = Clock::now();
    // The longest sleep; a chunk due sooner shortens it.
    auto wake = now + std::chrono::milliseconds(100);
    fds.clear();
    // The loop after the poll relies on this order: wake-up, listener, then two entries per
    // connection in list order.
    fds.push_back({wakeFd, POLLIN, 0});
    fds.push_back({listenFd, POLLIN, 0});
    for (Connection& c : connections) {
      short clientEvents = 0, serviceEvents = 0;
      auto plan = [&](Way& w, short& fromEvents, short& toEvents) {
        if (!w.readDone && w.queued < kMostQueued) fromEvents |= POLLIN;
        if (!w.queue.empty()) {
          // A chunk already due waits for room in the socket, one due later only for its time.
          if (w.queue.front().due <= now) {
            toEvents |= POLLOUT;
          } else {
            wake = std::min(wake, w.queue.front().due);
          }
        }
      };
      plan(c.up, clientEvents, serviceEvents);
      // The events are swapped, as this way reads from the service and writes to the client.
      plan(c.down, serviceEvents, clientEvents);
      fds.push_back({c.client, clientEvents, 0});
      fds.push_back({c.service, serviceEvents, 0});
    }
    // A due time can pass while the entries are built, and ppoll() refuses a negative timeout. It
    // takes nanoseconds, so 2.5 ms are not rounded to whole ones.
    auto left = std::max(wake - Clock::now(), Clock::duration::zero());
    timespec ts{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count()),
                static_cast<long>((left % std::chrono::seconds(1)) / std::chrono::nanoseconds(1))};
    if (::ppoll(fds.data(), fds.size(), &ts, nullptr) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) acceptAll();
    std::size_t i = 2;
    for (auto it = connections.begin(); it != connections.end();) {
      Connection& c = *it;
      // Connections accepted in this round have no poll entries yet.
      if (i + 1 < fds.size() && fds[i].fd == c.client) {
        const short clientReady = fds[i].revents, serviceReady = fds[i + 1].revents;
        // Advanced before the connection can be erased below, so the entries stay in step with the
        // list.
        i += 2;
        // Hang-ups and errors are read as well, since recv() is what tells an end of stream from a
        // failure.
        const short readable = POLLIN | POLLHUP | POLLERR;
        if ((clientReady & readable) && !c.up.readDone) readInto(c, c.up, true);
        if ((serviceReady & readable) && !c.down.readDone && !c.broken) readInto(c, c.down, false);
      }
      // Tried without looking at POLLOUT: a full socket just returns EAGAIN, and chunks read in
      // this round with no delay leave at once.
      if (!c.broken) flush(c, c.up);
      if (!c.broken) flush(c, c.down);
      if (c.broken || (c.up.writeDone && c.down.writeDone)) {
        close(c);
        --open;
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Connection& c : connections) close(c);
  open = 0;
  connections.clear();
}

LatencyRelay::LatencyRelay(Options options) : impl_(std::make_unique<Impl>(options)) {}

// The thread holds a reference to impl_, so it must be joined before that is freed.
LatencyRelay::~LatencyRelay() { stop(); }

void LatencyRelay::start() {
  Impl& m = *impl_;
  // A second call while running does nothing; after stop() the relay can be started again, and its
  // counts go on.
  if (m.loop.joinable()) return;
  m.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(m.listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in at = loopback(m.opt.listenPort);
  if (m.listenFd < 0 || ::bind(m.listenFd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(m.listenFd, 512) != 0) {
    // Saved before close(), which may change errno.
    const std::string why = std::strerror(errno);
    if (m.listenFd >= 0) ::close(m.listenFd);
    m.listenFd = -1;
    throw std::runtime_error("latency relay: cannot listen on 127.0.0.1:" + std::to_string(m.opt.listenPort) + ": " +
                             why);
  }
  // Reads back the port the system picked when listenPort is 0.
  socklen_t len = sizeof at;
  ::getsockname(m.listenFd, reinterpret_cast<sockaddr*>(&at), &len);
  m.bound = ntohs(at.sin_port);
  m.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m.stopping = false;
  m.loop = std::thread([&m] { m.run(); });
}

void LatencyRelay::stop() {
  Impl& m = *impl_;
  if (!m.loop.joinable()) return;
  m.stopping = true;
  // An eventfd takes exactly eight bytes; the write ends a ppoll() that would otherwise sleep on.
  const uint64_t one = 1;
  ssize_t ignored = ::write(m.wakeFd, &one, sizeof one);
  (void)ignored;
  m.loop.join();
  ::close(m.listenFd);
  ::close(m.wakeFd);
  m.listenFd = m.wakeFd = -1;
}

// -1 before the first start(); after stop() it still gives the last port.
int LatencyRelay::port() const { return impl_->bound; }

void LatencyRelay::setOneWay(std::chrono::microseconds oneWay) { impl_->oneWay = oneWay; }

RelayCounts LatencyRelay::counts() const {
  std::lock_guard lock(impl_->countsMu);
  return impl_->counts;
}

long LatencyRelay::openConnections() const { return impl_->open.load(); }

}  // namespace vcbench
