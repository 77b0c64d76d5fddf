#pragma once
// Every time the commands show: service times read and shown in local time,
// and the clock line of the info report. One way to read, one way to write.
#include <cstdint>
#include <ctime>
#include <string>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace vc {

// "2016-10-25T14:03:12Z" -> seconds since 1970 UTC; anything it cannot read
// is the error "Parse Error" and the caller shows the text as received.
kestrix::Result<std::int64_t> translateTime(const std::string& text);

// Local time as "2016-10-25 16:03:12 +0200 CEST".
std::string displayTime(std::int64_t secondsSinceEpoch);

// A service time in local time as displayTime writes it; text it cannot
// read comes back as received.
std::string shownTime(const std::string& serviceText);

// "2006-01-02 15:04:05.5 +0000 UTC": local date, time with its fraction
// (trailing zeros dropped), zone offset and zone name.
std::string localTimeText(const std::timespec& when);

}  // namespace vc
