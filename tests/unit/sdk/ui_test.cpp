/*
 * Checks the terminal UI: messages, colours, table layout, questions and password input. Most
 * tests build a Fixture, feed it input as a string and compare the exact output, with ColorScope
 * fixing the process-wide colour setting for the duration. Question prompts go to standard output
 * and not to the UI's own stream, so those tests add a CaptureFd. The password tests depend on
 * descriptor 0, which one of them replaces with a pseudo-terminal.
 */
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>

#include <sstream>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"
#include "temp_home.hpp"

namespace {

namespace term = kestrix::terminal;

// Colour is one setting for the whole process, so the previous value is put back even when a
// failed assertion leaves the test early.
class ColorScope {
 public:
  explicit ColorScope(bool on) : was_(term::ColorEnabled()) { term::SetColorEnabled(on); }
  ~ColorScope() { term::SetColorEnabled(was_); }

 private:
  bool was_;
};

// The streams are declared before the UI because it is built on them, and they are destroyed after
// it.
struct Fixture {
  std::istringstream in;
  std::ostringstream out;
  std::unique_ptr<term::UI> ui;
  explicit Fixture(const std::string& input = "") : in(input), ui(term::NewUI(in, out)) {}
};

TEST(UI, FailedWithoutColourPrintsThreeLinesAndAbortsQuietly) {
  ColorScope colour(false);
  Fixture f;
  try {
    f.ui->Failed("msg");
    FAIL() << "Failed returned";
  } catch (const kestrix::Abort& abort) {
    EXPECT_EQ(abort.kind, kestrix::Abort::Kind::Quiet);
    std::ostringstream rest;
    // A quiet abort has already shown its message, so HandleAbort adds nothing and just returns
    // the exit code 1.
    EXPECT_EQ(kestrix::HandleAbort(abort, rest), 1);
    EXPECT_EQ(rest.str(), "");
  }
  EXPECT_EQ(f.out.str(), "FAILED\nmsg\n\n");
}

TEST(UI, FailedWritesTheTraceLogger) {
  ColorScope colour(true);
  sdk_test::TempHome home;
  std::string file = home.path() + "/trace.log";
  kestrix::trace::SetLogger(kestrix::trace::NewLogger(file));
  Fixture f;
  // The percent sign must come out as it is: the message is text, not a format string.
  EXPECT_THROW(f.ui->FailedOnError("50% done"), kestrix::Abort);
  // The global logger is reset before the home is removed, so that later tests do not trace into a
  // file of this one.
  kestrix::trace::SetLogger(kestrix::trace::NewLogger(""));
  EXPECT_EQ(f.out.str(), "\x1b[1;31mFAILED\x1b[0m\n50% done\n\n");
  // The trace gets the words without colour codes and without the empty line shown on screen.
  EXPECT_EQ(sdk_test::ReadAll(file), "FAILED\n50% done\n");
}

TEST(UI, FailWithUsage) {
  ColorScope colour(false);
  Fixture f;
  EXPECT_THROW(f.ui->FailWithUsage("Usage of plugin_command:\n  -n string\n"), kestrix::Abort);
  // The usage text brings its own final line feed and one more is added, which leaves a single
  // empty line at the end.
  EXPECT_EQ(f.out.str(), "FAILED\nIncorrect Usage.\n\nUsage of plugin_command:\n  -n string\n\n");
}

TEST(UI, ColouredWords) {
  ColorScope colour(true);
  Fixture f;
  f.ui->Ok();
  EXPECT_EQ(f.out.str(), "\x1b[1;32mOK\x1b[0m\n");
  // Empties the buffer so that the next comparison covers just the three calls that follow.
  f.out.str("");
  f.ui->Warn("careful");
  f.ui->Prompt("p");
  f.ui->Say("100% %s %d");
  EXPECT_EQ(f.out.str(), "\x1b[1;35mcareful\x1b[0m\n\x1b[1;36mp\x1b[0m\n100% %s %d\n");
  EXPECT_EQ(term::CommandColor("kestrix api"), "\x1b[1;33mkestrix api\x1b[0m");
  EXPECT_EQ(term::HeaderColor("h"), "\x1b[1;38mh\x1b[0m");
}

TEST(UI, NoColourLeavesTextAlone) {
  ColorScope colour(false);
  Fixture f;
  f.ui->Ok();
  f.ui->Warn("w");
  EXPECT_EQ(f.out.str(), "OK\nw\n");
  EXPECT_EQ(term::FailureColor("x"), "x");
}

TEST(Colour, ChoiceFromEnvironment) {
  // Standard output of a test is a file or pipe, not a terminal.
  sdk_test::CaptureFd stdoutToFile(1);
  // InitColorSupport changes the shared setting, and this puts the earlier one back when the test
  // ends.
  ColorScope keep(false);
  struct Case {
    const char* value;
    bool on;
  };
  // With output that is not a terminal, the exact word "true" is what turns colour on; "TRUE", an
  // empty value and an unset variable all leave it off.
  for (Case c :
       {Case{"true", true}, Case{"false", false}, Case{"TRUE", false}, Case{"", false}, Case{nullptr, false}}) {
    sdk_test::ScopedEnv env("KESTRIX_COLOR", c.value);
    term::InitColorSupport();
    EXPECT_EQ(term::ColorEnabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(Colour, Decolorize) {
  EXPECT_EQ(term::Decolorize("\x1b[1;32mOK\x1b[0m"), "OK");
  // K and | end a sequence just as m does, and the ending character is removed with it.
  EXPECT_EQ(term::Decolorize("a\x1b[Kb\x1b[31|c"), "abc");
  // Three digits in a row are more than a sequence may have, so the text stays whole.
  EXPECT_EQ(term::Decolorize("\x1b[123mx"), "\x1b[123mx");
  EXPECT_EQ(term::Decolorize("plain"), "plain");
  EXPECT_EQ(term::Decolorize("\x1b[mx\x1b[7Ky"), "xy");
  // A semicolon needs digits on both sides, here and in the next case.
  EXPECT_EQ(term::Decolorize("\x1b[1;mx"), "\x1b[1;mx");
  EXPECT_EQ(term::Decolorize("\x1b[;5mx"), "\x1b[;5mx");
  EXPECT_EQ(term::Decolorize("\x1b[12;345mx"), "\x1b[12;345mx");
  // Removal is a single pass: taking out the inner sequence brings an escape and a bracket
  // together, and that new pair is left alone.
  EXPECT_EQ(term::Decolorize("\x1b\x1b[0m["), "\x1b[");
}

TEST(Colour, VisibleWidth) {
  EXPECT_EQ(term::VisibleWidth("abc"), 3u);
  EXPECT_EQ(term::VisibleWidth("名前"), 4u);              // three-byte characters count two
  EXPECT_EQ(term::VisibleWidth("é"), 1u);                 // two bytes
  EXPECT_EQ(term::VisibleWidth("\xF0\x9F\x98\x80"), 1u);  // four bytes
  EXPECT_EQ(term::VisibleWidth(""), 0u);
  // Long texts: ASCII runs, characters across eight-byte steps, malformed sequences.
  const std::pair<std::string, std::size_t> longer[] = {
      {"abcdefghijklmnopq", 17},
      {"abcdefg名前abcdefgh", 19},
      {"abcdefgé\xF0\x9F\x98\x80"
       "abcdefgh",
       17},
      {"abcdefg\xE5\x90"
       "abcdefgh",
       17},  // a cut three-byte character: one column per byte
      {"abcdefgh\x80\xFF", 10},
  };
  for (const auto& [text, width] : longer) EXPECT_EQ(term::VisibleWidth(text), width) << text;
}

TEST(Table, PadsColumnsAndEndsEachCellWithThreeBlanks) {
  ColorScope colour(false);
  Fixture f;
  auto table = f.ui->Table({"name", "id"});
  table->Add({"a", "bb"});
  table->Print();
  // The first column is 4 wide because of "name", so "a" gets 3 blanks of padding and then the 3
  // that end a cell.
  EXPECT_EQ(f.out.str(), "name   id   \na      bb   \n");
}

TEST(Table, ColouredCellsArePaddedOnTheirPlainText) {
  ColorScope colour(true);
  Fixture f;
  auto table = f.ui->Table({"name", "id"});
  table->Add({"a", "bb"});
  table->Print();
  // Padding stands outside the colour codes and is measured without them, so the columns line up
  // as in the plain table. Of the data cells, the first one in the row is coloured.
  EXPECT_EQ(f.out.str(),
            "\x1b[1;38mname\x1b[0m   \x1b[1;38mid\x1b[0m   \n"
            "\x1b[1;36ma\x1b[0m      bb   \n");
}

TEST(Table, SecondPrintShowsOnlyNewRowsAndWidthsGrow) {
  ColorScope colour(false);
  Fixture f;
  auto table = f.ui->Table({"name", "id"});
  table->Add({"a", "1"});
  table->Print();
  table->Add({"longer-name", "2"});
  // A row may be shorter than the header. "b" is padded to the 11 columns of "longer-name" plus 3
  // blanks, and nothing is printed for the missing cell.
  table->Add({"b"});
  table->Print();
  EXPECT_EQ(f.out.str(),
            "name   id   \n"
            "a      1   \n"
            "longer-name   2   \n"
            "b             \n");
}

TEST(Table, WideCharactersCountTwo) {
  ColorScope colour(false);
  Fixture f;
  auto table = f.ui->Table({"名前", "x"});
  table->Add({"ab", "y"});
  table->Print();
  // Each of the two characters takes 2 columns, so "ab" needs 2 blanks of padding before the usual
  // 3.
  EXPECT_EQ(f.out.str(), "名前   x   \nab     y   \n");
}

TEST(Table, OnATerminalANameCannotForgeARowButPipedCellsStayAsTheyCame) {
  ColorScope colour(false);
  // The line feed would start a made-up row, the carriage return would go back over the line, and
  // the escape sequence and the byte 9b can steer a terminal.
  const std::string forged = "web\nevil   Running   \rx\x1b[2J\x9b";
  for (bool terminal : {true, false}) {
    std::istringstream in;
    std::ostringstream out;
    // The third argument tells the UI whether its output is a terminal; a string stream could not
    // show that by itself.
    auto ui = term::NewUI(in, out, terminal);
    auto table = ui->Table({"name", "state"});
    table->Add({forged, "ok"});
    // Rows gathered apart reach the table the same way.
    term::TableRows rows;
    rows.Add({"a\tb", "\n"});
    table->Add(std::move(rows));
    table->Print();
    if (terminal) {
      const std::string shown = "web\\nevil   Running   \\rx\\e[2J\\x9b";
      // The column is as wide as the escaped name, so "name" with its 4 letters is filled up to
      // that and followed by 3 blanks. The escaped "a\\tb" is also 4 characters long, so the same
      // padding serves both rows.
      const std::string pad(shown.size() - 4 + 3, ' ');
      EXPECT_EQ(out.str(), "name" + pad + "state   \n" + shown + "   ok   \n" + "a\\tb" + pad + "\\n   \n");
    } else {
      // Byte for byte as before: widths count every byte as a column.
      EXPECT_EQ(out.str(), "name" + std::string(forged.size() - 4 + 3, ' ') + "state   \n" + forged + "   ok   \n" +
                               "a\tb" + std::string(forged.size() - 3 + 3, ' ') + "\n   \n");
    }
  }
}

TEST(Ask, TrimsAndReturnsEmptyOnEndOfInput) {
  Fixture f("  yes  \npartial");
  sdk_test::CaptureFd prompt(1);
  EXPECT_EQ(f.ui->Ask("Name"), "yes");
  EXPECT_EQ(f.ui->Ask("Again"), "");  // only part of a line
  EXPECT_EQ(f.ui->Ask("More"), "");
  // Sends out whatever part of the prompt is still buffered in the stream before the capture file
  // is read.
  std::cout.flush();
  EXPECT_EQ(prompt.Text().substr(0, 6), "\nName>");
}

TEST(Ask, ConfirmAndDefault) {
  sdk_test::CaptureFd prompt(1);
  // The answers are used in order: Y, no, Yes, an empty line that takes the default, n, and then
  // the end of input.
  Fixture f("Y\nno\nYes\n\nn\n");
  EXPECT_TRUE(f.ui->Confirm("?"));
  EXPECT_FALSE(f.ui->Confirm("?"));
  EXPECT_TRUE(f.ui->ConfirmWithDefault(false, "?"));
  EXPECT_TRUE(f.ui->ConfirmWithDefault(true, "?"));
  EXPECT_FALSE(f.ui->ConfirmWithDefault(true, "?"));
  EXPECT_TRUE(f.ui->ConfirmWithDefault(true, "?"));  // end of input: the default
}

TEST(SelectOne, RejectsInvalidAnswersUntilAValidOne) {
  ColorScope colour(false);
  sdk_test::CaptureFd prompt(1);
  Fixture f("0\n3\nx\n2\n");
  // 0 and 3 lie outside the two choices and x is no number, so each is refused. The answer 2
  // counts from one, the result from zero, hence 1.
  EXPECT_EQ(f.ui->SelectOne({"first", "second"}, "Pick one"), 1);
  const std::string invalid = "The selection was invalid. Try again.\n";
  EXPECT_EQ(f.out.str(), "\nPick one\n1. first\n2. second\n\n" + invalid + "\n" + invalid + "\n" + invalid + "\n");
}

TEST(SelectOne, EmptyAnswerOrEndOfInputIsMinusOne) {
  sdk_test::CaptureFd prompt(1);
  Fixture empty("\n");
  // An empty line means no choice was made, so it ends the question instead of counting as an
  // invalid answer.
  EXPECT_EQ(empty.ui->SelectOne({"a", "b"}, "Pick"), -1);
  Fixture eof("");
  EXPECT_EQ(eof.ui->SelectOne({"a", "b"}, "Pick"), -1);
}

TEST(AskForPassword, NotATerminalGivesEmptyWithoutPrompt) {
  // The UI looks at descriptor 0 and not at the stream it reads from, so the case cannot be shown
  // when the tests run in a terminal.
  if (::isatty(0)) GTEST_SKIP() << "standard input is a terminal";
  sdk_test::CaptureFd prompt(1);
  Fixture f("secret\n");
  EXPECT_EQ(f.ui->AskForPassword("Password"), "");
  EXPECT_EQ(prompt.Text(), "");
  EXPECT_EQ(f.out.str(), "");
}

// Input that notes whether the terminal on descriptor 0 echoed while it was read.
class EchoProbe : public std::streambuf {
 public:
  explicit EchoProbe(std::string data) : data_(std::move(data)) {}
  bool echoSeenOn = true;
  bool read = false;

 protected:
  int_type underflow() override {
    // The first read hands over all the data at once and samples the mode at that moment; the next
    // one reports the end. The data must not be empty, because its first byte is returned.
    if (!read) {
      termios mode{};
      ::tcgetattr(0, &mode);
      echoSeenOn = (mode.c_lflag & ECHO) != 0;
      read = true;
      setg(data_.data(), data_.data(), data_.data() + data_.size());
      return traits_type::to_int_type(data_[0]);
    }
    return traits_type::eof();
  }

 private:
  std::string data_;
};

TEST(AskForPassword, EchoIsOffWhileReadingAndRestoredAfter) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
  // Descriptor 0 is kept aside so that the pseudo-terminal can take its place and the original can
  // be put back for later tests.
  int savedIn = ::dup(0);
  ::dup2(slave, 0);
  termios before{};
  ::tcgetattr(0, &before);
  ASSERT_TRUE(before.c_lflag & ECHO);

  // The probe supplies the answer while echo is switched on descriptor 0, so one object can both
  // feed the UI and observe the terminal. The blanks around the word check trimming.
  EchoProbe probe(" s3cret \n");
  std::istream in(&probe);
  std::ostringstream out;
  auto ui = term::NewUI(in, out);
  std::string answer;
  {
    sdk_test::CaptureFd prompt(1);
    answer = ui->AskForPassword("Password");
    std::cout.flush();
    EXPECT_EQ(prompt.Text().substr(0, 9), "\nPassword");
  }
  // The mode has to be read while descriptor 0 is still the pseudo-terminal, so this comes before
  // the original is put back.
  termios after{};
  ::tcgetattr(0, &after);
  ::dup2(savedIn, 0);
  ::close(savedIn);
  ::close(slave);
  ::close(master);

  EXPECT_EQ(answer, "s3cret");
  EXPECT_TRUE(probe.read);
  EXPECT_FALSE(probe.echoSeenOn);
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_EQ(out.str(), "\n");  // the empty line after the answer
}

TEST(StdUI, PanicQuietlyThrowsTheQuietAbort) {
  try {
    term::PanicQuietly();
    // Reached just when PanicQuietly returns, which it must not do.
    FAIL();
  } catch (const kestrix::Abort& abort) {
    EXPECT_EQ(abort.kind, kestrix::Abort::Kind::Quiet);
  }
}

TEST(StdUI, CanBeSwapped) {
  // The UI is built on this stream, so the stream is deleted last, after the standard UI has been
  // swapped out.
  auto* in = new std::istringstream("");
  std::ostringstream out;
  term::SetStdUI(term::NewUI(*in, out));
  term::StdUI().Say("through std");
  EXPECT_EQ(out.str(), "through std\n");
  term::SetStdUI(nullptr);
  delete in;
}

}  // namespace
