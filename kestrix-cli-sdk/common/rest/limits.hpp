#pragma once
// How long and how much one HTTP exchange may take, and how a status code is
// judged. Kept free of libcurl so that any caller may include it.
#include <cstddef>

namespace kestrix::rest {

struct Limits {
  // Connecting, TLS handshake included.
  long connectTimeoutMs = 30'000;
  // No byte received for this long ends the exchange; a transfer that keeps
  // moving has no overall limit. 0 or less: no stall limit, for a call whose
  // answer may take the service minutes to work out.
  long stallSeconds = 120;
  // Once the answer has begun, fewer than minBytesPerSecond received over the
  // last rateWindowMs ends the exchange: a server trickling a byte now and
  // then never stalls, yet would hold the command for ever. The wait for the
  // answer's first byte is the stall limit's alone, so a service may think.
  std::size_t minBytesPerSecond = 1024;
  long rateWindowMs = 60'000;
  // A larger response body ends the exchange before it fills the memory.
  std::size_t maxBodyBytes = std::size_t{256} * 1024 * 1024;
  // The whole exchange, connecting included, ends after this long, whatever
  // moves: a caller's own deadline. 0 or less: none.
  long totalMs = 0;
};

// What a client uses when it was given no limits of its own.
Limits DefaultLimits();
void SetDefaultLimits(const Limits& limits);
// The host configuration's HTTPTimeout, in seconds; 0 or less keeps 30 s.
void SetConnectTimeoutSeconds(long seconds);

// The numeric code decides, never the reason text: 2xx is success.
inline bool IsSuccessStatus(long code) { return code >= 200 && code <= 299; }
inline bool IsUnauthorizedStatus(long code) { return code == 401; }

}  // namespace kestrix::rest
