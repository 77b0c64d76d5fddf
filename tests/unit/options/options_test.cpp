// The option syntax every command shares.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/options.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"

namespace {

using vc::options::FlagSet;
using Words = std::vector<std::string>;

// A set shaped like the command handlers': long and short names sharing a
// target, each kind once.
struct Opts {
  // Needs no initial value, because registering the option writes the default into it.
  std::string name;
  std::int64_t memory = 0;
  bool force = false;
  bool anti = false;
  vc::arrayFlags env;
  FlagSet set;

  // The set keeps the addresses of these members and writes through them while parsing. An Opts
  // must therefore stay where it was made: the set in a copy would still write into the original.
  Opts() {
    set.StringVar(&name, {"name", "n"}, "dflt", "Name of the group");
    set.IntVar(&memory, {"memory", "m"}, 64, "Memory in MB");
    set.BoolVar(&force, {"force", "f"}, false, "Do not ask");
    set.BoolVar(&anti, {"anti"}, false, "Anti-affinity");
    // A list takes no default; it stays empty until the option is given.
    set.ArrayVar(&env, {"env", "e"}, "Environment variable");
  }
};

// The defaults repeat those registered in Opts, so the two have to be changed together.
struct Expect {
  std::string name = "dflt";
  std::int64_t memory = 64;
  bool force = false;
  bool anti = false;
  Words env;
  Words args;
};

struct Case {
  // Also used as the test's name in GoogleTest, so it must be unique in its table and made of
  // letters, digits and underscores only.
  const char* label;
  Words words;
  Expect want;
};
// CTest names the cases by what this prints.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Starts from the defaults and lets f change them, so a row names only what its words should alter
// and the rest is still checked.
Expect with(std::function<void(Expect&)> f) {
  Expect e;
  f(e);
  return e;
}

class OptionSyntax : public ::testing::TestWithParam<Case> {};

// Every field is compared, not only the one a row is about, so an option that writes into the
// wrong target is caught. A refused row stops at the ASSERT, before half-parsed values are
// compared.
TEST_P(OptionSyntax, ParsesValuesAndPositionals) {
  const Case& c = GetParam();
  Opts o;
  kestrix::Error err = o.set.TryParse(c.words);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(o.name, c.want.name);
  EXPECT_EQ(o.memory, c.want.memory);
  EXPECT_EQ(o.force, c.want.force);
  EXPECT_EQ(o.anti, c.want.anti);
  EXPECT_EQ(o.env, c.want.env);
  EXPECT_EQ(o.set.Args(), c.want.args);
}

// Integers take a sign and the C prefixes: 0x100 is 256 and 010 is 8. A value is split off at the
// first "=", so --name=a=b gives "a=b". After a blank the next word is taken whatever it looks
// like, so --name -f sets the name to "-f" and leaves the switch alone.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionSyntax,
    ::testing::Values(
        Case{"defaults", {}, Expect{}}, Case{"long_equals", {"--name=web"}, with([](Expect& e) { e.name = "web"; })},
        Case{"long_blank", {"--name", "web"}, with([](Expect& e) { e.name = "web"; })},
        Case{"single_dash_blank", {"-name", "web"}, with([](Expect& e) { e.name = "web"; })},
        Case{"short_equals_then_positional", {"-n=web", "img"}, with([](Expect& e) {
               // One dash and two dashes mean the same, for short and long names alike. The first
               // word that is no option ends the options.
               e.name = "web";
               e.args = {"img"};
             })},
        Case{"value_may_contain_equals", {"--name=a=b"}, with([](Expect& e) { e.name = "a=b"; })},
        Case{"empty_value_after_equals", {"--name="}, with([](Expect& e) { e.name = ""; })},
        Case{"blank_value_taken_even_with_dash", {"--name", "-f"}, with([](Expect& e) { e.name = "-f"; })},
        Case{"hex", {"-m", "0x100"}, with([](Expect& e) { e.memory = 256; })},
        Case{"hex_upper", {"-m", "0X1F"}, with([](Expect& e) { e.memory = 31; })},
        Case{"octal", {"-m", "010"}, with([](Expect& e) { e.memory = 8; })},
        Case{"zero", {"-m", "0"}, with([](Expect& e) { e.memory = 0; })},
        Case{"negative", {"--memory=-5"}, with([](Expect& e) { e.memory = -5; })},
        Case{"plus_sign", {"--memory", "+12"}, with([](Expect& e) { e.memory = 12; })},
        Case{"negative_hex", {"-m=-0x10"}, with([](Expect& e) { e.memory = -16; })},
        Case{"int64_min", {"-m", "-9223372036854775808"}, with([](Expect& e) { e.memory = INT64_MIN; })},
        Case{"int64_max", {"-m", "9223372036854775807"}, with([](Expect& e) { e.memory = INT64_MAX; })},
        Case{"double_dash_dropped", {"--", "-f", "x"}, with([](Expect& e) {
               // "--" ends the options and is itself dropped, so -f is a plain argument here and
               // force stays false.
               e.args = {"-f", "x"};
             })},
        Case{"double_dash_after_options", {"-f", "--", "--", "y"}, with([](Expect& e) {
               // Only the first "--" is dropped; the second comes after the end of the options and
               // is kept.
               e.force = true;
               e.args = {"--", "y"};
             })},
        Case{"lone_dash_stops_and_stays", {"-", "-f"}, with([](Expect& e) {
               // A lone "-" also ends the options but, unlike "--", stays in the arguments.
               e.args = {"-", "-f"};
             })},
        Case{"option_after_positional_stays_positional", {"web", "-f", "--name=x"}, with([](Expect& e) {
               // Nothing after the first positional is read as an option, so a command's own
               // options can follow an image name untouched.
               e.args = {"web", "-f", "--name=x"};
             })},
        Case{"array_long_and_short_share_list", {"-e", "A=1", "--env", "B=2", "--env=A=1"}, with([](Expect& e) {
               // Both names add to the same list, in the order given, and a repeated value is
               // kept.
               e.env = {"A=1", "B=2", "A=1"};
             })},
        Case{"last_value_wins_across_names", {"--name", "a", "-n", "b", "--name=c", "-n=d"}, with([](Expect& e) {
               // Both names share one target, and each use overwrites the last: a, b, c, then d.
               e.name = "d";
             })},
        Case{"last_int_wins", {"-m", "1", "--memory", "2"}, with([](Expect& e) { e.memory = 2; })},
        Case{"switch_set", {"-f"}, with([](Expect& e) { e.force = true; })},
        Case{"switch_cleared_by_equals_false", {"-f", "--force=false"}, Expect{}},
        Case{"switch_False", {"--force=True", "-f=False"}, Expect{}}, Case{"switch_zero", {"-f", "-f=0"}, Expect{}},
        Case{"switch_T", {"--force=T"}, with([](Expect& e) { e.force = true; })},
        Case{"switch_one", {"--force=1"}, with([](Expect& e) { e.force = true; })},
        Case{"switch_TRUE", {"--force=TRUE"}, with([](Expect& e) { e.force = true; })},
        Case{"switch_followed_by_true_word", {"--anti", "true"}, with([](Expect& e) {
               // A switch takes a value only after "=". Here "true" is a separate word, so it
               // becomes the first positional.
               e.anti = true;
               e.args = {"true"};
             })},
        Case{"mixed_then_positionals",
             {"-n", "web", "-m", "256", "-e", "K=V", "--anti", "img", "cmd", "-x"},
             with([](Expect& e) {
               // -x is not defined, yet it is no error: img has already ended the options.
               e.name = "web";
               e.memory = 256;
               e.env = {"K=V"};
               e.anti = true;
               e.args = {"img", "cmd", "-x"};
             })}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

struct ErrorCase {
  const char* label;
  Words words;
  // Compared in full, so any change to the wording shows up here.
  std::string message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

class OptionErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OptionErrors, ReportsTheProblem) {
  const ErrorCase& c = GetParam();
  Opts o;
  kestrix::Error err = o.set.TryParse(c.words);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), c.message);
}

