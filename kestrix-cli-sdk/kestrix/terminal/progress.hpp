#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace kestrix::terminal {

// One status line that a long command keeps rewriting while it waits, and
// erases before its result is printed. It goes to standard error so that
// output read by scripts never carries it.
class Progress {
 public:
  // Shown only when `enabled` (default: standard error is a terminal); never writes to standard output.
  explicit Progress(std::ostream& err, bool enabled);
  static Progress ForStderr();  // std::cerr, enabled = isatty(2)

  Progress(Progress&& other) noexcept;
  Progress& operator=(Progress&& other) noexcept;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // At most one redraw per interval, by clock: an update that comes sooner is
  // held, and drawn by the first update or Flush once the interval is over.
  // The first update is always drawn at once.
  void Throttle(std::chrono::milliseconds interval, Clock clock = std::chrono::steady_clock::now);

  // Rewrites the one status line ("\r", text, clear to end of line); the
  // text is shown by the one rule for outside text (Shown in visible.hpp).
  void Update(const std::string& line);
  // Draws a held update now, so that the line shows the latest state before
  // a long wait.
  void Flush();
  // Erases the line if one is shown, and drops a held update; idempotent.
  void Clear();
  ~Progress();

  // Columns the line may take; longer lines are cut so that "\r" can still
  // reach their start. 0: no limit. ForStderr sets the terminal's width.
  void SetWidth(std::size_t columns) { width_ = columns; }

 private:
  void draw(const std::string& line);

  std::ostream* err_;
  bool enabled_;
  bool shown_ = false;
  std::size_t width_ = 0;
  std::chrono::milliseconds interval_{0};
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> drawnAt_;
  std::optional<std::string> held_;
};

// What a request is waiting for, on standard error when it is a terminal:
// one line at a time, drawn after a progress line that is already there
// and erased back to it, so the progress line is never lost.
void ShowWaitNote(const void* owner, const std::string& text);
// Erases the note if owner drew it; anything else leaves it alone.
void ClearWaitNote(const void* owner);

}  // namespace kestrix::terminal
