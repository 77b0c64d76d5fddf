// A catalogue in memory and the filling of its placeholders.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>

#include "containers-plugin/i18n/catalogue.hpp"
#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace vc::i18n {
namespace {

bool isNameChar(char c, bool first) {
  // Letters and the underscore may stand anywhere, digits only after the first character: "Name2"
  // passes, "2Name" does not.
  if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return !first && c >= '0' && c <= '9';
}

// The inside of one action, blanks around it allowed: ".Name" gives Name.
bool fieldName(std::string_view action, std::string_view& name) {
  while (!action.empty() && action.front() == ' ') action.remove_prefix(1);
  while (!action.empty() && action.back() == ' ') action.remove_suffix(1);
  // A lone "." has no name after it and is refused along with an empty action.
  if (action.size() < 2 || action.front() != '.') return false;
  action.remove_prefix(1);
  for (std::size_t i = 0; i < action.size(); ++i) {
    if (!isNameChar(action[i], i == 0)) return false;
  }
  // The name is a view into the caller's text and lives only as long as that text.
  name = action;
  return true;
}

// The bytes that end a plain run inside a text: the quote, the backslash and
// control characters.
constexpr auto kStopsText = [] {
  // This includes byte 0, which string() relies on to stop at the terminating NUL without a bounds
  // check for each byte. Bytes from 0x80 up do not stop a run, so multi-byte characters are copied
  // whole.
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

// A scanner for exactly the catalogue's shape: an array of objects whose
// members are texts. The catalogue is parsed on every start, and a general
// JSON parser spends several times longer on the same bytes.
class CatalogueScanner {
 public:
  // Decodes texts in place: an escape is never shorter than what it stands for.
  CatalogueScanner(char* text, std::size_t size, std::unordered_map<std::string_view, std::string_view>& entries)
      : begin_(text), p_(text), end_(text + size), entries_(entries) {}

  // On false, error holds the reason. Entries read before the failure stay in the map, so the
  // caller must discard it.
  bool run() {
    skipBlanks();
    if (!expect('[')) return shape();
    skipBlanks();
    if (peek() == ']') {
      ++p_;
    } else {
      for (;;) {
        if (!entry()) return false;
        skipBlanks();
        if (peek() == ',') {
          ++p_;
          continue;
        }
        if (peek() == ']') {
          ++p_;
          break;
        }
        return invalid("expected ',' or ']' after an entry");
      }
    }
    skipBlanks();
    return p_ == end_ ? true : invalid("unexpected text after the array");
  }

  std::string error;

 private:
  // The NUL returned at the end matches no character the grammar expects, so callers need no end
  // check of their own.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool expect(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }
  void skipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Returns false so that a caller can record the error and leave in one statement.
  bool invalid(const std::string& what) {
    error = "the catalogue is not valid JSON: " + what + " at byte " + std::to_string(offset());
    return false;
  }
  bool shape() {
    error = "the catalogue is not an array of {\"id\": text, \"translation\": text} objects";
    return false;
  }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // The two members may come in either order, and a member repeated inside one entry takes its
  // last value. An empty object parses but then fails for lacking both.
  bool entry() {
    skipBlanks();
    if (!expect('{')) return shape();
    std::optional<std::string_view> id, translation;
    skipBlanks();
    if (peek() != '}') {
      for (;;) {
        skipBlanks();
        std::string_view key, value;
        if (peek() != '"') return shape();
        if (!string(key)) return false;
        skipBlanks();
        if (!expect(':')) return invalid("expected ':'");
        skipBlanks();
        if (peek() != '"') return shape();
        if (!string(value)) return false;
        if (key == "id") {
          id = value;
        } else if (key == "translation") {
          translation = value;
        } else {
          // An unknown member fails the whole catalogue rather than being skipped.
          return shape();
        }
        skipBlanks();
        // After a comma the loop demands another quoted key, so a trailing comma is a shape error.
        if (expect(',')) continue;
        break;
      }
    }
    if (!expect('}')) return invalid("expected ',' or '}' in an entry");
    if (!id || !translation) {
      error = "a catalogue entry lacks a text \"id\" or \"translation\"";
      return false;
    }
    // An id listed twice keeps its first translation.
    entries_.emplace(*id, *translation);
    return true;
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return invalid("short \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      char c = *p_;
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<unsigned>(c - 'A' + 10);
      else
        return invalid("bad \\u escape");
    }
    return true;
  }

  // At the opening quote; leaves p_ after the closing one. The decoded text
  // is written from the opening quote on, behind the read position.
  bool string(std::string_view& result) {
    ++p_;
    // start marks the decoded text, out is where the next decoded byte goes and p_ is where
    // reading goes on; out must not pass p_.
    char* const start = p_;
    char* out = p_;
    for (;;) {
      char* run = p_;
      // The copy ends in a NUL, which stops the run at the end as well.
      while (!kStopsText[static_cast<unsigned char>(*p_)]) ++p_;
      // Until the first escape both positions coincide and nothing moves. After it the ranges may
      // overlap, which memmove allows and memcpy does not.
      if (out != run) std::memmove(out, run, static_cast<std::size_t>(p_ - run));
      out += p_ - run;
      // Tells the terminating NUL from a NUL inside the text: the latter stops before end_ and is
      // reported below as a control character.
      if (p_ >= end_) return invalid("unterminated text");
      char c = *p_++;
      if (c == '"') {
        result = std::string_view(start, static_cast<std::size_t>(out - start));
        return true;
      }
      if (c != '\\') return invalid("control character in a text");
      if (p_ >= end_) return invalid("unterminated escape");
      switch (char e = *p_++) {
        case '"':
          *out++ = '"';
          break;
        case '\\':
          *out++ = '\\';
          break;
        case '/':
          *out++ = '/';
          break;
        case 'b':
          *out++ = '\b';
          break;
        case 'f':
          *out++ = '\f';
          break;
        case 'n':
          *out++ = '\n';
          break;
        case 'r':
          *out++ = '\r';
          break;
        case 't':
          *out++ = '\t';
          break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return invalid("lone surrogate");
            p_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return invalid("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return invalid("lone surrogate");
          }
          // UTF-8 needs at most three bytes for a six-byte escape and four for a pair of twelve,
          // so writing in place does not reach unread text.
          out += kestrix::utf8::Encode(cp, out);
          break;
        }
        default:
          (void)e;
          return invalid("bad escape");
      }
    }
  }

  const char* begin_;
  char* p_;
  const char* end_;
  std::unordered_map<std::string_view, std::string_view>& entries_;
};

}  // namespace

