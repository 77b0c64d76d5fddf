#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

namespace kestrix::trace {
namespace {

// A line logger without prefix or time stamp on one descriptor. Entries are
// written whole under a lock so that concurrent tasks never split a line.
class loggerImpl : public PrinterCloser {
 public:
  loggerImpl(int fd, bool ownsFd) : fd_(fd), ownsFd_(ownsFd), terminal_(::isatty(fd) == 1) {}
  ~loggerImpl() override {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
  }

  void Print(const std::string& entry) override {
    output(entry.empty() || entry.back() != '\n' ? entry + "\n" : entry);
  }
  void Println(const std::string& entry) override { output(entry + "\n"); }

  std::string Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Standard error stays open: the process may still need to report.
    if (!ownsFd_ || fd_ < 0) return "";
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? "" : std::string(std::strerror(errno));
  }

 private:
  void output(const std::string& entry) {
    // Entries carry service text; a terminal must not take it as commands.
    const std::string text = terminal_ ? kestrix::terminal::Shown(entry, kestrix::terminal::Layout::Lines) : entry;
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return;
    std::size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(fd_, text.data() + off, text.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // write errors of trace entries are ignored
      off += static_cast<std::size_t>(n);
    }
  }

  std::mutex mutex_;
  int fd_;
  bool ownsFd_;
  bool terminal_;
};

std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::mutex globalMutex;

std::shared_ptr<Printer>& global() {
  static std::shared_ptr<Printer> logger = std::make_shared<NullLogger>();
  return logger;
}

}  // namespace

std::shared_ptr<Printer> NewLogger(const std::string& setting) {
  std::string choice = lower(setting);
  if (choice.empty() || choice == "false") return std::make_shared<NullLogger>();
  if (choice == "true") return std::make_shared<loggerImpl>(2, false);
  return NewFileLogger(setting);
}

std::shared_ptr<PrinterCloser> NewFileLogger(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) return std::make_shared<loggerImpl>(fd, true);
  std::string cause = std::strerror(errno);
  auto logger = std::make_shared<loggerImpl>(2, false);
  logger->Print("An error occurred when creating log file '" + path + "':\nopen " + path + ": " + cause + "\n\n");
  return logger;
}

Printer& Logger() { return *LoggerPtr(); }

std::shared_ptr<Printer> LoggerPtr() {
  std::lock_guard<std::mutex> lock(globalMutex);
  return global();
}

void SetLogger(std::shared_ptr<Printer> logger) {
  std::lock_guard<std::mutex> lock(globalMutex);
  global() = logger ? std::move(logger) : std::make_shared<NullLogger>();
}

}  // namespace kestrix::trace
