/*
 * Offers the command names a mistyped word may stand for. A single name that continues the word
 * wins outright; with none or several, EditDistance ranks the names and those tied at the smallest
 * distance are returned in their given order.
 */
#include "containers-plugin/core/suggest.hpp"

#include <algorithm>

namespace vc {

namespace {

constexpr std::size_t kMaxEdits = 2;

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table suffice: a swap looks two rows back.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // Swapped neighbours count as one edit: "ab" against "ba" is 1 here, not the 2 that two
      // replacements cost.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // Afterwards previous is the row just filled, before is the one above it, and current is a
    // spent row to overwrite.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::vector<std::string> SuggestCommands(std::string_view typed, const std::vector<std::string>& names) {
  if (typed.empty()) return {};
  const std::string* onlyPrefixed = nullptr;
  std::size_t prefixed = 0;
  for (const auto& name : names) {
    if (name.size() > typed.size() && name.compare(0, typed.size(), typed) == 0) {
      ++prefixed;
      onlyPrefixed = &name;
    }
  }
  if (prefixed == 1) return {*onlyPrefixed};

  std::vector<std::string> nearest;
  // One typed character leaves a limit of 0, so no name is near enough; three or more allow 2.
  std::size_t best = std::min(kMaxEdits, typed.size() - 1);
  for (const auto& name : names) {
    if (name == typed) continue;
    // The lengths alone already need more edits: a long word costs nothing.
    const std::size_t apart = name.size() > typed.size() ? name.size() - typed.size() : typed.size() - name.size();
    if (apart > best) continue;
    const std::size_t d = EditDistance(typed, name);
    if (d > best) continue;
    if (d < best) nearest.clear();
    best = d;
    nearest.push_back(name);
  }
  return nearest;
}

}  // namespace vc
