/*
 * Turns version text into numbers and identifier lists, and orders two such versions. Parse cuts
 * the text at its first '+', then what is left at its first '-', and splits each piece at the
 * dots; a piece that breaks the rules ends it with nullopt. Compare goes through the numbers first
 * and the pre-release identifiers after them, and relies on Parse having refused leading zeros in
 * numeric identifiers.
 */
#include "kestrix-cli-sdk/common/semver/semver.hpp"

#include <algorithm>

namespace kestrix::semver {
namespace {

bool isDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    // At the last part pos is npos, so the count is larger than what remains and substr takes the
    // rest. An empty text thus gives one empty part, which is how "1.0.0-" comes to be refused by
    // validIdents.
    parts.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

std::optional<std::uint64_t> parseNumber(const std::string& s) {
  // Nineteen digits stay below 2^64 (about 1.8e19), so stoull cannot throw; the digit test also
  // keeps out the signs and blanks stoull would take.
  if (!isDigits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return std::stoull(s);
}

bool validIdents(const std::vector<std::string>& ids, bool numericRule) {
  for (const auto& id : ids) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentChar)) return false;
    if (numericRule && isDigits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

int compareIdent(const std::string& a, const std::string& b) {
  bool an = isDigits(a), bn = isDigits(b);
  if (an && bn) {
    // With no leading zeros the longer number is the larger, "9" before "10", and identifiers too
    // long for any integer type still compare.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an) return -1;  // numeric identifiers come before alphanumeric ones
  if (bn) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<Version> Parse(const std::string& text) {
  Version v;
  std::string rest = text;
  // The build part goes first because it may hold a '-' itself: "1.0.0+a-b" has no pre-release.
  auto plus = rest.find('+');
  if (plus != std::string::npos) {
    v.Build = split(rest.substr(plus + 1), '.');
    if (!validIdents(v.Build, false)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  auto dash = rest.find('-');
  if (dash != std::string::npos) {
    v.Pre = split(rest.substr(dash + 1), '.');
    if (!validIdents(v.Pre, true)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  auto nums = split(rest, '.');
  if (nums.size() != 3) return std::nullopt;
  auto major = parseNumber(nums[0]), minor = parseNumber(nums[1]), patch = parseNumber(nums[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.Major = *major;
  v.Minor = *minor;
  v.Patch = *patch;
  return v;
}

int Compare(const Version& a, const Version& b) {
  if (a.Major != b.Major) return a.Major < b.Major ? -1 : 1;
  if (a.Minor != b.Minor) return a.Minor < b.Minor ? -1 : 1;
  if (a.Patch != b.Patch) return a.Patch < b.Patch ? -1 : 1;
  // A release follows every pre-release of the same numbers.
  if (a.Pre.empty() || b.Pre.empty()) {
    if (a.Pre.empty() && b.Pre.empty()) return 0;
    return a.Pre.empty() ? 1 : -1;
  }
  std::size_t n = std::min(a.Pre.size(), b.Pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compareIdent(a.Pre[i], b.Pre[i])) return c;
  }
  // All shared identifiers are equal, so the shorter list comes first: 1.0.0-alpha before
  // 1.0.0-alpha.1.
  if (a.Pre.size() == b.Pre.size()) return 0;
  return a.Pre.size() < b.Pre.size() ? -1 : 1;
}

}  // namespace kestrix::semver
