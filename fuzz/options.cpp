// The option syntax shared by every command: whatever the words, parsing
// ends in a value or an error value, and both agree with a small model of
// the syntax (one or two dashes, a value after "=" or as the next word,
// booleans only after "=", parsing stops at the first positional word, at
// "-" or at "--", which is dropped).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "containers-plugin/kit/options.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

// Splits the fuzz input into words, hands the same words to FlagSet::TryParse and to model(), and
// aborts through FUZZ_CHECK when the two disagree. model() walks the words once, looks each option
// up in its own table of kinds, and turns values into data with boolWord and intWord. Both sides
// fill a Targets, so success is compared field by field. The names, kinds and the memory default
// are written twice, in model() and in the entry point, and must change together.
enum class Kind { String, Bool, Int, Array };

// The option set of group-create, in short: names sharing one target, every kind.
struct Targets {
  std::string name;
  std::string host;
  std::int64_t memory = 0;
  vc::arrayFlags envs;
  vc::arrayFlags envFiles;
  bool autoRecovery = false;
  bool publishAll = false;
  bool force = false;
};

// After an error, args stays empty and values holds whatever the earlier words had set, so neither
// is meaningful unless errorPrefix is empty.
struct Expected {
  std::string errorPrefix;  // empty when parsing succeeds
  std::vector<std::string> args;
  Targets values;
};

