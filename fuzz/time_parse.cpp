// The service's times ("2016-10-25T14:03:12Z"): any text gives seconds or
// the error "Parse Error", and a well-formed time gives the seconds the C
// library computes for it, shown back in the same calendar fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

void useUtc() {
  static const bool done = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  useUtc();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = vc::translateTime(text);
  if (parsed.err) {
    FUZZ_CHECK(parsed.err.message() == "Parse Error");
  } else {
    FUZZ_CHECK(!vc::displayTime(parsed.value).empty());
  }

  // The first bytes chosen as calendar fields; fields past their range carry
  // over (day 32 is a day of the next month), as the C library's do.
  if (size < 8) return 0;
  const int year = (data[0] << 8 | data[1]) % 10000;
  const int month = data[2] % 12 + 1;
  const int day = data[3] % 40;
  const int hour = data[4] % 30;
  const int minute = data[5] % 70;
  const int second = data[6] % 70;
  const char zone = data[7] != 0 ? static_cast<char>(data[7]) : 'Z';  // the letter the clock ends in
  char form[64];
  std::snprintf(form, sizeof form, "%04d-%02d-%02dT%02d:%02d:%02d%c", year, month, day, hour, minute, second, zone);
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  const std::time_t want = ::timegm(&fields);

  const auto got = vc::translateTime(form);
  FUZZ_CHECK(!got.err);
  FUZZ_CHECK(got.value == static_cast<std::int64_t>(want));

  // timegm has normalised the fields; the display shows exactly those.
  char shown[96];
  std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:%02d +0000 UTC", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  FUZZ_CHECK(vc::displayTime(got.value) == shown);
  return 0;
}
