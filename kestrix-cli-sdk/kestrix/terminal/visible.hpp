#pragma once
// Text from outside (a service, a file) shown on a terminal must not be able
// to drive it: escape sequences could retitle the window, clear the screen or
// hide text, a carriage return could overwrite what was printed, a line feed
// could forge a line of its own, and a bidirectional control could make a
// name read backwards.
//
// C1 controls come in two forms: U+0080..U+009F written as UTF-8, and a lone
// byte 0x80..0x9F that starts no UTF-8 character, which a terminal reading
// 8-bit codes takes as the control itself (0x9B opens a control sequence).
// Bytes inside a well-formed UTF-8 character are text and stay.
#include <string>
#include <string_view>

namespace kestrix::terminal {

// How much of its own layout a shown text keeps.
enum class Layout {
  OneLine,  // a table cell, a name, a status, a message line
  Lines,    // a document printed again as it came: its line feeds and tabs stay
};

// The one rule for outside text on a terminal: C0 controls (line feed and tab
// included, unless the layout keeps them), DEL, C1 controls and the
// bidirectional controls U+202A..U+202E and U+2066..U+2069 become visible
// escapes ("\n", "\t", "\r", "\e", "\x07", "\u009b" for the UTF-8 form of a
// C1 control, "\x9b" for its lone byte, "\u202e"); everything else is kept.
std::string Shown(std::string_view text, Layout layout = Layout::OneLine);

// A service's message body in a failure report, shown so also when piped:
// line feeds, tabs and CR LF line ends kept, every other control (C1 in
// either form included) as "\xNN", a bidirectional control as "\uNNNN".
std::string VisibleBody(std::string_view text);

// Whether standard output is a terminal, asked once per process.
bool StdoutIsTerminal();

// Text bound for standard output: Shown with its lines kept on a terminal,
// unchanged when piped, so that files and other programs get the bytes as
// they came.
std::string ForStdout(std::string_view text);

}  // namespace kestrix::terminal
