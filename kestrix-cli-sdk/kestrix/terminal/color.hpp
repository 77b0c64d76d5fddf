#pragma once
#include <string>
#include <string_view>

namespace kestrix::terminal {

using Color = unsigned;
inline constexpr Color red = 31, green = 32, yellow = 33, magenta = 35, cyan = 36, white = 38;

// What the colour choice depends on. A null text is an unset variable.
struct ColorInputs {
  const char* kestrixColor = nullptr;  // KESTRIX_COLOR
  std::string userAsked;               // UserAskedForColors
  bool terminal = false;               // standard output is a terminal
  const char* noColor = nullptr;       // NO_COLOR
  const char* term = nullptr;          // TERM
};

// KESTRIX_COLOR "false" or "true" decides; otherwise colour is on for a
// terminal, unless NO_COLOR is set and not empty or TERM is "dumb".
bool ChooseColor(const ColorInputs& in);

// Fixed once at start from KESTRIX_COLOR, UserAskedForColors, NO_COLOR, TERM
// and whether standard output is a terminal.
void InitColorSupport();
// Tests and callers that know better may force the choice.
void SetColorEnabled(bool on);
bool ColorEnabled();

// Bold and coloured ("\x1b[1;<code>m" text "\x1b[0m") when colour is on.
std::string ColorizeBold(const std::string& text, Color color);
std::string HeaderColor(const std::string& text);
std::string CommandColor(const std::string& text);
std::string FailureColor(const std::string& text);
std::string SuccessColor(const std::string& text);
std::string PromptColor(const std::string& text);
std::string TableContentHeaderColor(const std::string& text);
std::string WarningColor(const std::string& text);

std::string Decolorize(const std::string& text);

// Columns a text takes: one per character, two for three-byte UTF-8 ones.
std::size_t VisibleWidth(std::string_view text);

}  // namespace kestrix::terminal
