/*
 * Parses command-line words into variables that the caller registers, and reads and prints the
 * number and duration forms these options use. The defining calls on a FlagSet store each target
 * pointer with its kind and set the default at once, so options must be defined before parsing and
 * their targets must outlive it. Parsing walks the words from the front, writes each value as soon
 * as it is accepted, and stops at the first positional word or problem. Parse and TryParse share
 * that walk and differ only in whether a problem ends the command or is returned.
 */
#include "containers-plugin/kit/options.hpp"

#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>

#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"

namespace vc::options {

namespace {

enum class Kind { String, Bool, Int, Array, Duration };

// The kind decides which type target is cast back to: bool, std::string, arrayFlags, or
// std::int64_t for both Int and Duration. A mismatch would compile, since the pointer is untyped.
// Each name of an option holds its own copy of this record, all pointing at one target.
struct Option {
  Kind kind;
  void* target;
  std::string usage;
  std::string def;                                                // text form of the default, empty for the zero value
  std::int64_t least = std::numeric_limits<std::int64_t>::min();  // Kind::Int and Kind::Duration only
  std::int64_t most = std::numeric_limits<std::int64_t>::max();
  bool decimal = false;  // Kind::Int: decimal digits only, as our own options read numbers
};

// Only these exact spellings count, so "yes" or "tRUE" returns false and leaves out untouched.
bool parseBool(const std::string& s, bool& out) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue) {
    if (s == t) {
      out = true;
      return true;
    }
  }
  for (const char* f : kFalse) {
    if (s == f) {
      out = false;
      return true;
    }
  }
  return false;
}

// The 99 for other characters is above every base, so the caller's single test against the base
// rejects both foreign characters and digits too large for it, such as 8 in octal.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Decimal, 0x hexadecimal or leading-0 octal, with an optional sign.
// Returns the reason on failure, empty text on success.
std::string parseInt(const std::string& s, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // The prefix counts only when something follows the zero, so "0" alone is decimal. "017" is read
  // in base 8 as 15, and "0x1F" in base 16 as 31.
  int base = 10;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i + 1 < s.size() && s[i] == '0') {
    base = 8;
    ++i;
  }
  // Catches an empty word, a lone sign and a bare "0x", whose prefix has just been skipped.
  if (i >= s.size()) return "invalid syntax";
  // Accumulate as a magnitude so that the smallest int64 still fits.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    int d = digitValue(s[i]);
    if (d >= base) return "invalid syntax";
    // Tests before multiplying, so the magnitude never wraps. For 9223372036854775808 the last
    // step compares 922337203685477580 with (limit - 8) / 10: without a sign that is
    // 922337203685477579 and overflows, with a minus it is 922337203685477580 and fits. The loop
    // goes on after an overflow so that a bad character further along is still reported as a
    // syntax error.
    if (magnitude > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      overflow = true;
    } else {
      magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
  }
  if (overflow) return "value out of range";
  if (negative) {
    // The magnitude of the smallest value has no positive int64 counterpart to negate, so it is
    // chosen directly.
    out = magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  } else {
    out = static_cast<std::int64_t>(magnitude);
  }
  return "";
}

// Decimal digits with an optional minus: a leading zero is no octal prefix
// ("010" is 10), and "0x3" or "+2" are no numbers.
std::string parseDecimal(const std::string& s, std::int64_t& out) {
  const bool negative = !s.empty() && s[0] == '-';
  const std::size_t first = negative ? 1 : 0;
  if (first >= s.size()) return "invalid syntax";
  for (std::size_t i = first; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return "invalid syntax";
  // Leading zeros are dropped because parseInt would take them for an octal prefix: "-010" is
  // passed on as "-10". The last digit is kept, so "000" becomes "0".
  std::size_t skip = first;
  while (skip + 1 < s.size() && s[skip] == '0') ++skip;
  return parseInt((negative ? "-" : "") + s.substr(skip), out);
}

std::string quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// help sets a help request apart from a real mistake; err is filled in both cases.
struct Outcome {
  kestrix::Error err;
  bool help = false;
};

}  // namespace

