#pragma once
// Ctrl-C for a command that must tidy up before it ends (a status line to
// erase): while a Catcher lives, SIGINT only records that it came, wakes a
// pause, and stops a transfer in flight; the command then ends itself.
// Without a Catcher, SIGINT keeps its usual effect.
#include <chrono>
#include <exception>

namespace kestrix::interrupt {

class Catcher {
 public:
  // Installs the handler; throws std::system_error when the pipe that wakes
  // a pause cannot be made. One Catcher at a time.
  Catcher();
  // Puts back the handler that was there before, and forgets a SIGINT caught.
  ~Catcher();
  Catcher(const Catcher&) = delete;
  Catcher& operator=(const Catcher&) = delete;
};

// SIGINT came while the current Catcher lives.
bool Requested();

// Waits until `until` or SIGINT, whichever comes first, and never past
// `until`; false when SIGINT ended the wait (or had come before). Without a
// Catcher it only waits.
bool SleepUntil(std::chrono::steady_clock::time_point until);

// Thrown out of a transfer that SIGINT stopped, in place of its outcome.
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

}  // namespace kestrix::interrupt
