// Environment files of group-create: whatever the bytes, reading gives a
// list or an error value, and both agree with the line rules: a line ends at
// a line feed, one carriage return before it is dropped, blanks and tabs
// before a name are dropped, "#" starts a comment, the value after the first
// "=" stays exactly as written, and a bare name takes its value from the
// environment. An entry that is not UTF-8 refuses the file, naming its line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers-plugin/commands/groups/env_file.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/common/utf8/utf8.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

// A stand-in for the plugin's environment: names from A to M are set.
std::optional<std::string> lookup(const std::string& name) {
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'M') return "v:" + name;
  return std::nullopt;
}

std::string trimLeft(const std::string& s) {
  std::size_t from = s.find_first_not_of(" \t");
  return from == std::string::npos ? std::string() : s.substr(from);
}

std::string trimAllSpace(const std::string& s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t from = 0, to = s.size();
  while (from < to && space(s[from])) ++from;
  while (to > from && space(s[to - 1])) --to;
  return s.substr(from, to - from);
}

// The entries the rules give, or the error text.
kestrix::Result<std::vector<std::string>> model(std::string_view bytes, const std::string& path) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
      break;
    }
    std::string line(bytes.substr(start, lf - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = lf + 1;
  }
  kestrix::Result<std::vector<std::string>> out;
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    const std::string& raw = lines[number - 1];
    std::string line = trimLeft(raw);
    if (line.empty() || line[0] == '#') continue;
    std::size_t eq = line.find('=');
    std::string name = trimLeft(line.substr(0, eq));
    if (name.find_first_of(" \t") != std::string::npos) {
      out.value.clear();
      out.err = kestrix::Error("poorly formatted environment: variable '" + name + "' has white spaces");
      return out;
    }
    if (eq != std::string::npos) {
      out.value.push_back(name + "=" + line.substr(eq + 1));
    } else {
      std::string bare = trimAllSpace(line);
      out.value.push_back(bare + "=" + lookup(bare).value_or(""));
    }
    if (!kestrix::utf8::IsValid(out.value.back())) {
      out.value.clear();
      out.err = kestrix::Error("Line " + std::to_string(number) + " of the environment file " + path +
                                   " is not UTF-8 text. Save the file as UTF-8 and try again.",
                               kestrix::Error::Code::InvalidText);
      return out;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::writeScratch("vars.env", bytes);
  static const bool english = [] {
    vc::i18n::Init("en_US", vc::i18n::PosixDetector());
    return true;
  }();
  (void)english;

  const auto got = vc::ParseEnvFile(path, lookup);
  const auto want = model(bytes, path);
  // Inputs stay far below the line limit, so only malformed names and text
  // that is not UTF-8 fail.
  FUZZ_CHECK(static_cast<bool>(got.err) == static_cast<bool>(want.err));
  if (want.err) {
    FUZZ_CHECK(got.err.message() == want.err.message());
    FUZZ_CHECK(got.err.code() == want.err.code());
    FUZZ_CHECK(got.value.empty());
  } else {
    FUZZ_CHECK(got.value == want.value);
  }

  // Two files and the overrides: the files in order, then the overrides as given.
  const auto merged = vc::readKVStrings({path, path}, {"X=1", "bad name=kept"}, lookup);
  FUZZ_CHECK(static_cast<bool>(merged.err) == static_cast<bool>(want.err));
  if (!want.err) {
    std::vector<std::string> expected = want.value;
    expected.insert(expected.end(), want.value.begin(), want.value.end());
    expected.push_back("X=1");
    expected.push_back("bad name=kept");
    FUZZ_CHECK(merged.value == expected);
  } else {
    FUZZ_CHECK(merged.value.empty());
  }
  return 0;
}