// Messages name an option with one dash, however many were typed, and without its value:
// --privileged=true is reported as -privileged. A malformed word such as ---name is repeated as
// typed. "needs an argument" comes only when no word is left. 09 is refused because the leading
// zero makes it octal and 9 is no octal digit. -h and --help give kHelpRequested because Opts
// defines neither.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    ::testing::Values(
        ErrorCase{"undefined_single", {"-x"}, "flag provided but not defined: -x"},
        ErrorCase{"undefined_double_with_value", {"--privileged=true"}, "flag provided but not defined: -privileged"},
        ErrorCase{"undefined_after_good_one", {"-f", "--nope", "img"}, "flag provided but not defined: -nope"},
        ErrorCase{"missing_value", {"-n", "web", "--name"}, "flag needs an argument: -name"},
        ErrorCase{"missing_array_value", {"-e"}, "flag needs an argument: -e"},
        ErrorCase{"not_a_number", {"-m", "abc"}, "invalid value \"abc\" for flag -m: invalid syntax"},
        ErrorCase{"empty_number", {"--memory="}, "invalid value \"\" for flag -memory: invalid syntax"},
        ErrorCase{"bad_octal_digit", {"-m", "09"}, "invalid value \"09\" for flag -m: invalid syntax"},
        ErrorCase{"bare_hex_prefix", {"-m", "0x"}, "invalid value \"0x\" for flag -m: invalid syntax"},
        ErrorCase{"trailing_text", {"-m", "12MB"}, "invalid value \"12MB\" for flag -m: invalid syntax"},
        ErrorCase{"too_large",
                  {"-m", "9223372036854775808"},
                  "invalid value \"9223372036854775808\" for flag -m: value out of range"},
        ErrorCase{"too_small",
                  {"-m", "-9223372036854775809"},
                  "invalid value \"-9223372036854775809\" for flag -m: value out of range"},
        ErrorCase{"bad_switch_word", {"--force=yes"}, "invalid boolean value \"yes\" for -force: parse error"},
        ErrorCase{"empty_switch_word", {"-f="}, "invalid boolean value \"\" for -f: parse error"},
        ErrorCase{"three_dashes", {"---name", "x"}, "bad flag syntax: ---name"},
        ErrorCase{"dash_equals", {"-=x"}, "bad flag syntax: -=x"},
        ErrorCase{"help_short", {"-h"}, vc::options::kHelpRequested},
        ErrorCase{"help_long", {"--help"}, vc::options::kHelpRequested},
        ErrorCase{"help_double_dash_h", {"--h"}, vc::options::kHelpRequested},
        ErrorCase{"help_single_dash_long", {"-help", "x"}, vc::options::kHelpRequested}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