// Spellings match exactly: "tRUE" or the empty value of "--auto=" gives nullopt, which model()
// reports as an error.
std::optional<bool> boolWord(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

// Decimal, 0x hexadecimal or leading-0 octal with an optional sign; the
// error prefix when the word is no 64-bit integer.
std::string intWord(const std::string& s, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  // At most one sign is consumed, so i never exceeds s.size() and the unsigned subtractions below
  // cannot wrap.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  // Two characters are required so that a lone "0" stays decimal zero; "0x" passes here but has no
  // digits left and is refused below.
  if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (s.size() - i >= 2 && s[i] == '0') {
    base = 8;
    i += 1;
  }
  if (i >= s.size()) return "invalid value ";
  for (std::size_t j = i; j < s.size(); ++j) {
    char c = s[j];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    // The 99 given to non-digits exceeds every base, and octal refuses "08" because 8 >= 8.
    if (d >= base) return "invalid value ";
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, base);
  // With every digit already checked, from_chars can stop early for no reason but overflow.
  FUZZ_CHECK(end == s.data() + s.size() || ec == std::errc::result_out_of_range);
  // The negative side reaches one further: "-9223372036854775808" has magnitude 2^63 and is
  // accepted, while the same digits without the sign are refused.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit) return "invalid value ";
  // Negating while still unsigned avoids signed overflow at 2^63. Failing paths return earlier and
  // leave out untouched.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return "";
}

Expected model(const std::vector<std::string>& words) {
  static const std::map<std::string, Kind> kinds = {
      {"name", Kind::String}, {"n", Kind::String},  {"hostname", Kind::String}, {"memory", Kind::Int},
      {"m", Kind::Int},       {"env", Kind::Array}, {"e", Kind::Array},         {"env-file", Kind::Array},
      {"auto", Kind::Bool},   {"P", Kind::Bool},    {"f", Kind::Bool},          {"force", Kind::Bool}};
  Expected ex;
  ex.values.memory = 256;
  std::size_t pos = 0;
  while (pos < words.size()) {
    const std::string& w = words[pos];
    // A lone "-" or an empty word stops here without advancing pos, so it remains the first entry
    // of args.
    if (w.size() < 2 || w[0] != '-') break;
    if (w == "--") {
      ++pos;
      break;
    }
    std::string opt = w.substr(w[1] == '-' ? 2 : 1);
    if (opt.empty() || opt[0] == '-' || opt[0] == '=') {
      ex.errorPrefix = "bad flag syntax: ";
      return ex;
    }
    // Advanced before the value is sought, so pos already names the word that may serve as the
    // value.
    ++pos;
    std::optional<std::string> value;
    // The first "=" splits, so "--name=a=b" gives "a=b", and "--name=" gives an empty value that
    // is present and takes no further word.
    if (auto eq = opt.find('='); eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt.resize(eq);
    }
    auto kind = kinds.find(opt);
    if (kind == kinds.end()) {
      ex.errorPrefix = opt == "h" || opt == "help" ? vc::options::kHelpRequested : "flag provided but not defined: -";
      return ex;
    }
    Targets& v = ex.values;
    // A boolean leaves the next word alone: "--auto false" sets autoRecovery to true and then
    // stops at "false" as a positional word.
    if (kind->second == Kind::Bool) {
      std::optional<bool> b = value ? boolWord(*value) : true;
      if (!b) {
        ex.errorPrefix = "invalid boolean value ";
        return ex;
      }
      (opt == "auto" ? v.autoRecovery : opt == "P" ? v.publishAll : v.force) = *b;
      continue;
    }
    if (!value) {
      if (pos >= words.size()) {
        ex.errorPrefix = "flag needs an argument: -";
        return ex;
      }
      // The next word is taken whatever it looks like: "--name --force" sets name to "--force" and
      // leaves force false.
      value = words[pos++];
    }
    if (kind->second == Kind::String) {
      (opt == "name" ? v.name : v.host) = *value;
    } else if (kind->second == Kind::Array) {
      (opt == "env-file" ? v.envFiles : v.envs).push_back(*value);
    } else {
      std::string why = intWord(*value, v.memory);
      if (!why.empty()) {
        ex.errorPrefix = why;
        return ex;
      }
    }
  }
  ex.args.assign(words.begin() + static_cast<std::ptrdiff_t>(pos), words.end());
  return ex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Words are separated by NUL bytes, as in a process's argument vector.
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  // Without this, empty input would give one empty word, and a command line with no words would go
  // untested.
  if (size == 0) words.clear();

  Targets got;
  vc::options::FlagSet flags("group-create");
  flags.StringVar(&got.name, {"name"}, "", "Group Name");
  flags.StringVar(&got.host, {"n", "hostname"}, "", "Host Name");
  // got.memory starts at 0, so matching the model's 256 when no memory option appears shows that
  // the default was applied.
  flags.IntVar(&got.memory, {"memory", "m"}, 256, "Memory");
  flags.ArrayVar(&got.envs, {"env", "e"}, "Environment Variables");
  flags.ArrayVar(&got.envFiles, {"env-file"}, "Environment Variables File");
  flags.BoolVar(&got.autoRecovery, {"auto"}, false, "Auto Recovery");
  flags.BoolVar(&got.publishAll, {"P"}, false, "Publish All Ports");
  flags.BoolVar(&got.force, {"f", "force"}, false, "Force");

  const kestrix::Error err = flags.TryParse(words);
  const Expected ex = model(words);
  if (!ex.errorPrefix.empty()) {
    FUZZ_CHECK(static_cast<bool>(err));
    // Only the start of the message is compared, since the model does not predict the details
    // after it; the targets are not compared after an error.
    FUZZ_CHECK(err.message().rfind(ex.errorPrefix, 0) == 0);
    return 0;
  }
  FUZZ_CHECK(!err);
  FUZZ_CHECK(flags.Args() == ex.args);
  FUZZ_CHECK(got.name == ex.values.name);
  FUZZ_CHECK(got.host == ex.values.host);
  FUZZ_CHECK(got.memory == ex.values.memory);
  FUZZ_CHECK(got.envs == ex.values.envs);
  FUZZ_CHECK(got.envFiles == ex.values.envFiles);
  FUZZ_CHECK(got.autoRecovery == ex.values.autoRecovery);
  FUZZ_CHECK(got.publishAll == ex.values.publishAll);
  FUZZ_CHECK(got.force == ex.values.force);
  FUZZ_CHECK(flags.Usage().rfind("Usage of group-create:\n", 0) == 0);
  return 0;
}
