#pragma once
// JSON strings as text: the one writer of a quoted JSON string, for every
// JSON the program writes itself.
#include <string>
#include <string_view>

namespace kestrix::json_text {

enum class Style {
  // As the JSON library writes a string when it keeps non-ASCII text: C0
  // controls escaped (\b \f \n \r \t by name), everything else as it stands,
  // and each broken sequence (the bytes that began a character before it
  // broke off) replaced by one U+FFFD. The host reads the metadata so.
  Plain,
  // Nothing in it acts on a terminal: C0 controls, DEL and the C1 controls
  // escaped (\n \r \t by name, the rest as \u00xx), and each byte that starts
  // no character written as \ufffd.
  TerminalSafe,
};

// Appends text to out as a JSON string, quotes included.
void AppendString(std::string& out, std::string_view text, Style style);

}  // namespace kestrix::json_text
