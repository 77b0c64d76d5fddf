#pragma once
// Process-wide destination for diagnostic lines.
#include <memory>
#include <string>

namespace kestrix::trace {

class Printer {
 public:
  virtual ~Printer() = default;
  // One entry each; a line feed is added when the entry lacks one.
  virtual void Print(const std::string& entry) = 0;
  virtual void Println(const std::string& entry) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  // Empty text on success, else the close error.
  virtual std::string Close() = 0;
};

class PrinterCloser : public Printer, public Closer {};

class NullLogger : public Printer {
 public:
  void Print(const std::string&) override {}
  void Println(const std::string&) override {}
};

std::shared_ptr<Printer> NewLogger(const std::string& setting);
std::shared_ptr<PrinterCloser> NewFileLogger(const std::string& path);

// The process-wide logger; a NullLogger until SetLogger is called at start.
Printer& Logger();
std::shared_ptr<Printer> LoggerPtr();
void SetLogger(std::shared_ptr<Printer> logger);

}  // namespace kestrix::trace