struct FlagSet::Impl {
  std::string name;
  std::map<std::string, Option> options;  // sorted: the listing follows name order
  std::vector<std::string> args;

  // Registers one option under each of its names. A bad or repeated name is a programming error
  // and throws std::logic_error. Names with a leading dash or an "=" are refused because parseOne
  // could never match them.
  void define(const std::vector<std::string>& names, Kind kind, void* target, const std::string& usage,
              const std::string& def, std::int64_t least = std::numeric_limits<std::int64_t>::min(),
              std::int64_t most = std::numeric_limits<std::int64_t>::max()) {
    for (const auto& n : names) {
      if (n.empty() || n[0] == '-' || n.find('=') != std::string::npos) {
        throw std::logic_error(name + ": bad option name " + quote(n));
      }
      if (!options.emplace(n, Option{kind, target, usage, def, least, most}).second) {
        throw std::logic_error(name + ": option redefined: " + n);
      }
    }
  }

  // One option from the front of words; false when parsing is over.
  bool parseOne(const std::vector<std::string>& words, std::size_t& pos, Outcome& out) {
    // False means either a normal end or a problem, and only out.err tells which. A positional
    // word, including a lone "-", is not consumed, so it becomes the first of args.
    if (pos >= words.size()) return false;
    const std::string& word = words[pos];
    if (word.size() < 2 || word[0] != '-') return false;
    std::size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) {  // "--" ends the options and is dropped
        ++pos;
        return false;
      }
    }
    std::string optName = word.substr(dashes);
    // Refuses words such as "---x" and "-=x", which have no usable name after the dashes.
    if (optName.empty() || optName[0] == '-' || optName[0] == '=') {
      out.err = kestrix::Error("bad flag syntax: " + word);
      return false;
    }
    ++pos;

    std::string value;
    bool hasValue = false;
    // Only the first "=" splits, so "-e=A=B" gives the value "A=B". "-e=" counts as having an
    // empty value and does not take the next word.
    if (auto eq = optName.find('='); eq != std::string::npos) {
      value = optName.substr(eq + 1);
      optName.resize(eq);
      hasValue = true;
    }

    auto it = options.find(optName);
    if (it == options.end()) {
      // Checked only after the lookup fails, so a command can define "h" or "help" as an option of
      // its own.
      if (optName == "help" || optName == "h") {
        out.help = true;
        out.err = kestrix::Error(kHelpRequested);
      } else {
        out.err = kestrix::Error("flag provided but not defined: -" + optName);
      }
      return false;
    }
    Option& opt = it->second;

    // A boolean never takes the following word: in "-q false" the option becomes true and "false"
    // is the first positional word.
    if (opt.kind == Kind::Bool) {
      bool b = true;
      if (hasValue && !parseBool(value, b)) {
        out.err = kestrix::Error("invalid boolean value " + quote(value) + " for -" + optName + ": parse error");
        return false;
      }
      *static_cast<bool*>(opt.target) = b;
      return true;
    }

    if (!hasValue) {
      if (pos >= words.size()) {
        out.err = kestrix::Error("flag needs an argument: -" + optName);
        return false;
      }
      // The next word is taken whatever it looks like, even when it starts with a dash.
      value = words[pos++];
    }
    switch (opt.kind) {
      case Kind::String:
        *static_cast<std::string*>(opt.target) = value;
        break;
      case Kind::Array:
        // Appends, so repeated options accumulate, while for the other kinds the last one given
        // wins.
        static_cast<arrayFlags*>(opt.target)->push_back(value);
        break;
      case Kind::Int: {
        std::int64_t n = 0;
        std::string why = opt.decimal ? parseDecimal(value, n) : parseInt(value, n);
        // For options defined with IntVar the bounds span the whole int64 range, so this test can
        // only fail for bounded ones.
        if (why.empty() && (n < opt.least || n > opt.most)) {
          why = "not between " + std::to_string(opt.least) + " and " + std::to_string(opt.most);
        }
        if (!why.empty()) {
          out.err = kestrix::Error("invalid value " + quote(value) + " for flag -" + optName + ": " + why);
          return false;
        }
        *static_cast<std::int64_t*>(opt.target) = n;
        break;
      }
      case Kind::Duration: {
        const std::optional<std::int64_t> seconds = ParseDuration(value);
        if (!seconds || *seconds < opt.least || *seconds > opt.most) {
          out.err =
              kestrix::Error("invalid value " + quote(value) + " for flag -" + optName + ": " +
                             T("expected a duration from {{.Least}} to {{.Most}}, written as 90, 90s, 2m or 1h30m",
                               {{"Least", DurationText(opt.least)}, {"Most", DurationText(opt.most)}}));
          return false;
        }
        *static_cast<std::int64_t*>(opt.target) = *seconds;
        break;
      }
      case Kind::Bool:
        break;
    }
    return true;
  }

  Outcome parse(const std::vector<std::string>& input) {
    Outcome out;
    std::size_t pos = 0;
    while (parseOne(input, pos, out)) {
    }
    // Set after a failure too, holding what was left where parsing stopped.
    args.assign(input.begin() + static_cast<std::ptrdiff_t>(pos), input.end());
    return out;
  }

  // Long and short names are separate map entries, so an option with two names is listed twice
  // with the same help.
  std::string usage() const {
    std::string text = "Usage of " + name + ":\n";
    for (const auto& [optName, opt] : options) {
      text += "  -" + optName;
      switch (opt.kind) {
        case Kind::String:
          text += " string";
          break;
        case Kind::Int:
          text += " int";
          break;
        case Kind::Array:
          text += " value";
          break;
        case Kind::Duration:
          text += " duration";
          break;
        case Kind::Bool:
          break;
      }
      text += "\n    \t";
      // Line breaks inside a help text are followed by the indent, which keeps the continuation
      // lines aligned.
      for (char c : opt.usage) {
        text += c;
        if (c == '\n') text += "    \t";
      }
      if (!opt.def.empty()) text += " (default " + (opt.kind == Kind::String ? quote(opt.def) : opt.def) + ")";
      text += "\n";
    }
    return text;
  }
};

