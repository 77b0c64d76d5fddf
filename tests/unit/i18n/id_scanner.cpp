/*
 * Walks C++ source text once from front to back and collects the literal text passed to calls of
 * T, with the line on which T stands. Run is the main loop: it steps over comments, literals,
 * numbers and other identifiers, and a lone T hands over to callArgument, which joins adjacent
 * literals through readLiteral. These methods share the cursor i_, and Run resumes wherever the
 * last of them left it. Escaped goes the other way and turns an id back into literal form.
 */
#include "id_scanner.hpp"

#include <cctype>
#include <cstdio>
#include <optional>

#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace i18n_test {
namespace {

// The cast matters for UTF-8 bytes: where char is signed they are negative, and passing a negative
// value other than EOF to the cctype functions is undefined.
bool identStart(char c) { return c == '_' || std::isalpha(static_cast<unsigned char>(c)); }
bool identChar(char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  // Keeps a reference, not a copy, so the source text must outlive the Lexer.
  explicit Lexer(const std::string& s) : s_(s) {}

  std::vector<FoundId> Run() {
    std::vector<FoundId> found;
    while (i_ < s_.size()) {
      // Comments and literals go first, so a T written inside one is never taken for a call.
      if (skipCommentOrLiteral()) continue;
      char c = s_[i_];
      if (identStart(c)) {
        std::size_t start = i_;
        while (i_ < s_.size() && identChar(s_[i_])) ++i_;
        // A literal prefix (u8"", R"()", L'') belongs to the literal after it.
        if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
          std::string prefix = s_.substr(start, i_ - start);
          if (prefix == "R" || prefix == "u8R" || prefix == "LR" || prefix == "uR" || prefix == "UR" ||
              prefix == "u8" || prefix == "L" || prefix == "u" || prefix == "U") {
            // Goes back to the prefix, because readLiteral has to see an R itself to choose raw
            // string rules.
            i_ = start;
            readLiteral();
            continue;
          }
        }
        // The whole identifier is compared, so MT, Tx and T_ do not match, while vc::T does
        // because the colons end the identifier before it.
        if (i_ - start == 1 && s_[start] == 'T') {
          int line = lineOf(start);
          // When there is no id, the cursor stays where callArgument stopped. In T(T("x")) the
          // outer call fails at the inner T, and the loop then finds that one.
          if (auto id = callArgument()) found.push_back({line, *id});
        }
        continue;
      }
      // Without this branch the quote in 1'000 would open a character literal and the code after
      // it would be misread.
      if (std::isdigit(static_cast<unsigned char>(c))) {
        // A number, digit separators (1'000) included.
        while (i_ < s_.size() && (identChar(s_[i_]) || s_[i_] == '.' || s_[i_] == '\'')) ++i_;
        continue;
      }
      ++i_;
    }
    return found;
  }

 private:
  // After "T": blanks, "(", then one or more adjacent literals ending at "," or ")".
  std::optional<std::string> callArgument() {
    skipSpace();
    if (i_ >= s_.size() || s_[i_] != '(') return std::nullopt;
    ++i_;
    std::string id;
    bool any = false;
    for (;;) {
      skipSpace();
      if (!atStringLiteral()) break;
      auto part = readLiteral();
      if (!part) return std::nullopt;
      id += *part;
      any = true;
    }
    // What follows the last literal decides: in T("a" + name) the plus sign rejects the call,
    // since "a" is only part of the id.
    if (!any || i_ >= s_.size() || (s_[i_] != ',' && s_[i_] != ')')) return std::nullopt;
    return id;
  }

  bool atStringLiteral() const {
    // Looks ahead with its own index, so the cursor still stands at the prefix when readLiteral is
    // called. Wide, UTF-16 and UTF-32 literals are refused.
    std::size_t j = i_;
    while (j < s_.size() && identChar(s_[j])) ++j;
    if (j >= s_.size() || s_[j] != '"') return false;
    std::string prefix = s_.substr(i_, j - i_);
    return prefix.empty() || prefix == "R" || prefix == "u8" || prefix == "u8R";
  }

