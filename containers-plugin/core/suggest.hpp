#pragma once
// The command words a mistyped word was probably meant to be, for the line
// that follows the not-registered message.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

// Edits (insert, delete, replace, swap two neighbours) between a and b.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The one name that typed begins, when only one does; otherwise the names
// nearest to typed, at most two edits away and fewer edits than typed has
// characters, in the order given. Empty when nothing is near.
std::vector<std::string> SuggestCommands(std::string_view typed, const std::vector<std::string>& names);

}  // namespace vc
