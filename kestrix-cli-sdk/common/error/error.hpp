#pragma once
// Failures below the UI travel as values, never printed where they arise.
#include <string>
#include <utility>

namespace kestrix {

class Error {
 public:
  // Kinds that callers must tell apart; everything else is Other.
  // InvalidText: input that is not UTF-8 where only UTF-8 can travel on.
  enum class Code { Other, NotExist, PathNotFound, InvalidText };

  Error() = default;
  explicit Error(std::string message, Code code = Code::Other)
      : message_(std::move(message)), code_(code), set_(true) {}
  explicit operator bool() const { return set_; }
  const std::string& message() const { return message_; }
  Code code() const { return code_; }

 private:
  std::string message_;
  Code code_ = Code::Other;
  bool set_ = false;
};

template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace kestrix
