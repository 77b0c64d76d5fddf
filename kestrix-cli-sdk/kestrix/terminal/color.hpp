#pragma once
#include <string>

namespace kestrix::terminal {

using Color = unsigned;
inline constexpr Color red = 31, green = 32, yellow = 33, magenta = 35, cyan = 36, white = 38;

// Fixed once at start from KESTRIX_COLOR, UserAskedForColors and whether
// standard output is a terminal.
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
std::size_t VisibleWidth(const std::string& text);

}  // namespace kestrix::terminal