// The raw pointer is owned by this object alone; copying is deleted in the class, so the
// destructor frees it once.
FlagSet::FlagSet(std::string name) : impl_(new Impl{std::move(name), {}, {}}) {}

FlagSet::~FlagSet() { delete impl_; }

void FlagSet::StringVar(std::string* target, const std::vector<std::string>& names, const std::string& def,
                        const std::string& usage) {
  // Defining comes first, so a rejected name throws before the target is changed.
  impl_->define(names, Kind::String, target, usage, def);
  *target = def;
}

void FlagSet::BoolVar(bool* target, const std::vector<std::string>& names, bool def, const std::string& usage) {
  impl_->define(names, Kind::Bool, target, usage, def ? "true" : "");
  *target = def;
}

void FlagSet::IntVar(std::int64_t* target, const std::vector<std::string>& names, std::int64_t def,
                     const std::string& usage) {
  // A zero default is passed as empty text, which leaves "(default ...)" out of the listing.
  impl_->define(names, Kind::Int, target, usage, def != 0 ? std::to_string(def) : "");
  *target = def;
}

void FlagSet::BoundedIntVar(std::int64_t* target, const std::vector<std::string>& names, std::int64_t def,
                            std::int64_t least, std::int64_t most, const std::string& usage) {
  impl_->define(names, Kind::Int, target, usage, def != 0 ? std::to_string(def) : "", least, most);
  // Decimal reading is switched on for each name separately, since every name has its own Option
  // copy.
  for (const auto& n : names) impl_->options.at(n).decimal = true;
  *target = def;
}

void FlagSet::DurationVar(std::int64_t* seconds, const std::vector<std::string>& names, std::int64_t def,
                          std::int64_t least, std::int64_t most, const std::string& usage) {
  impl_->define(names, Kind::Duration, seconds, usage, def != 0 ? DurationText(def) : "", least, most);
  *seconds = def;
}

void FlagSet::ArrayVar(arrayFlags* target, const std::vector<std::string>& names, const std::string& usage) {
  // The list's text form, and so its listed default, is empty.
  impl_->define(names, Kind::Array, target, usage, "");
}

