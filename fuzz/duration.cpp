// Lengths of time as a user types them for --timeout ("90", "90s", "2m",
// "1h30m"): any word gives seconds or none, in agreement with a second
// reading of the same forms; the seconds written back read as the same
// seconds; and the option takes exactly the words whose seconds fall in its
// range.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "containers-plugin/kit/options.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

// Seconds alone, or groups of digits each ended by h, m or s, the units in
// that order and each once; computed wide, so that a sum past int64 is seen.
std::optional<std::int64_t> model(const std::string& word) {
  if (word.empty()) return std::nullopt;
  if (word.find_first_not_of("0123456789") == std::string::npos) {
    __int128 n = 0;
    for (char c : word) {
      n = n * 10 + (c - '0');
      if (n > INT64_MAX) return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  const std::string units = "hms";
  const int scale[] = {3600, 60, 1};
  std::size_t nextUnit = 0, i = 0;
  __int128 total = 0;
  while (i < word.size()) {
    __int128 n = 0;
    const std::size_t first = i;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
      n = n * 10 + (word[i] - '0');
      if (n > INT64_MAX) return std::nullopt;
    }
    if (i == first || i == word.size()) return std::nullopt;
    const std::size_t unit = units.find(word[i++]);
    if (unit == std::string::npos || unit < nextUnit) return std::nullopt;
    nextUnit = unit + 1;
    total += n * scale[unit];
    if (total > INT64_MAX) return std::nullopt;
  }
  return static_cast<std::int64_t>(total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string word(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int64_t> seconds = vc::options::ParseDuration(word);
  FUZZ_CHECK(seconds == model(word));
  if (seconds) {
    const std::string text = vc::options::DurationText(*seconds);
    FUZZ_CHECK(vc::options::ParseDuration(text) == seconds);
  }

  vc::options::FlagSet flags("wait-status");
  std::int64_t timeout = -1;
  flags.DurationVar(&timeout, {"timeout"}, 0, 1, 86400, "How long");
  const kestrix::Error err = flags.TryParse({"--timeout=" + word});
  const bool inRange = seconds && *seconds >= 1 && *seconds <= 86400;
  FUZZ_CHECK(static_cast<bool>(err) == !inRange);
  if (inRange) FUZZ_CHECK(timeout == *seconds);
  if (err) FUZZ_CHECK(err.message().find("90, 90s, 2m or 1h30m") != std::string::npos);
  return 0;
}
