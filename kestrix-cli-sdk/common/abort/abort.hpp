#pragma once
// The process-wide abort: every way a command ends early is one of these,
// thrown, and mapped to an exit status in exactly one place (HandleAbort).
#include <ostream>
#include <string>

namespace kestrix {

inline constexpr const char* kQuietAbortText = "This shouldn't print anything";

struct Abort {
  enum class Kind { Quiet, Message, Status };
  Kind kind = Kind::Quiet;
  std::string message;  // Kind::Message
  int status = 1;       // Kind::Status

  static Abort Quiet() { return Abort{Kind::Quiet, {}, 1}; }
  static Abort Message(std::string text) { return Abort{Kind::Message, std::move(text), 1}; }
  static Abort Status(int code) { return Abort{Kind::Status, {}, code}; }
};

// Writes what the abort still has to say (only a plain message does) and
// returns the exit status: a status abort or a message that reads as a
// decimal integer gives that integer; the quiet abort and other messages 1.
int HandleAbort(const Abort& abort, std::ostream& out);

// Flushes standard output and error, then ends the process.
[[noreturn]] void ExitProcess(int status);

}  // namespace kestrix
