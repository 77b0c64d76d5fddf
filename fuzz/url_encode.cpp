// Names and values that enter a URL or a form. A typed word becomes one path
// segment or one query value: only unreserved characters and %XX with
// upper-case hexadecimal, and decoding gives the word back byte for byte. A
// request's query values join the query the URL already has, and its form
// values make the body: in both, the encoded text holds only unreserved
// characters, "+", %XX, "=" and "&", and decoding it gives every name with
// its values, names ascending and values in the order they were added.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "containers-plugin/kit/service_call.hpp"
#include "kestrix-cli-sdk/common/rest/rest.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

namespace rest = kestrix::rest;
using Pairs = std::map<std::string, std::vector<std::string>>;

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexValue(char c, bool lowerToo) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (lowerToo && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Checks the alphabet while decoding; the decoded bytes are compared by the
// caller. plusIsSpace: form encoding, where a blank is "+"; minimal: a byte
// that needs no escape is written as itself.
std::string decodeChecked(std::string_view encoded, bool plusIsSpace = false, bool minimal = true) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (plusIsSpace && c == '+') {
      out += ' ';
      continue;
    }
    if (c != '%') {
      FUZZ_CHECK(unreserved(c));
      out += c;
      continue;
    }
    FUZZ_CHECK(i + 2 < encoded.size());
    const int hi = hexValue(encoded[i + 1], false);
    const int lo = hexValue(encoded[i + 2], false);
    FUZZ_CHECK(hi >= 0 && lo >= 0);
    if (minimal) FUZZ_CHECK(!unreserved(static_cast<char>(hi * 16 + lo)));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// An encoded form or query: "name=value" pairs joined by "&", each side checked.
Pairs decodeForm(std::string_view text) {
  Pairs out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = text.find('&', start);
    const std::string_view pair = text.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const std::size_t eq = pair.find('=');
    FUZZ_CHECK(eq != std::string_view::npos);
    out[decodeChecked(pair.substr(0, eq), true)].push_back(decodeChecked(pair.substr(eq + 1), true));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// What a query already in the URL holds: pairs split at "&" and the first
// "=", "+" a blank, %XX in either case; a pair with a broken escape is dropped.
bool unescapeLenient(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
    } else if (in[i] != '%') {
      out += in[i];
    } else {
      if (i + 2 >= in.size()) return false;
      const int hi = hexValue(in[i + 1], true);
      const int lo = hexValue(in[i + 2], true);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return true;
}

void addQuery(std::string_view query, Pairs& into) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view pair = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      std::string name, value;
      if (unescapeLenient(pair.substr(0, eq), name) &&
          unescapeLenient(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), value)) {
        into[name].push_back(value);
      }
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
}

void checkWord(std::string_view word) {
  // Only the words "." and ".." have a character escaped that needs no escape.
  const bool dots = word == "." || word == "..";
  const std::string segment = vc::pathSegment(word);
  FUZZ_CHECK(decodeChecked(segment, false, !dots) == word);
  // A segment is never a path step of its own once a URL is normalised.
  FUZZ_CHECK(segment != "." && segment != "..");
  FUZZ_CHECK(segment.find('/') == std::string::npos);

  const std::string value = vc::queryValue(word);
  FUZZ_CHECK(decodeChecked(value) == word);
  FUZZ_CHECK(value.find_first_of("&=+#?") == std::string::npos);

  FUZZ_CHECK(decodeChecked(rest::QueryEscape(std::string(word)), true) == word);
}

// Input lines: the query the URL already has, then names and values in turn.
void checkRequest(std::string_view input) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = input.find('\n', start);
    lines.emplace_back(input.substr(start, lf == std::string_view::npos ? lf : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  const std::string base = "http://svc.example/v3/groups";
  const std::string raw = base + "?" + lines[0];
  Pairs added;
  rest::Request withQuery("GET", raw);
  rest::Request withForm("POST", base);
  for (std::size_t i = 1; i + 1 < lines.size(); i += 2) {
    withQuery.Query(lines[i], lines[i + 1]);
    withForm.Field(lines[i], lines[i + 1]);
    added[lines[i]].push_back(lines[i + 1]);
  }

  const auto form = withForm.Build();
  FUZZ_CHECK(!form.err);
  FUZZ_CHECK(form.value.url == base);
  if (added.empty()) {
    FUZZ_CHECK(!form.value.body.has_value());
  } else {
    FUZZ_CHECK(form.value.body.has_value());
    FUZZ_CHECK(decodeForm(*form.value.body) == added);
  }

  const auto query = withQuery.Build();
  if (added.empty()) {
    // Nothing to add: the URL is left exactly as given, whatever it holds.
    FUZZ_CHECK(!query.err);
    FUZZ_CHECK(query.value.url == raw);
    return;
  }
  if (query.err) {
    // Only a URL the URL parser refuses fails, and the error names it.
    FUZZ_CHECK(query.err.message().rfind("parse \"" + raw + "\": ", 0) == 0);
    return;
  }
  const std::string& url = query.value.url;
  const std::size_t hash = raw.find('#');
  const std::string fragment = hash == std::string::npos ? std::string() : raw.substr(hash);
  FUZZ_CHECK(url.rfind(base + "?", 0) == 0);
  FUZZ_CHECK(url.size() >= base.size() + 1 + fragment.size());
  FUZZ_CHECK(url.compare(url.size() - fragment.size(), fragment.size(), fragment) == 0);

  Pairs want;
  addQuery(std::string_view(raw).substr(base.size() + 1, hash == std::string::npos ? hash : hash - base.size() - 1),
           want);
  for (const auto& [name, values] : added) {
    for (const auto& v : values) want[name].push_back(v);
  }
  const std::string_view encoded =
      std::string_view(url).substr(base.size() + 1, url.size() - base.size() - 1 - fragment.size());
  FUZZ_CHECK(decodeForm(encoded) == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkWord(input);
  checkRequest(input);
  return 0;
}
