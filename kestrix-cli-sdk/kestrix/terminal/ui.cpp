/*
 * Talks to the user on a terminal: prints lines, asks questions, reads passwords without echo, and
 * ends a failed command. The other questions are built on Ask, which trims the answer and gives an
 * empty string when there is none, and messages go through Say, which writes a line at a time
 * under a mutex. The failing methods print first and then leave by the exception PanicQuietly
 * throws, so their callers never get control back. One shared UI is kept in stdUI(), made on first
 * use or by InitStdUI, and can be replaced by SetStdUI.
 */
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <mutex>
#include <string>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"
#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"

namespace kestrix::terminal {
namespace {

// For a text of blanks alone, b ends up at the end and e at the start, so the comparison yields an
// empty string instead of a reversed range.
std::string trimSpace(const std::string& s) {
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto b = std::find_if_not(s.begin(), s.end(), isSpace);
  auto e = std::find_if_not(s.rbegin(), s.rend(), isSpace).base();
  return b < e ? std::string(b, e) : std::string();
}

std::string toLower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
  // UTF-8 text can be where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Echo stays off only while the answer is typed; the mode read first is put
// back on every way out, exceptions included.
class EchoOff {
 public:
  // Changes nothing itself; the caller passes the mode it read before switching echo off, and the
  // destructor restores it.
  explicit EchoOff(const termios& saved) : saved_(saved) {}
  ~EchoOff() { ::tcsetattr(0, TCSANOW, &saved_); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_;
};

class terminalUI : public UI {
 public:
  terminalUI(std::istream& in, std::ostream& out, bool terminal) : in_(in), out_(out), terminal_(terminal) {}

  std::string Ask(const std::string& prompt) override {
    std::cout << "\n" << prompt << PromptColor(">") << " ";
    std::cout.flush();
    std::string line;
    // getline also succeeds on a last line without a line feed, hence the eof test: "yes" followed
    // by end of input is not taken as an answer. The state is cleared so that a later question can
    // try to read again.
    if (!std::getline(in_, line) || in_.eof()) {
      // End of input, also after part of a line: no answer.
      in_.clear();
      return "";
    }
    return trimSpace(line);
  }

  std::string AskForPassword(const std::string& prompt) override {
    termios saved{};
    // Fails when standard input is not a terminal; the result is then empty and no prompt is
    // printed.
    if (::tcgetattr(0, &saved) != 0) return "";
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    struct SayEmptyLine {
      UI& ui;
      ~SayEmptyLine() { ui.Say(""); }
    };
    // Destruction order: the empty line first, then the mode comes back.
    EchoOff restore(saved);
    // The Enter that ends the answer is not echoed either, so this line moves the cursor on, also
    // when Ask throws.
    SayEmptyLine newline{*this};
    if (::tcsetattr(0, TCSANOW, &quiet) != 0) return "";
    return Ask(prompt);
  }

  bool Confirm(const std::string& prompt) override {
    // End of input gives an empty answer, which counts as no.
    std::string answer = toLower(Ask(prompt));
    return answer == "y" || answer == "yes";
  }

  bool ConfirmWithDefault(bool defaultValue, const std::string& prompt) override {
    std::string answer = Ask(prompt);
    // Only an empty answer takes the default; "maybe" is a no even when the default is true.
    if (answer.empty()) return defaultValue;
    answer = toLower(answer);
    return answer == "y" || answer == "yes";
  }

  [[noreturn]] void FailWithUsage(const std::string& optionHelp) override {
    Say(FailureColor("FAILED"));
    Say("Incorrect Usage.\n");
    out_ << optionHelp;
    // Ends the help's last line if it has no line feed of its own, and otherwise leaves a blank
    // line.
    Say("");
    PanicQuietly();
  }

  [[noreturn]] void Failed(const std::string& message) override {
    Say(FailureColor("FAILED"));
    Say(message);
    Say("");
    // The failure is also logged, and this has to come before PanicQuietly, which does not return.
    trace::Logger().Print("FAILED");
    trace::Logger().Print(message);
    PanicQuietly();
  }

  // The qualified name binds to this class's Failed without virtual dispatch.
  [[noreturn]] void FailedOnError(const std::string& error) override { terminalUI::Failed(error); }

  void Ok() override { Say(SuccessColor("OK")); }

  void Prompt(const std::string& message) override { Say(PromptColor(message)); }

  void Say(const std::string& message) override {
    std::string line = message + "\n";
    {
      // One write per line, so lines of side-by-side tasks do not mix.
      std::lock_guard<std::mutex> lock(mutex_);
      out_.write(line.data(), static_cast<std::streamsize>(line.size()));
      out_.flush();
    }
  }

  int SelectOne(const std::vector<std::string>& choices, const std::string& prompt) override {
    Say("");
    Say(prompt);
    for (std::size_t i = 0; i < choices.size(); ++i) Say(std::to_string(i + 1) + ". " + choices[i]);
    for (;;) {
      std::string answer = Ask("");
      Say("");
      // An empty answer, end of input included, leaves the loop with -1; without this a closed
      // input would ask forever.
      if (answer.empty()) return -1;
      long long n = 0;
      bool number = parseWhole(answer, n);
      if (!number || n < 1 || n > static_cast<long long>(choices.size())) {
        Say("The selection was invalid. Try again.");
        continue;
      }
      // Choices are shown from 1 but returned from 0: the answer "2" gives 1.
      return static_cast<int>(n - 1);
    }
  }

  std::unique_ptr<kestrix::terminal::Table> Table(const std::vector<std::string>& headers) override {
    // The table keeps a reference to out_, so the stream must outlive it.
    return std::make_unique<PrintableTable>(out_, headers, terminal_);
  }

  void Warn(const std::string& message) override { Say(WarningColor(message)); }

  std::ostream& Writer() override { return out_; }

 private:
  static bool parseWhole(const std::string& s, long long& out) {
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Eighteen digits stay below the limit of long long, about 9.2e18, so the sum below cannot
    // overflow. A lone sign is refused as well.
    if (i == s.size() || s.size() - i > 18) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = neg ? -v : v;
    return true;
  }

  std::istream& in_;
  std::ostream& out_;
  bool terminal_;
  std::mutex mutex_;
};

std::unique_ptr<UI>& stdUI() {
  static std::unique_ptr<UI> ui;
  return ui;
}

}  // namespace

std::unique_ptr<UI> NewUI(std::istream& in, std::ostream& out, bool terminal) {
  return std::make_unique<terminalUI>(in, out, terminal);
}

// Creates the UI only when none is set, also after SetStdUI was given null. It does not set up
// colour; InitStdUI does.
UI& StdUI() {
  auto& ui = stdUI();
  if (!ui) ui = NewUI(std::cin, std::cout, StdoutIsTerminal());
  return *ui;
}

// Destroys the UI held before, so a reference obtained earlier from StdUI() must not be used
// afterwards; the same holds for SetStdUI.
void InitStdUI() {
  stdUI() = NewUI(std::cin, std::cout, StdoutIsTerminal());
  InitColorSupport();
}

void SetStdUI(std::unique_ptr<UI> ui) { stdUI() = std::move(ui); }

// Throwing instead of exiting lets destructors run on the way out, such as the one that restores
// the terminal mode.
void PanicQuietly() { throw kestrix::Abort::Quiet(); }

}  // namespace kestrix::terminal