// A help request prints the listing without a problem line, yet also ends with status 2. Both C++
// and C output buffers are flushed first, so earlier output precedes the listing.
void FlagSet::Parse(const std::vector<std::string>& words) {
  Outcome out = impl_->parse(words);
  if (!out.err) return;
  if (out.help) {
    std::cout.flush();
    std::fflush(stdout);
    std::cerr << impl_->usage();
    throw kestrix::Abort::Status(2);
  }
  Fail(out.err.message());
}

void FlagSet::Fail(const std::string& problem) const {
  // What the command already printed comes before the complaint.
  std::cout.flush();
  std::fflush(stdout);
  std::cerr << problem << "\n" << impl_->usage();
  // Ends the command where every other ending is handled, with status 2.
  throw kestrix::Abort::Status(2);
}

// Options accepted before the problem have already been written to their targets.
kestrix::Error FlagSet::TryParse(const std::vector<std::string>& words) { return impl_->parse(words).err; }

const std::vector<std::string>& FlagSet::Args() const { return impl_->args; }

std::string FlagSet::Usage() const { return impl_->usage(); }

// Each pass reads one number and its unit and adds the seconds: "1h30m" is 1 * 3600 + 30 * 60 =
// 5400.
std::optional<std::int64_t> ParseDuration(std::string_view word) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  if (word.empty()) return std::nullopt;
  std::int64_t total = 0;
  // The units still allowed: each later than the one before it.
  std::string_view units = "hms";
  std::size_t i = 0;
  while (i < word.size()) {
    std::int64_t number = 0;
    const std::size_t first = i;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
      const int digit = word[i] - '0';
      if (number > (kMost - digit) / 10) return std::nullopt;
      number = number * 10 + digit;
    }
    // No digits where a number must start: this rejects signs, blanks and a unit standing alone.
    if (i == first) return std::nullopt;
    std::int64_t scale = 1;
    if (i == word.size()) {
      // Digits alone are seconds, but only as the whole word: "1h30" is no duration.
      if (first != 0) return std::nullopt;
    } else {
      const std::size_t unit = units.find(word[i]);
      if (unit == std::string_view::npos) return std::nullopt;
      scale = units[unit] == 'h' ? 3600 : units[unit] == 'm' ? 60 : 1;
      // Drops the unit just used and those before it. After "m" only "s" remains, so "2m1h" and
      // "1m1m" are refused.
      units.remove_prefix(unit + 1);
      ++i;
    }
    // The division comes first, so the product is computed only once it is known to fit.
    if (number > kMost / scale || number * scale > kMost - total) return std::nullopt;
    total += number * scale;
  }
  return total;
}

// Units that come to zero are left out: 3605 gives "1h5s". Zero and negative lengths both give
// "0s".
std::string DurationText(std::int64_t seconds) {
  if (seconds <= 0) return "0s";
  std::string text;
  if (seconds >= 3600) text += std::to_string(seconds / 3600) + "h";
  if (seconds % 3600 >= 60) text += std::to_string(seconds % 3600 / 60) + "m";
  if (seconds % 60 != 0) text += std::to_string(seconds % 60) + "s";
  return text;
}

// Rebuilds words without the option. Words before from are kept unexamined, and a positional word
// does not end the scan. With "-NAME" followed by "--NAME=false" both are removed and the result
// is false.
bool TakeBoolOption(std::vector<std::string>& words, std::size_t from, const std::string& name) {
  bool value = false;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (i >= from) {
      // Two dashes are tested first, since a word starting with "--" also starts with "-".
      const std::size_t dashes = w.rfind("--", 0) == 0 ? 2 : w.rfind('-', 0) == 0 ? 1 : 0;
      const std::string rest = w.substr(dashes);
      if (dashes > 0 && rest == name) {
        value = true;
        continue;
      }
      // A separate variable, so a value that fails to parse leaves the result of an earlier word
      // alone.
      bool given = false;
      if (dashes > 0 && rest.rfind(name + "=", 0) == 0 && parseBool(rest.substr(name.size() + 1), given)) {
        value = given;
        continue;
      }
    }
    kept.push_back(w);
  }
  words = std::move(kept);
  return value;
}

}  // namespace vc::options
