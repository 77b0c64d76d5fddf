/*
 * Decides whether output is coloured, wraps text in bold colour codes when it is, and strips or
 * measures text. InitColorSupport gathers the environment and terminal state into a ColorInputs,
 * ChooseColor reduces it to one flag, and ColorizeBold, which the named colour functions go
 * through, reads that flag on each call. The flag starts off, so text stays plain until
 * InitColorSupport or SetColorEnabled has run. VisibleWidth counts escape bytes like other
 * characters, so coloured text has to pass through Decolorize before it is measured.
 */
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kestrix::terminal {
namespace {

// Atomic, so one thread may read it while another sets it.
std::atomic<bool> colorOn{false};

// The user's own colour choice; nothing in this program sets it.
const std::string& userAskedForColors() {
  static const std::string value;
  return value;
}

}  // namespace

// The order of the tests is the precedence: KESTRIX_COLOR "true" gives colour even with NO_COLOR
// set and the output piped. A value other than "true" or "false", such as "yes", counts as unset.
bool ChooseColor(const ColorInputs& in) {
  std::string env = in.kestrixColor ? in.kestrixColor : "";
  if (env == "false") return false;
  if (in.userAsked == "false" && env != "true") return false;
  if (in.userAsked == "true" || env == "true") return true;
  // Users who asked for no colour, and terminals that cannot show it, are
  // only overridden by an explicit request above.
  if (in.noColor && *in.noColor) return false;
  if (in.term && std::string(in.term) == "dumb") return false;
  return in.terminal;
}

void InitColorSupport() {
  ColorInputs in;
  in.kestrixColor = std::getenv("KESTRIX_COLOR");
  in.userAsked = userAskedForColors();
  in.terminal = ::isatty(1) == 1;
  in.noColor = std::getenv("NO_COLOR");
  in.term = std::getenv("TERM");
  colorOn = ChooseColor(in);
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

namespace {

std::size_t digitRun(const std::string& s, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < s.size() && s[pos + n] >= '0' && s[pos + n] <= '9') ++n;
  return n;
}

// A position past the end is no terminator, so a sequence cut off by the end of the text is kept
// as text.
bool isTerminator(const std::string& s, std::size_t pos) {
  return pos < s.size() && (s[pos] == 'm' || s[pos] == '|' || s[pos] == 'K');
}

// Length of the sequence ESC "[" ([0-9]{1,2}(;[0-9]{1,2})?)? [m|K] at pos, or 0.
std::size_t sequenceAt(const std::string& s, std::size_t pos) {
  if (s[pos] != '\x1b' || pos + 1 >= s.size() || s[pos + 1] != '[') return 0;
  std::size_t p = pos + 2;
  std::size_t n1 = digitRun(s, p);
  // digitRun counts the whole run, so a number of three digits is refused here instead of being
  // matched in part.
  if (n1 > 2) return 0;
  p += n1;
  if (n1 > 0 && p < s.size() && s[p] == ';') {
    std::size_t n2 = digitRun(s, p + 1);
    // For "\x1b[1;31m" at 0, n1 is 1, p is 3 and n2 is 2; the "m" is at 6 and the length is 7.
    if (n2 >= 1 && n2 <= 2 && isTerminator(s, p + 1 + n2)) return p + 1 + n2 + 1 - pos;
    return 0;
  }
  return isTerminator(s, p) ? p + 1 - pos : 0;
}

}  // namespace

std::string Decolorize(const std::string& text) {
  if (text.find('\x1b') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = sequenceAt(text, i)) {
      i += n;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::size_t VisibleWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Plain ASCII, eight bytes at a time: one column each.
    std::uint64_t word;
    // memcpy reads the word at any alignment, and the mask tests the top bit of every byte, which
    // ASCII never sets. A tail of fewer than eight bytes goes one character at a time.
    if (text.size() - i >= sizeof word) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        width += sizeof word;
        i += sizeof word;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0xF0 && c < 0xF8)
      len = 4;
    else if (c >= 0xE0)
      len = c < 0xF0 ? 3 : 1;
    else if (c >= 0xC0)
      len = 2;
    // A malformed sequence counts one column per byte, as a decoder would.
    std::size_t k = 1;
    while (k < len && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
    if (k != len) len = 1;
    // A one-byte, a two-byte and a three-byte character together take 1 + 1 + 2 = 4 columns; a
    // four-byte one counts as one.
    width += len == 3 ? 2 : 1;
    i += len;
  }
  return width;
}

}  // namespace kestrix::terminal