kestrix::Result<Catalogue> Catalogue::Parse(std::string json) {
  Catalogue catalogue;
  // The string lives on the heap so that its bytes keep their address when the catalogue is moved;
  // a short string held directly would take its bytes along and leave table_ pointing at the old
  // place.
  catalogue.text_ = std::make_unique<std::string>(std::move(json));
  std::unordered_map<std::string_view, std::string_view> found;
  found.reserve(1024);
  // The scanner reads up to the terminating NUL the string keeps after its text.
  CatalogueScanner scanner(catalogue.text_->data(), catalogue.text_->size(), found);
  if (!scanner.run()) return {{}, kestrix::Error(scanner.error)};
  const char* base = catalogue.text_->data();
  // The views point into the decoded text, so each is stored as its distance from base and its
  // length.
  auto offset = [base](std::string_view part) { return static_cast<std::uint32_t>(part.data() - base); };
  auto size = [](std::string_view part) { return static_cast<std::uint32_t>(part.size()); };
  catalogue.entries_.reserve(found.size());
  for (const auto& [id, translation] : found) {
    catalogue.entries_.push_back({offset(id), size(id), offset(translation), size(translation)});
  }
  // The map has no useful order, and Find searches by halves, so the entries must be sorted by the
  // bytes of their ids.
  std::sort(catalogue.entries_.begin(), catalogue.entries_.end(), [base](const BuiltinEntry& a, const BuiltinEntry& b) {
    return std::string_view(base + a.id, a.idSize) < std::string_view(base + b.id, b.idSize);
  });
  // Set only once entries_ is complete, since growing it could move its storage. Moving the vector
  // hands that storage over, so the pointer stays good in the result.
  catalogue.table_ = {"", base, catalogue.entries_.data(), catalogue.entries_.size()};
  return {std::move(catalogue), {}};
}

Catalogue Catalogue::Builtin(const BuiltinCatalogue& table) {
  Catalogue catalogue;
  // Nothing is copied: the table's text and entries must outlive the catalogue, and its entries
  // must already be in the order Find expects.
  catalogue.table_ = table;
  return catalogue;
}

std::optional<std::string_view> Catalogue::Find(std::string_view id) const {
  const char* text = table_.text;
  const BuiltinEntry* end = table_.entries + table_.count;
  const BuiltinEntry* at = std::lower_bound(
      table_.entries, end, id,
      [text](const BuiltinEntry& e, std::string_view key) { return std::string_view(text + e.id, e.idSize) < key; });
  // lower_bound gives the first id not less than the one sought, which may be a different id, so
  // equality is checked too.
  if (at == end || std::string_view(text + at->id, at->idSize) != id) return std::nullopt;
  return std::string_view(text + at->translation, at->translationSize);
}

std::vector<std::pair<std::string_view, std::string_view>> Catalogue::Sorted() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(table_.count);
  // No sorting happens here; the order is that of the table.
  for (const BuiltinEntry& e : std::span(table_.entries, table_.count)) {
    out.emplace_back(std::string_view(table_.text + e.id, e.idSize),
                     std::string_view(table_.text + e.translation, e.translationSize));
  }
  return out;
}

// Copies the text in one pass and replaces each action: in "Commit: {{.Commit}}" the action opens
// at 8 and closes at 17, and copying resumes at 19. Inserted values are not scanned again, so a
// "{{" inside a value stays as it is.
kestrix::Result<std::string> Fill(std::string_view translation, const Values& values) {
  std::string out;
  out.reserve(translation.size() + 32);
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = translation.find("{{", pos);
    if (open == std::string::npos) break;
    out.append(translation, pos, open - pos);
    std::size_t close = translation.find("}}", open + 2);
    // An action that is unclosed or not a plain field name fails the whole text; a stray "}}"
    // outside an action is copied as it stands.
    if (close == std::string::npos) {
      return {{}, kestrix::Error("template: unclosed action in \"" + std::string(translation) + "\"")};
    }
    std::string_view action(translation.data() + open + 2, close - open - 2);
    std::string_view name;
    if (!fieldName(action, name)) {
      return {{},
              kestrix::Error("template: unsupported action \"{{" + std::string(action) + "}}\" in \"" +
                             std::string(translation) + "\"")};
    }
    auto value = values.find(std::string(name));
    // A name without a value is not an error; the gap shows in the output instead.
    out += value == values.end() ? "<no value>" : value->second;
    pos = close + 2;
  }
  out.append(translation, pos, std::string::npos);
  return {std::move(out), {}};
}

}  // namespace vc::i18n
