#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <utility>

#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

namespace kestrix::terminal {
namespace {

constexpr const char* kClearToEnd = "\x1b[K";

// Cuts at a character boundary so that the line fits in `columns`.
std::string fitWidth(const std::string& text, std::size_t columns) {
  if (columns == 0 || VisibleWidth(text) <= columns) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (VisibleWidth(text.substr(0, next)) > columns) break;
    end = next;
  }
  return text.substr(0, end);
}

std::size_t stderrColumns() {
  winsize size{};
  // The last column is left free: some terminals wrap when it is written.
  if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1u;
  return 0;
}

// The one status line of standard error: the progress text drawn there and
// the wait note after it, so that either can be redrawn without the other.
struct StatusLine {
  std::mutex mu;
  std::string progress;
  const void* noteOwner = nullptr;
  std::string note;

  void draw(std::size_t columns) {
    std::string text = progress;
    if (!note.empty()) text += (text.empty() ? "" : "  ") + note;
    std::cerr << '\r' << fitWidth(Shown(text), columns) << kClearToEnd << std::flush;
  }
};

StatusLine& statusLine() {
  static auto* line = new StatusLine;  // never destroyed: a transfer may still end at exit
  return *line;
}

bool stderrIsTerminal() {
  static const bool terminal = ::isatty(2) == 1;
  return terminal;
}

}  // namespace

void ShowWaitNote(const void* owner, const std::string& text) {
  if (!stderrIsTerminal() || owner == nullptr || text.empty()) return;
  StatusLine& line = statusLine();
  std::lock_guard<std::mutex> lock(line.mu);
  if (line.noteOwner == owner && line.note == text) return;
  line.noteOwner = owner;
  line.note = text;
  line.draw(stderrColumns());
}

void ClearWaitNote(const void* owner) {
  if (!stderrIsTerminal()) return;
  StatusLine& line = statusLine();
  std::lock_guard<std::mutex> lock(line.mu);
  if (line.noteOwner != owner || owner == nullptr) return;
  line.noteOwner = nullptr;
  line.note.clear();
  line.draw(stderrColumns());
}

Progress::Progress(std::ostream& err, bool enabled) : err_(&err), enabled_(enabled) {}

Progress Progress::ForStderr() {
  bool terminal = ::isatty(2) == 1;
  Progress progress(std::cerr, terminal);
  if (terminal && stderrColumns() > 0) progress.SetWidth(stderrColumns());
  return progress;
}

Progress::Progress(Progress&& other) noexcept
    : err_(other.err_),
      enabled_(other.enabled_),
      shown_(other.shown_),
      width_(other.width_),
      interval_(other.interval_),
      clock_(std::move(other.clock_)),
      drawnAt_(other.drawnAt_),
      held_(std::move(other.held_)) {
  other.enabled_ = false;
  other.shown_ = false;
  other.held_.reset();
}

Progress& Progress::operator=(Progress&& other) noexcept {
  if (this != &other) {
    try {
      Clear();
    } catch (...) {
      // As in the destructor: a noexcept operation must not let a stream's throw out.
    }
    err_ = other.err_;
    enabled_ = other.enabled_;
    shown_ = other.shown_;
    width_ = other.width_;
    interval_ = other.interval_;
    clock_ = std::move(other.clock_);
    drawnAt_ = other.drawnAt_;
    held_ = std::move(other.held_);
    other.enabled_ = false;
    other.shown_ = false;
    other.held_.reset();
  }
  return *this;
}

void Progress::Throttle(std::chrono::milliseconds interval, Clock clock) {
  interval_ = interval;
  clock_ = std::move(clock);
}

void Progress::Update(const std::string& line) {
  if (!enabled_) return;
  if (interval_.count() > 0 && clock_) {
    const auto now = clock_();
    if (drawnAt_ && now - *drawnAt_ < interval_) {
      held_ = line;
      return;
    }
    drawnAt_ = now;
  }
  draw(line);
}

void Progress::Flush() {
  if (!enabled_ || !held_) return;
  if (clock_) drawnAt_ = clock_();
  const std::string line = std::move(*held_);
  draw(line);
}

void Progress::draw(const std::string& line) {
  held_.reset();
  if (err_ == &std::cerr) {
    // The wait note, if one is up, stays after the new text.
    StatusLine& status = statusLine();
    std::lock_guard<std::mutex> lock(status.mu);
    status.progress = line;
    status.draw(width_);
  } else {
    *err_ << '\r' << fitWidth(Shown(line), width_) << kClearToEnd << std::flush;
  }
  shown_ = true;
}

void Progress::Clear() {
  held_.reset();
  if (!enabled_ || !shown_) return;
  if (err_ == &std::cerr) {
    StatusLine& status = statusLine();
    std::lock_guard<std::mutex> lock(status.mu);
    status.progress.clear();
    status.draw(width_);
  } else {
    *err_ << '\r' << kClearToEnd << std::flush;
  }
  shown_ = false;
}

Progress::~Progress() {
  try {
    Clear();
  } catch (...) {
    // A stream that throws while the program unwinds must not end it.
  }
}

}  // namespace kestrix::terminal