// The special help answer is only for sets that do not define the name; once defined, -h is a
// switch like others and parsing goes on to the words after it.
TEST(OptionSet, DefinedHelpOptionIsAnOrdinaryOption) {
  FlagSet set;
  bool help = false;
  set.BoolVar(&help, {"help", "h"}, false, "Show help");
  ASSERT_FALSE(set.TryParse({"-h", "x"}));
  EXPECT_TRUE(help);
  EXPECT_EQ(set.Args(), Words{"x"});
}

// Each variable except the list starts with a value other than its default, so the checks prove
// that registration itself writes it; nothing is parsed here.
TEST(OptionSet, RegistrationSetsDefaultsAndArrayKeepsNothingUntilGiven) {
  FlagSet set;
  std::string s = "junk";
  std::int64_t n = 1;
  bool b = false;
  vc::arrayFlags a;
  set.StringVar(&s, {"s"}, "d", "");
  set.IntVar(&n, {"n"}, -3, "");
  set.BoolVar(&b, {"b"}, true, "");
  set.ArrayVar(&a, {"a"}, "");
  EXPECT_EQ(s, "d");
  EXPECT_EQ(n, -3);
  EXPECT_TRUE(b);
  EXPECT_TRUE(a.empty());
}

// Thrown while registering, before any user input is read, and as a logic_error rather than the
// kestrix::Error that bad words give.
TEST(OptionSet, RedefiningANameIsAProgrammingError) {
  FlagSet set;
  std::string a, b;
  set.StringVar(&a, {"name"}, "", "");
  EXPECT_THROW(set.StringVar(&b, {"name"}, "", ""), std::logic_error);
}

