#pragma once
// Text from outside (a service, a file) shown on a terminal must not be able
// to drive it: escape sequences could retitle the window, clear the screen or
// hide text, and a carriage return could overwrite what was printed.
#include <string>
#include <string_view>

namespace kestrix::terminal {

// Control characters other than line feed and tab as visible escapes ("\r",
// "\e", "\x07", "\u009b" for the UTF-8 form of the C1 controls); everything
// else unchanged.
std::string Visible(std::string_view text);

}  // namespace kestrix::terminal
