#pragma once
// Text from outside (a service, a file) shown on a terminal must not be able
// to drive it: escape sequences could retitle the window, clear the screen or
// hide text, and a carriage return could overwrite what was printed.
//
// C1 controls come in two forms: U+0080..U+009F written as UTF-8, and a lone
// byte 0x80..0x9F that starts no UTF-8 character, which a terminal reading
// 8-bit codes takes as the control itself (0x9B opens a control sequence).
// Bytes inside a well-formed UTF-8 character are text and stay.
#include <string>
#include <string_view>

namespace kestrix::terminal {

// Control characters other than line feed and tab as visible escapes ("\r",
// "\e", "\x07", "\u009b" for the UTF-8 form of a C1 control, "\x9b" for its
// lone byte); everything else unchanged.
std::string Visible(std::string_view text);

// A service's message body: line feeds, tabs and CR LF line ends kept, every
// other control (C1 in either form included) as "\xNN".
std::string VisibleBody(std::string_view text);

// A table cell: as Visible, and line feeds and tabs too ("\n", "\t"), so that
// a name cannot start a row of its own or push the columns apart.
std::string VisibleCell(std::string_view text);

// Whether standard output is a terminal, asked once per process.
bool StdoutIsTerminal();

// Text bound for standard output: Visible on a terminal, unchanged when
// piped, so that files and other programs get the bytes as they came.
std::string ForStdout(std::string_view text);

}  // namespace kestrix::terminal