// Names are sorted, and each long or short name has an entry of its own. A switch shows no kind
// and a list shows "value". A string default is quoted, a number is not, and a switch that is off
// or a list shows no default. The Parse tests below expect this same text after their error line.
const char* const kExpectedUsage =
    "Usage of plugin_command:\n"
    "  -anti\n"
    "    \tAnti-affinity\n"
    "  -e value\n"
    "    \tEnvironment variable\n"
    "  -env value\n"
    "    \tEnvironment variable\n"
    "  -f\n"
    "    \tDo not ask\n"
    "  -force\n"
    "    \tDo not ask\n"
    "  -m int\n"
    "    \tMemory in MB (default 64)\n"
    "  -memory int\n"
    "    \tMemory in MB (default 64)\n"
    "  -n string\n"
    "    \tName of the group (default \"dflt\")\n"
    "  -name string\n"
    "    \tName of the group (default \"dflt\")\n";

TEST(OptionSet, UsageListsEveryNameWithHelpAndDefault) {
  Opts o;
  EXPECT_EQ(o.set.Usage(), kExpectedUsage);
}

// The default follows the last line of the help, and each line gets the same indent. A set made
// without a name is listed as plugin_command instead.
TEST(OptionSet, UsageShowsTrueSwitchDefaultAndIndentsMultiLineHelp) {
  FlagSet set("other");
  bool on = false;
  set.BoolVar(&on, {"on"}, true, "first\nsecond");
  EXPECT_EQ(set.Usage(), "Usage of other:\n  -on\n    \tfirst\n    \tsecond (default true)\n");
}

// A bounded integer (our own options) is read in decimal digits only, so a
// leading zero is no octal prefix, and refuses a value outside its range as a
// bad value; the default is never checked.
TEST(OptionSet, BoundedIntegerRefusesValuesOutsideItsRange) {
  // Two messages tell the too-large values apart: 86401 fits an int64 and is "not between 1 and
  // 86400", while 99999999999999999999 does not fit and is "value out of range". A minus sign can
  // be read, so -1 fails on the range, but a plus sign is a syntax error.
  struct Case {
    Words words;
    std::int64_t value;   // when accepted
    const char* problem;  // "" when accepted
  } cases[] = {
      {{}, 0, ""},
      {{"--timeout", "1"}, 1, ""},
      {{"--timeout=86400"}, 86400, ""},
      {{"-timeout", "010"}, 10, ""},
      {{"--timeout=0009"}, 9, ""},
      {{"-timeout", "0x10"}, 0, "invalid value \"0x10\" for flag -timeout: invalid syntax"},
      {{"--timeout=+2"}, 0, "invalid value \"+2\" for flag -timeout: invalid syntax"},
      {{"--timeout", "1e3"}, 0, "invalid value \"1e3\" for flag -timeout: invalid syntax"},
      {{"--timeout", "-"}, 0, "invalid value \"-\" for flag -timeout: invalid syntax"},
      {{"--timeout", "0"}, 0, "invalid value \"0\" for flag -timeout: not between 1 and 86400"},
      {{"--timeout=-1"}, 0, "invalid value \"-1\" for flag -timeout: not between 1 and 86400"},
      {{"--timeout", "86401"}, 0, "invalid value \"86401\" for flag -timeout: not between 1 and 86400"},
      {{"--timeout", "-9223372036854775808"},
       0,
       "invalid value \"-9223372036854775808\" for flag -timeout: not between 1 and 86400"},
      {{"--timeout", "99999999999999999999"},
       0,
       "invalid value \"99999999999999999999\" for flag -timeout: value out of range"},
      {{"--timeout", "2.5"}, 0, "invalid value \"2.5\" for flag -timeout: invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    FlagSet set;
    // Starts at 7 so that the row without words proves the default was written. That default, 0,
    // lies outside 1 to 86400 and is still accepted.
    std::int64_t timeout = 7;
    set.BoundedIntVar(&timeout, {"timeout"}, 0, 1, 86400, "Seconds");
    kestrix::Error err = set.TryParse(c.words);
    if (std::string(c.problem).empty()) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(timeout, c.value);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), c.problem);
    }
  }
}

