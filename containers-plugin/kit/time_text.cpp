#include "containers-plugin/kit/time_text.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

namespace vc {

namespace {

// A date or clock field: an optional sign and decimal digits, nothing else;
// any other text counts as 0.
std::int64_t number(std::string_view field) {
  const char* first = field.data();
  const char* last = first + field.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '-' || *first == '+')) return 0;
  }
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last || first == last) return 0;
  return n;
}

// The first three parts of text split at sep; false when it has fewer.
bool firstThree(std::string_view text, char sep, std::string_view (&parts)[3]) {
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) return false;
    parts[i] = text.substr(0, at);
    text.remove_prefix(at + 1);
  }
  parts[2] = text.substr(0, text.find(sep));
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
__int128 daysFromCivil(__int128 y, unsigned m, unsigned d) {
  y -= m <= 2;
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<__int128>(doe) - 719468;
}

bool localTime(std::int64_t seconds, std::tm& out) {
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) {
    return false;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  return localtime_r(&t, &out) != nullptr;
}

// "2016-10-25T14:03:12Z" as seconds since 1970 UTC and as local time, read
// once for both; false when the text is no time the system can show.
bool readTime(std::string_view text, std::int64_t& seconds, std::tm& local) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return false;
  std::string_view clock = text.substr(t + 1);
  if (clock.empty()) return false;
  clock.remove_suffix(1);  // the zone letter
  std::string_view date[3], time[3];
  if (!firstThree(text.substr(0, t), '-', date) || !firstThree(clock, ':', time)) return false;

  static const char* months[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};
  unsigned month = 0;
  for (unsigned m = 0; m < 12; ++m) {
    if (date[1] == months[m]) month = m + 1;
  }
  if (month == 0) return false;

  // Out-of-range values carry over: day 32 is a day of the next month.
  __int128 days = daysFromCivil(number(date[0]), month, 1) + (static_cast<__int128>(number(date[2])) - 1);
  __int128 total = days * 86400 + static_cast<__int128>(number(time[0])) * 3600 +
                   static_cast<__int128>(number(time[1])) * 60 + number(time[2]);
  if (total < std::numeric_limits<std::int64_t>::min() || total > std::numeric_limits<std::int64_t>::max()) {
    return false;
  }
  seconds = static_cast<std::int64_t>(total);
  return localTime(seconds, local);
}

std::string formatLocal(const std::tm& local) {
  // The year always has at least four digits: year 0 is "0000", not "0".
  char year[32];
  int y = std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(local.tm_year) + 1900);
  char rest[128];
  std::size_t n = std::strftime(rest, sizeof rest, "-%m-%d %H:%M:%S %z %Z", &local);
  return std::string(year, static_cast<std::size_t>(y)) + std::string(rest, n);
}

}  // namespace

kestrix::Result<std::int64_t> translateTime(const std::string& text) {
  std::int64_t seconds = 0;
  std::tm local{};
  if (!readTime(text, seconds, local)) return {0, kestrix::Error("Parse Error")};
  return {seconds, {}};
}

std::string displayTime(std::int64_t secondsSinceEpoch) {
  std::tm local{};
  if (!localTime(secondsSinceEpoch, local)) return std::to_string(secondsSinceEpoch);
  return formatLocal(local);
}

std::string shownTime(const std::string& serviceText) {
  std::int64_t seconds = 0;
  std::tm local{};
  return readTime(serviceText, seconds, local) ? formatLocal(local) : serviceText;
}

std::string localTimeText(const std::timespec& when) {
  std::time_t seconds = when.tv_sec;
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return "";
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::string out = date;
  if (when.tv_nsec > 0) {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, "%09ld", static_cast<long>(when.tv_nsec));
    std::string digits = fraction;
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  char zone[64];
  std::strftime(zone, sizeof zone, " %z %Z", &local);
  return out + zone;
}

}  // namespace vc
