#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"

#include <atomic>
#include <cstdlib>
#include <regex>
#include <unistd.h>

namespace kestrix::terminal {
namespace {

std::atomic<bool> colorOn{false};

// The user's own colour choice; nothing in this program sets it.
const std::string& userAskedForColors() {
  static const std::string value;
  return value;
}

}  // namespace

void InitColorSupport() {
  const char* raw = std::getenv("KESTRIX_COLOR");
  std::string env = raw ? raw : "";
  bool terminalSupportsColors = ::isatty(1) == 1;
  const std::string& asked = userAskedForColors();
  bool on;
  if (env == "false") {
    on = false;
  } else if (asked == "false" && env != "true") {
    on = false;
  } else if (asked == "true" || env == "true") {
    on = true;
  } else {
    on = terminalSupportsColors;
  }
  colorOn = on;
}

void SetColorEnabled(bool on) { colorOn = on; }

bool ColorEnabled() { return colorOn; }

std::string ColorizeBold(const std::string& text, Color color) {
  if (!colorOn) return text;
  return "\x1b[1;" + std::to_string(color) + "m" + text + "\x1b[0m";
}

std::string HeaderColor(const std::string& text) { return ColorizeBold(text, white); }
std::string CommandColor(const std::string& text) { return ColorizeBold(text, yellow); }
std::string FailureColor(const std::string& text) { return ColorizeBold(text, red); }
std::string SuccessColor(const std::string& text) { return ColorizeBold(text, green); }
std::string PromptColor(const std::string& text) { return ColorizeBold(text, cyan); }
std::string TableContentHeaderColor(const std::string& text) { return ColorizeBold(text, cyan); }
std::string WarningColor(const std::string& text) { return ColorizeBold(text, magenta); }

std::string Decolorize(const std::string& text) {
  // ESC "[" then an optional one- or two-digit number with an optional
  // ";number", then one of m, | or K.
  static const std::regex pattern("\x1b\\[([0-9]{1,2}(;[0-9]{1,2})?)?[m|K]");
  if (text.find('\x1b') == std::string::npos) return text;
  return std::regex_replace(text, pattern, "");
}

std::size_t VisibleWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0xF0 && c < 0xF8) len = 4;
    else if (c >= 0xE0) len = c < 0xF0 ? 3 : 1;
    else if (c >= 0xC0) len = 2;
    // A malformed sequence counts one column per byte, as a decoder would.
    std::size_t k = 1;
    while (k < len && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
    if (k != len) len = 1;
    width += len == 3 ? 2 : 1;
    i += len;
  }
  return width;
}

}  // namespace kestrix::terminal