// A duration (our own options) is seconds alone or numbers with h, m and s
// in that order, decimal digits only, and kept in whole seconds; anything
// else, or a value outside its range, is a bad value naming the forms.
TEST(OptionSet, DurationTakesTheFormsUsersTypeAndRefusesTheRest) {
  // The refusal text is compared in English, so the language is set before any message is made.
  vc::i18n::Init("en_US", vc::i18n::PosixDetector());
  // Syntax errors and values out of range end in this same text, unlike those of the bounded
  // integer, which tell the two apart.
  const std::string forms = ": expected a duration from 1s to 24h, written as 90, 90s, 2m or 1h30m";
  struct Case {
    const char* word;
    std::int64_t seconds;  // -1: refused
  } cases[] = {
      {"90", 90},
      {"90s", 90},
      {"2m", 120},
      {"1h30m", 5400},
      {"010", 10},
      {"0009s", 9},
      {"1h5s", 3605},
      {"1m30s", 90},
      {"24h", 86400},
      {"86400", 86400},
      {"1", 1},
      {"1440m", 86400},
      {"0", -1},
      {"0s", -1},
      {"86401", -1},
      {"24h1s", -1},
      {"1.5m", -1},
      {"2M", -1},
      {"1m30", -1},
      {"30m1h", -1},
      {"1h1h", -1},
      {"1s1m", -1},
      {"+2", -1},
      {"-5", -1},
      {"", -1},
      {"2 m", -1},
      {" 2m", -1},
      {"0x10", -1},
      {"1d", -1},
      {"1ms", -1},
      {"h", -1},
      {"m30s", -1},
      {"99999999999999999999", -1},
      {"9999999999999999h", -1},
  };
  // The range applies to the total: 1440m is 1440 * 60 = 86400 and passes, 24h1s is 86401 and does
  // not. In 9999999999999999h the number itself fits an int64, but times 3600 it is about 3.6e19
  // and does not, so the multiplication must not wrap round into the range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    FlagSet set;
    std::int64_t timeout = 7;
    set.DurationVar(&timeout, {"timeout"}, 0, 1, 86400, "How long");
    EXPECT_EQ(timeout, 0);
    // Joined into one word, so the empty case arrives as "--timeout=", an empty value and not a
    // missing one.
    const kestrix::Error err = set.TryParse({std::string("--timeout=") + c.word});
    if (c.seconds >= 0) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(timeout, c.seconds);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), "invalid value \"" + std::string(c.word) + "\" for flag -timeout" + forms);
    }
  }
  // The default is given as 90 seconds and listed in the form a user would type, 1m30s.
  FlagSet listed;
  std::int64_t timeout = 0;
  listed.DurationVar(&timeout, {"timeout"}, 90, 1, 86400, "How long");
  EXPECT_EQ(listed.Usage(), "Usage of plugin_command:\n  -timeout duration\n    \tHow long (default 1m30s)\n");
}

// The text of a duration reads back as the same seconds, shortest first.
TEST(OptionSet, DurationTextReadsBackAsTheSameSeconds) {
  // The largest units come first and parts that are zero are left out: 3605 is 1h and 5s, with no
  // 0m. Hours are the largest unit, so a day is 24h. Zero alone still needs a part and is written
  // 0s.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "1s"},      {59, "59s"},     {60, "1m"},     {90, "1m30s"},        {3600, "1h"},
      {3605, "1h5s"}, {5400, "1h30m"}, {86400, "24h"}, {86399, "23h59m59s"}, {0, "0s"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(vc::options::DurationText(seconds), text);
    // ParseDuration checks the form but not an option's range, so it reads 0s as 0 although
    // --timeout=0s is refused above.
    EXPECT_EQ(vc::options::ParseDuration(text), std::optional<std::int64_t>(seconds)) << text;
  }
}

