#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::semver {

struct Version {
  std::uint64_t Major = 0;
  std::uint64_t Minor = 0;
  std::uint64_t Patch = 0;
  std::vector<std::string> Pre;    // identifiers, compared by precedence
  std::vector<std::string> Build;  // ignored by the order
};

// Strict form: no "v" prefix, no leading zeros in numbers, non-empty identifiers.
std::optional<Version> Parse(const std::string& text);

// <0, 0, >0 as a precedes, equals or follows b.
int Compare(const Version& a, const Version& b);

}  // namespace kestrix::semver
