/*
 * Decides which proxy, if any, a URL is to use, and keeps the process's one silence watcher. URLs
 * are split by libcurl's own parser, the host is held against the no-proxy list, and only then are
 * the proxy variables read, through a lookup function that a caller may replace. The watcher is a
 * separate matter: it is set and copied out under one mutex.
 */
#include "kestrix-cli-sdk/common/rest/transport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kestrix-cli-sdk/common/rest/curl_support.hpp"

namespace kestrix::rest {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The first of the names that is set and not empty.
std::string firstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto v = env(name); v && !v->empty()) return *v;
  }
  return {};
}

struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> parse(const std::string& url, unsigned int flags) {
  curl::EnsureGlobalInit();
  curl::Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  auto take = [&](CURLUPart what, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(u.get(), what, &text, 0) == CURLUE_OK && text != nullptr) out = text;
    curl_free(text);
  };
  take(CURLUPART_SCHEME, parts.scheme);
  take(CURLUPART_HOST, parts.host);
  take(CURLUPART_PORT, parts.port);
  return parts;
}

// An address and the bits of it that count: an IPv4 address or range
// against an IPv4 host, IPv6 against IPv6; never across.
bool addressMatches(const std::string& host, const std::string& token) {
  std::string addr = token;
  int bits = -1;
  if (std::size_t slash = token.find('/'); slash != std::string::npos) {
    addr = token.substr(0, slash);
    const std::string digits = token.substr(slash + 1);
    // At most three digits, so stoi cannot overflow; the upper bound is checked once the address
    // family is known.
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return false;
    bits = std::stoi(digits);
  }
  unsigned char h[16], t[16];
  int size = 0;
  if (inet_pton(AF_INET, host.c_str(), h) == 1 && inet_pton(AF_INET, addr.c_str(), t) == 1) {
    size = 4;
  } else if (inet_pton(AF_INET6, host.c_str(), h) == 1 && inet_pton(AF_INET6, addr.c_str(), t) == 1) {
    size = 16;
  } else {
    return false;
  }
  if (bits < 0) bits = size * 8;
  if (bits > size * 8) return false;
  const int whole = bits / 8, rest = bits % 8;
  if (std::memcmp(h, t, static_cast<std::size_t>(whole)) != 0) return false;
  // Besides ending a whole-byte match, this keeps the line below from reading past the address:
  // for IPv6 with 128 bits, whole is 16, one beyond the arrays.
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (h[whole] & mask) == (t[whole] & mask);
}

// Guards the object silenceWatcher() refers to; take it before calling that function and hold it
// while using the reference.
std::mutex watcherMu;
SilenceWatcher& silenceWatcher() {
  static auto* watcher = new SilenceWatcher;  // never destroyed: a transfer may still end at exit
  return *watcher;
}

}  // namespace

EnvLookup ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

bool NoProxyMatches(const std::string& hostIn, const std::string& list) {
  std::string host = hostIn;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || list.empty()) return false;
  // The star works only as the entire list; inside a longer list it is compared as plain text.
  if (list == "*") return true;
  unsigned char probe[16];
  const bool isAddress = inet_pton(AF_INET, host.c_str(), probe) == 1 || inet_pton(AF_INET6, host.c_str(), probe) == 1;
  if (!isAddress && host.back() == '.') host.pop_back();
  host = lower(host);
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find_first_of(", \t", at);
    std::string token = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (token.empty()) continue;
    if (isAddress) {
      if (addressMatches(host, token)) return true;
      continue;
    }
    if (token.back() == '.') token.pop_back();
    if (!token.empty() && token.front() == '.') token.erase(0, 1);
    token = lower(token);
    if (token.empty()) continue;
    if (token == host) return true;
    // The dot test keeps matches to whole labels: "example.com" covers "api.example.com", where
    // host[3] is the dot, but not "notexample.com", where host[2] is 't'. The size test keeps that
    // index from going below zero.
    if (token.size() < host.size() && host.compare(host.size() - token.size(), token.size(), token) == 0 &&
        host[host.size() - token.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// An empty result means no proxy. An "https" URL tries https_proxy, HTTPS_PROXY, all_proxy and
// ALL_PROXY in turn, and a variable set to nothing is passed over. The value comes back as
// written, with any credentials in it.
std::string ProxyFor(const std::string& url, const EnvLookup& env) {
  auto parts = parse(url, CURLU_NON_SUPPORT_SCHEME);
  if (!parts || parts->host.empty()) return {};
  if (NoProxyMatches(parts->host, firstSet(env, {"no_proxy", "NO_PROXY"}))) return {};
  const std::string scheme = lower(parts->scheme);
  std::string proxy;
  // curl reads HTTP_PROXY in no case: under CGI it is the request's own
  // "Proxy:" header, set by whoever sends the request.
  if (scheme == "http") {
    proxy = firstSet(env, {"http_proxy"});
  } else {
    const std::string small = scheme + "_proxy";
    std::string big = small;
    std::transform(big.begin(), big.end(), big.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    proxy = firstSet(env, {small.c_str(), big.c_str()});
  }
  if (proxy.empty()) proxy = firstSet(env, {"all_proxy", "ALL_PROXY"});
  return proxy;
}

std::string HostAndPort(const std::string& url) {
  // The parser needs a scheme, so a bare "proxy.local:3128" gets one first. Only host and port are
  // taken, which drops a user name and password.
  auto parts = parse(url.find("://") == std::string::npos ? "http://" + url : url, CURLU_NON_SUPPORT_SCHEME);
  if (!parts || parts->host.empty()) return {};
  return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

void SetSilenceWatcher(SilenceWatcher watcher) {
  std::lock_guard<std::mutex> lock(watcherMu);
  silenceWatcher() = std::move(watcher);
}

// Returns a copy so that the watcher can be called without the lock held; a copy taken earlier
// outlives a later SetSilenceWatcher.
SilenceWatcher CurrentSilenceWatcher() {
  std::lock_guard<std::mutex> lock(watcherMu);
  return silenceWatcher();
}

}  // namespace kestrix::rest
