#pragma once
// The option syntax shared by every command: one or two dashes, values after
// a blank or "=", parsing stops at the first positional word, "-" or "--".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace vc {

// A repeatable option's values, in the order given; long and short names share one list.
using arrayFlags = std::vector<std::string>;

namespace options {

// The error text TryParse returns for -h/-help when no such option is defined.
inline constexpr const char* kHelpRequested = "flag: help requested";

class FlagSet {
 public:
  explicit FlagSet(std::string name = "plugin_command");
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  // Every name in names (without dashes, e.g. {"hostname", "n"}) writes the same target.
  void StringVar(std::string* target, const std::vector<std::string>& names, const std::string& def,
                 const std::string& usage);
  void BoolVar(bool* target, const std::vector<std::string>& names, bool def, const std::string& usage);
  void IntVar(std::int64_t* target, const std::vector<std::string>& names, std::int64_t def, const std::string& usage);
  // For our own options: decimal digits only ("010" is 10; "0x3" and "+2" are bad
  // values), and a value outside least..most is a bad value (the default is not checked).
  // IntVar keeps the described options' reading (0x hexadecimal, leading-0 octal, a sign).
  void BoundedIntVar(std::int64_t* target, const std::vector<std::string>& names, std::int64_t def, std::int64_t least,
                     std::int64_t most, const std::string& usage);
  void ArrayVar(arrayFlags* target, const std::vector<std::string>& names, const std::string& usage);
  // For our own options: a length of time, kept in whole seconds (ParseDuration's forms).
  // A word of no such form, or outside least..most seconds, is a bad value whose problem
  // names the forms and the range (the default is not checked).
  void DurationVar(std::int64_t* seconds, const std::vector<std::string>& names, std::int64_t def, std::int64_t least,
                   std::int64_t most, const std::string& usage);

  // On a bad option or a help request: the error line, "Usage of <name>:" and
  // the listing on standard error, then ends the command with status 2.
  void Parse(const std::vector<std::string>& words);
  // An option error found after parsing (two options that exclude each
  // other): as Parse does with a bad option, problem is the error line.
  [[noreturn]] void Fail(const std::string& problem) const;
  // As Parse, returning the problem instead of ending the process.
  kestrix::Error TryParse(const std::vector<std::string>& words);

  // Positional words after parsing.
  const std::vector<std::string>& Args() const;
  // "Usage of <name>:" and the listing of every option with its help and default.
  std::string Usage() const;

 private:
  struct Impl;
  Impl* impl_;
};

// A length of time as users type it: seconds alone ("90"), or numbers each followed by h, m
// or s, in that order and each unit once ("90s", "2m", "1h30m", "1h5s"). Decimal digits only
// ("010" is 10); no sign, blank, fraction or other unit. None when the word has no such
// form or its seconds pass the int64 range.
std::optional<std::int64_t> ParseDuration(std::string_view word);
// Seconds in the same form, shortest first: 90 -> "1m30s", 86400 -> "24h", 0 -> "0s".
std::string DurationText(std::int64_t seconds);

// Takes a boolean option of ours ("-NAME", "--NAME", "-NAME=BOOL", "--NAME=BOOL") off
// the words from position from on, wherever it stands, so that no command's own option
// set needs to know it. Returns its value, the last one given; false when absent. A word
// whose value is no boolean stays, for the command's option parser to refuse.
bool TakeBoolOption(std::vector<std::string>& words, std::size_t from, const std::string& name);

}  // namespace options
}  // namespace vc
