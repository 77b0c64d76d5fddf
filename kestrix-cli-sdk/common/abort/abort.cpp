#include "kestrix-cli-sdk/common/abort/abort.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

namespace kestrix {
namespace {

// A message such as "3" or "-1" is how a handler asks for a given status.
bool parseDecimal(const std::string& text, int& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int HandleAbort(const Abort& abort, std::ostream& out) {
  switch (abort.kind) {
    case Abort::Kind::Quiet:
      return 1;
    case Abort::Kind::Status:
      return abort.status;
    case Abort::Kind::Message: {
      int status = 0;
      if (parseDecimal(abort.message, status)) return status;
      if (abort.message == kQuietAbortText) return 1;
      out << abort.message << "\n";
      out.flush();
      return 1;
    }
  }
  return 1;
}

void ExitProcess(int status) {
  // Output lost to a full disk or a closed pipe is a failure, never a
  // silent success: the check comes after the last flush.
  std::cout.flush();
  bool lost = std::cout.fail();
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) lost = true;
  int cause = errno;
  if (lost) {
    std::cerr << "Error: could not write to standard output"
              << (cause != 0 ? std::string(": ") + std::strerror(cause) : "") << std::endl;
    if (status == 0) status = 1;
  }
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  std::exit(status);  // keeps the leak check
#else
  // Every file the process writes is complete and closed by now; the
  // libraries' exit-time clean-up would only cost each command time.
  _exit(status);
#endif
}

}  // namespace kestrix
