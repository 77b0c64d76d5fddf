#include "kestrix-cli-sdk/common/interrupt/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>

namespace kestrix::interrupt {
namespace {

volatile std::sig_atomic_t requested = 0;
// The pipe a pause polls on: the handler writes one byte, so that a SIGINT
// that comes just before the pause begins still ends it.
volatile int wakeWrite = -1;
int wakeRead = -1;
struct sigaction previous {};

extern "C" void onInterrupt(int) {
  const int saved = errno;
  requested = 1;
  const int fd = wakeWrite;
  if (fd >= 0) {
    const char byte = 1;
    // Non-blocking: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

Catcher::Catcher() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  wakeRead = fds[0];
  wakeWrite = fds[1];
  requested = 0;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call returns EINTR, so libcurl's poll wakes
  // and asks the progress callback at once.
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, &previous);
}

Catcher::~Catcher() {
  ::sigaction(SIGINT, &previous, nullptr);
  // What was caught belonged to this command's wait; later transfers go on.
  requested = 0;
  const int fd = wakeWrite;
  wakeWrite = -1;
  ::close(fd);
  ::close(wakeRead);
  wakeRead = -1;
}

bool Requested() { return requested != 0; }

bool SleepUntil(std::chrono::steady_clock::time_point until) {
  for (;;) {
    if (Requested()) return false;
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd wake{wakeRead, POLLIN, 0};
    // With no pipe (no Catcher), ppoll ignores the negative descriptor and only waits.
    ::ppoll(&wake, 1, &timeout, nullptr);
  }
}

}  // namespace kestrix::interrupt