// Runs body in a child with stdout and stderr sent to files; returns the
// child's exit status (or -1 when it did not exit normally).
struct ChildRun {
  // Stays -1 when the temporary folder could not be made or a signal ended the child.
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as empty text.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child is needed because a failed Parse is meant to end the whole process. Checks belong in the
// caller, on the returned ChildRun: a failed EXPECT inside body is recorded only in the child and
// would not fail the test.
ChildRun runInChild(const std::function<void()>& body) {
  char dir[] = "/tmp/options_test_XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string outPath = std::string(dir) + "/out", errPath = std::string(dir) + "/err";
  // Text still in the buffers would be copied into the child by fork and could then turn up in its
  // output file as well.
  std::cout.flush();
  std::cerr.flush();
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Replaces the descriptors themselves, so output through the C++ streams, C stdio or plain
    // write all lands in the files.
    dup2(o, 1);
    dup2(e, 2);
    try {
      body();
    } catch (const kestrix::Abort& ended) {
      // Where the plugin object ends every command.
      kestrix::ExitProcess(kestrix::HandleAbort(ended, std::cout));
    }
    // _exit skips the exit handlers and static destructors the child inherited from the test
    // program. It does not flush either, so text that a returning body leaves in a buffer does not
    // reach the file.
    _exit(0);  // Parse returned: the caller sees status 0
  }
  ChildRun r;
  int ws = 0;
  // The files are read only after the child has ended, when its output is complete.
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = readAll(outPath);
  r.err = readAll(errPath);
  // The files go first, because rmdir removes only an empty folder.
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  rmdir(dir);
  return r;
}

// The valid -f before it does not help: the first bad word ends the command. Stdout holds only
// what the command had said itself, and the error line comes before the usage.
TEST(OptionSetParse, UndefinedOptionPrintsErrorAndUsageOnStderrAndExits2) {
  ChildRun r = runInChild([] {
    std::cout << "already said";  // buffered: must come out before the exit
    Opts o;
    o.set.Parse({"-f", "-x", "img"});
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "already said");
  EXPECT_EQ(r.err, std::string("flag provided but not defined: -x\n") + kExpectedUsage);
}

// A value that cannot be read ends the command just as an unknown option does: its message, then
// the usage, both on stderr.
TEST(OptionSetParse, BadValuePrintsItsOwnLine) {
  ChildRun r = runInChild([] {
    Opts o;
    o.set.Parse({"-m", "lots"});
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("invalid value \"lots\" for flag -m: invalid syntax\n") + kExpectedUsage);
}

// Asking for help prints no error line, but the usage still goes to stderr and the status is 2, as
// for a mistake.
TEST(OptionSetParse, HelpRequestPrintsUsageOnlyAndExits2) {
  for (const char* word : {"-h", "-help", "--h", "--help"}) {
    ChildRun r = runInChild([word] {
      Opts o;
      o.set.Parse({word});
    });
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, kExpectedUsage) << word;
  }
}

// Runs without a child, since Parse returns when the words are good. Should it end the command
// instead, GoogleTest would report the escaping Abort as a failure.
TEST(OptionSetParse, GoodWordsReturnNormally) {
  Opts o;
  o.set.Parse({"--name", "web", "img"});
  EXPECT_EQ(o.name, "web");
  EXPECT_EQ(o.set.Args(), Words{"img"});
}

// The option error ends the command where every ending is handled: status 2.
TEST(OptionSetParseDeathTest, EndsWithStatus2AndUsageOnStderr) {
  Opts o;
  EXPECT_EXIT(
      {
        try {
          // Parse throws and does not exit by itself. The Abort has to be caught inside the
          // statement, as an exception that leaves it counts as a failed death test.
          o.set.Parse({"--bogus=1"});
        } catch (const kestrix::Abort& ended) {
          kestrix::ExitProcess(kestrix::HandleAbort(ended, std::cout));
        }
      },
      ::testing::ExitedWithCode(2),
      ::testing::StrEq(std::string("flag provided but not defined: -bogus\n") + kExpectedUsage));
}

}  // namespace