  void skipSpace() {
    while (i_ < s_.size()) {
      if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
        ++i_;
      } else if (s_.compare(i_, 2, "//") == 0 || s_.compare(i_, 2, "/*") == 0) {
        skipCommentOrLiteral();
      } else {
        break;
      }
    }
  }

  // Needs i_ inside the source. Returns true when it moved the cursor; a line comment ends before
  // its newline, which the caller then skips as ordinary text.
  bool skipCommentOrLiteral() {
    if (s_.compare(i_, 2, "//") == 0) {
      std::size_t end = s_.find('\n', i_);
      i_ = end == std::string::npos ? s_.size() : end;
      return true;
    }
    if (s_.compare(i_, 2, "/*") == 0) {
      std::size_t end = s_.find("*/", i_ + 2);
      i_ = end == std::string::npos ? s_.size() : end + 2;
      return true;
    }
    if (s_[i_] == '"' || s_[i_] == '\'') {
      readLiteral();
      return true;
    }
    return false;
  }

  // Reads a string or character literal with any prefix; the decoded text,
  // or nothing when it is unterminated.
  std::optional<std::string> readLiteral() {
    bool raw = false;
    while (i_ < s_.size() && identChar(s_[i_])) {
      if (s_[i_] == 'R') raw = true;
      ++i_;
    }
    char quote = s_[i_++];
    std::string out;
    if (raw && quote == '"') {
      std::size_t paren = s_.find('(', i_);
      if (paren == std::string::npos) return finish();
      // A raw string ends only at its own delimiter: R"x(...)x" is closed by )x", so a plain quote
      // or parenthesis inside is kept as text. No escapes are decoded here.
      std::string close = ")" + s_.substr(i_, paren - i_) + "\"";
      std::size_t end = s_.find(close, paren + 1);
      if (end == std::string::npos) return finish();
      out = s_.substr(paren + 1, end - paren - 1);
      i_ = end + close.size();
      return out;
    }
    while (i_ < s_.size() && s_[i_] != quote) {
      // An ordinary literal cannot span lines. The cursor stays on the newline, so scanning goes
      // on with the next line instead of giving up on the rest of the source.
      if (s_[i_] == '\n') return std::nullopt;
      if (s_[i_] != '\\') {
        out += s_[i_++];
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return finish();
      char e = s_[i_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'v':
          out += '\v';
          break;
        case '\n':
          break;  // line continuation
        case 'x': {
          // Takes as many hex digits as follow, as C++ does, and keeps the low byte: \x41 is 4 *
          // 16 + 1 = 65, the letter A.
          unsigned long v = 0;
          while (i_ < s_.size() && hexValue(s_[i_]) >= 0) v = v * 16 + static_cast<unsigned long>(hexValue(s_[i_++]));
          out += static_cast<char>(v & 0xFF);
          break;
        }
        case 'u':
        case 'U': {
          int digits = e == 'u' ? 4 : 8;
          unsigned long v = 0;
          for (int k = 0; k < digits && i_ < s_.size() && hexValue(s_[i_]) >= 0; ++k) {
            v = v * 16 + static_cast<unsigned long>(hexValue(s_[i_++]));
          }
          kestrix::utf8::Append(out, static_cast<char32_t>(v));
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            // The first digit is already in v, so at most two more are read: \101 gives 1, 8, then
            // 65, the letter A.
            for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) {
              v = v * 8 + static_cast<unsigned>(s_[i_++] - '0');
            }
            out += static_cast<char>(v & 0xFF);
          } else {
            out += e;  // \" \' \\ \?
          }
      }
    }
    if (i_ >= s_.size()) return finish();
    ++i_;
    return out;
  }

  // Moves the cursor to the end, which also ends the loop in Run: after a literal that never
  // closes, the remaining text cannot be told apart from its contents.
  std::optional<std::string> finish() {
    i_ = s_.size();
    return std::nullopt;
  }

  // Counts on from the previous call, so the source is scanned for newlines only once. Positions
  // must not decrease between calls; an earlier one would get the line of the later one.
  int lineOf(std::size_t pos) {
    for (; lineScan_ < pos; ++lineScan_) {
      if (s_[lineScan_] == '\n') ++line_;
    }
    return line_;
  }

  const std::string& s_;
  std::size_t i_ = 0;
  std::size_t lineScan_ = 0;
  int line_ = 1;
};

}  // namespace

std::vector<FoundId> ScanIds(const std::string& source) { return Lexer(source).Run(); }

std::string Escaped(const std::string& id) {
  std::string out = "\"";
  // Unsigned, so the bytes of UTF-8 characters are above 0x20 and pass through unchanged instead
  // of being written as hex escapes.
  for (unsigned char c : id) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace i18n_test
